// The fake service seen from a raw TCP client: the login steps on the wire and
// the control connection that scripts and inspects it.
#include "tests/support/fakeservice.h"
#include "tests/support/jsonobject.h"
#include "xmpp/xml/base64.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

using kxtest::FakeService;
using kxtest::JsonObject;

namespace {

// A blocking loopback socket with "read until this text arrives".
class RawSocket {
public:
    // A failed connect closes the descriptor and leaves fd_ at -1, which is what connected()
    // tests.
    explicit RawSocket(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The destructor closes the descriptor; a copy would close the same number a second time.
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool connected() const { return fd_ >= 0; }

    bool send(const std::string& text) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process. A partial write counts as failure.
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // Everything received up to and including `marker` (the rest is kept);
    // empty when it does not arrive within the timeout or the peer closes.
    std::string readUntil(const std::string& marker, int timeoutMs = 5000) {
        // One deadline for the whole call, so a peer that trickles bytes cannot extend the wait
        // with each read.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            // The buffer is searched before the socket is read: one recv may bring several
            // replies, and the later ones must be found without waiting for new data.
            const auto at = buffer_.find(marker);
            if (at != std::string::npos) {
                std::string out = buffer_.substr(0, at + marker.size());
                buffer_.erase(0, at + marker.size());
                return out;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd p{fd_, POLLIN, 0};
            // The test for left <= 0 has to come first, because poll takes a negative timeout as
            // "wait forever". Timeout and poll errors both give an empty result, and what was
            // buffered stays for the next call.
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // 0 means the peer closed, a negative value an error; either way the marker can no
            // longer arrive.
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

std::string streamHeader(const std::string& domain) {
    // The header exactly as the client library writes it.
    return "<?xml version='1.0' ?><stream:stream to='" + domain +
           "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'  xml:lang='en' version='1.0'>";
}

class FakeServiceTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running. The quotes in the real name are
    // deliberate input: the login test expects them escaped as &quot; in the XML.
    void SetUp() override {
        ASSERT_TRUE(service.start());
        ASSERT_GT(service.xmppPort(), 0);
        ASSERT_TRUE(service.controlOk(JsonObject()
                                          .add("cmd", "add_account")
                                          .add("user", "alice")
                                          .add("password", "secret")
                                          .add("realname", "Alice \"A\" Example")
                                          .str()));
    }

    FakeService service;
};

// Follows the order XMPP requires: header, features, auth, a second header on the same connection,
// new features, then the bind.
TEST_F(FakeServiceTest, PlainLoginAndBindOverRawTcpAreLogged) {
    RawSocket sock(service.xmppPort());
    ASSERT_TRUE(sock.connected());
    const std::string domain = service.domain();

    ASSERT_TRUE(sock.send(streamHeader(domain)));
    const std::string features = sock.readUntil("</stream:features>");
    ASSERT_FALSE(features.empty());
    EXPECT_NE(features.find("from='" + domain + "'"), std::string::npos);
    EXPECT_NE(features.find("<mechanism>DIGEST-MD5</mechanism><mechanism>PLAIN</mechanism>"), std::string::npos);
    EXPECT_NE(features.find("http://jabber.org/features/iq-auth"), std::string::npos);
    EXPECT_EQ(features.find("compression"), std::string::npos) << "offered only after authentication";

    // PLAIN is an empty authorization id, a zero byte, the user, a zero byte and the password. The
    // lengths are explicit because a C string would end at the leading zero: "\0alice@" and
    // "\0secret" are 7 bytes each.
    const std::string token = xmpp::Base64::encode(std::string("\0alice@", 7) + domain + std::string("\0secret", 7));
    ASSERT_TRUE(sock.send("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" + token + "</auth>"));
    const std::string success = sock.readUntil("/>");
    EXPECT_NE(success.find("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'"), std::string::npos) << success;
    EXPECT_NE(success.find("realname='Alice &quot;A&quot; Example'"), std::string::npos) << success;

    // After SASL succeeds the stream starts over, and only the second feature list offers
    // compression and binding.
    ASSERT_TRUE(sock.send(streamHeader(domain)));
    const std::string after = sock.readUntil("</stream:features>");
    EXPECT_NE(after.find("<method>zlib</method>"), std::string::npos) << after;
    EXPECT_NE(after.find("urn:ietf:params:xml:ns:xmpp-bind"), std::string::npos);

    ASSERT_TRUE(
        sock.send("<iq type='set' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                  "<resource>desk</resource></bind></iq>"));
    const std::string bound = sock.readUntil("</iq>");
    EXPECT_NE(bound.find("<jid>alice@" + domain + "/desk</jid>"), std::string::npos) << bound;

    const std::string log = service.control(R"({"cmd": "log", "user": "alice"})");
    ASSERT_TRUE(JsonObject::ok(log)) << log;
    // The <auth> element was sent before the service knew the user, yet it must appear in alice's
    // log.
    EXPECT_NE(log.find("mechanism='PLAIN'"), std::string::npos) << log;
    EXPECT_NE(log.find("<resource>desk</resource>"), std::string::npos) << log;

    const std::string sessions = service.control(R"({"cmd": "sessions"})");
    EXPECT_NE(sessions.find("\"jid\": \"alice@" + domain + "/desk\""), std::string::npos) << sessions;
}

TEST_F(FakeServiceTest, WrongPasswordIsRefusedAndUnboundStreamsTakeNoPush) {
    RawSocket sock(service.xmppPort());
    ASSERT_TRUE(sock.send(streamHeader(service.domain())));
    ASSERT_FALSE(sock.readUntil("</stream:features>").empty());
    // Zero, "alice", zero, "wrong": 1 + 5 + 1 + 5 = 12 bytes. The user is given without a domain
    // here.
    const std::string token = xmpp::Base64::encode(std::string("\0alice\0wrong", 12));
    ASSERT_TRUE(sock.send("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" + token + "</auth>"));
    EXPECT_NE(sock.readUntil("</failure>").find("<not-authorized/>"), std::string::npos);

    // Not bound yet: the stream is still addressed by its account.
    const std::string pushed = service.control(
        JsonObject().add("cmd", "push").add("to", "alice@" + service.domain()).add("xml", "<x/>").str());
    EXPECT_FALSE(JsonObject::ok(pushed)) << "an unauthenticated stream has no account";
    EXPECT_TRUE(JsonObject::stringMember(pushed, "error").has_value());
}

TEST_F(FakeServiceTest, ControlRejectsBadRequestsAndStopIsPrompt) {
    const std::string reply = service.control("{\"cmd\": \"no-such-command\"}");
    EXPECT_FALSE(JsonObject::ok(reply));
    EXPECT_FALSE(JsonObject::ok(service.control("not json at all")));
    EXPECT_TRUE(service.controlOk(R"({"cmd": "fault", "delay_ms": 5})"));

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(service.stop(), 0);
    // The fault set just before delays by 5 ms; it must not hold up the shutdown.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_FALSE(service.running());
    // Once the service has stopped, a request returns the empty string rather than blocking.
    EXPECT_EQ(service.control(R"({"cmd": "sessions"})"), "");
}

// A reply that comes after its wait ran out (a busy machine) belongs to no
// one: the next request passes over it and reads its own, instead of taking
// the late reply for its answer.
TEST_F(FakeServiceTest, AReplyAfterItsWaitRanOutIsNotTakenForTheNextOne) {
    // SIGSTOP freezes the process while its sockets stay open, so both requests below are sent but
    // unanswered. After SIGCONT it answers them first, leaving two stale replies ahead of the one
    // asked for next.
    ASSERT_EQ(::kill(service.pid(), SIGSTOP), 0);
    EXPECT_EQ(service.control(R"({"cmd": "sessions"})", 100), "") << "a stopped service cannot answer";
    EXPECT_EQ(service.control(R"({"cmd": "queries"})", 100), "");
    ASSERT_EQ(::kill(service.pid(), SIGCONT), 0);

    // Chosen because its reply has a "found" member, which tells it from a late answer to
    // "sessions" or "queries".
    const std::string reply = service.control(R"({"cmd": "http_picture", "picname": "none"})");
    EXPECT_TRUE(JsonObject::ok(reply)) << reply;
    EXPECT_EQ(JsonObject::member(reply, "found"), "false") << "the reply read is another request's: " << reply;
    // A second request shows that replies and requests are still in step afterwards.
    const std::string next = service.control(R"({"cmd": "sessions"})");
    EXPECT_TRUE(JsonObject::member(next, "sessions").has_value()) << next;
}

TEST(JsonObjectTest, WritesAndReadsFlatMembers) {
    // The text holds a quote, a backslash followed by an n (not a newline) and a control
    // character, each of which must be escaped. The raw list has a "}" inside a string, which must
    // not end the scan before "after" is found.
    const std::string json = JsonObject()
                                 .add("s", "q\"b\\n\x01")
                                 .add("n", 42)
                                 .add("b", true)
                                 .addRaw("list", R"([{"x": "}"}, 2])")
                                 .add("after", "ok")
                                 .str();
    EXPECT_EQ(JsonObject::stringMember(json, "s"), "q\"b\\n\x01");
    EXPECT_EQ(JsonObject::intMember(json, "n"), 42);
    EXPECT_EQ(JsonObject::member(json, "b"), "true");
    EXPECT_EQ(JsonObject::member(json, "list"), R"([{"x": "}"}, 2])");
    EXPECT_EQ(JsonObject::stringMember(json, "after"), "ok");
    EXPECT_FALSE(JsonObject::member(json, "x").has_value()) << "nested members are not top-level";
    // The surrogate pair joins into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
    // which takes four bytes in UTF-8.
    EXPECT_EQ(JsonObject::stringMember(R"({"u": "\u00e9\ud83d\ude00"})", "u"), "\xc3\xa9\xf0\x9f\x98\x80");

    // Broken input yields nothing rather than reading past the end.
    for (const char* bad : {"", "{", "{\"a\"", "{\"a\": \"x", "{\"a\": [1, {\"b\": 2}", "[1]", "{\"s\": \"\\u12\"}"}) {
        EXPECT_FALSE(JsonObject::intMember(bad, "a").has_value()) << bad;
        (void)JsonObject::stringMember(bad, "s");
    }
    EXPECT_FALSE(JsonObject::ok(R"({"ok": false, "error": "x"})"));
    EXPECT_TRUE(JsonObject::ok(R"({"ok": true})"));
}

}  // namespace
