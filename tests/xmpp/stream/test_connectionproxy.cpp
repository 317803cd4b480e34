/*
 * Checks how the SOCKS5 and HTTP CONNECT proxies negotiate a tunnel and then pass data through it.
 * Most tests put a scripted inner connection under the proxy: connect() makes the proxy send its
 * first message, reply() feeds it the answer, and the test looks at what was sent next and what
 * the handler was told. Until the negotiation succeeds the handler must see neither a connect nor
 * data, and a failed one must give a single disconnect with its reason. The loopback tests repeat
 * the main paths over a real socket, with a thread playing the proxy server.
 */
#include "xmpp/stream/connectionhttpproxy.h"
#include "xmpp/stream/connectionsocks5proxy.h"
#include "xmpp/stream/connectiontcpclient.h"
#include "xmpp/xml/logsink.h"

#include "tests/xmpp/fakeinnerconnection.h"
#include "tests/xmpp/loopbackpeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using xmpp::ConnectionBase;
using xmpp::ConnectionError;
using xmpp::ConnectionHTTPProxy;
using xmpp::ConnectionSOCKS5Proxy;

// Counts connects, joins received data and keeps every disconnect. reasons and notifies grow
// together under the lock, so the same index in both belongs to the same report.
class Recorder : public xmpp::ConnectionDataHandler {
public:
    void handleReceivedData(const ConnectionBase*, const std::string& data) override {
        std::lock_guard<std::mutex> lock(mutex);
        received += data;
    }
    void handleConnect(const ConnectionBase*) override { ++connects; }
    void handleDisconnect(const ConnectionBase*, ConnectionError reason, bool notify) override {
        std::lock_guard<std::mutex> lock(mutex);
        reasons.push_back(reason);
        notifies.push_back(notify);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the lock.
    std::string data() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    std::mutex mutex;
    std::string received;
    std::atomic<int> connects{0};
    std::vector<ConnectionError> reasons;
    std::vector<bool> notifies;
};

// Takes ints because values such as 0xFF do not fit a signed char and would be rejected in a
// braced list of char. Appending one by one also keeps zero bytes, which a C string would end at.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// --- SOCKS5 over a scripted inner connection --------------------------------

struct Socks5Fixture {
    // Members are built in the order they are declared, not the order of this list. inner, log and
    // handler must therefore stay above proxy, which takes all three in its constructor; on
    // destruction proxy goes first, while log and handler still exist.
    explicit Socks5Fixture(const std::string& server = "abc", int port = 5222, bool ip = false)
        : inner(new FakeInnerConnection), proxy(&handler, inner, log, server, port, ip) {}
    xmpp::LogSink log;
    Recorder handler;
    FakeInnerConnection* inner;
    ConnectionSOCKS5Proxy proxy;
};

TEST(ConnectionSOCKS5Proxy, NoAuthenticationHandshakeOpensTheTunnel) {
    Socks5Fixture f;
    EXPECT_EQ(f.proxy.connect(false), xmpp::ConnNoError);
    EXPECT_EQ(f.proxy.state(), ConnectionBase::StateConnecting);
    ASSERT_EQ(f.inner->sent.size(), 1u);
    // Version 5, one method offered, and that is method 0, no authentication.
    EXPECT_EQ(f.inner->sent[0], bytes({5, 1, 0}));

    f.inner->reply(bytes({5, 0}));
    ASSERT_EQ(f.inner->sent.size(), 2u);
    // A connect request with address type 3, a name: its length, the name, then the port with the
    // high byte first. 5222 is 0x14 * 256 + 0x66.
    EXPECT_EQ(f.inner->sent[1], bytes({5, 1, 0, 3, 3, 'a', 'b', 'c', 0x14, 0x66}));
    EXPECT_EQ(f.handler.connects, 0);

    // The connect reply, split over reads, with tunnel bytes behind it.
    f.inner->reply(bytes({5, 0, 0}));
    // With an IPv4 address the reply is 10 bytes long: four of head, four of address, two of port.
    // These two reads bring 3 + 6 = 9 of them, so the tunnel must not open yet.
    f.inner->reply(bytes({1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(f.handler.connects, 0);
    // The tenth byte completes the reply. What follows in the same read already belongs to the
    // tunnel and must reach the handler, without the reply bytes in front.
    f.inner->reply(bytes({0}) + "<stream");
    EXPECT_EQ(f.handler.connects, 1);
    EXPECT_EQ(f.proxy.state(), ConnectionBase::StateConnected);
    EXPECT_EQ(f.proxy.negotiationState(), ConnectionSOCKS5Proxy::S5StateConnected);
    EXPECT_EQ(f.handler.data(), "<stream");
    f.inner->reply(">");
    EXPECT_EQ(f.handler.data(), "<stream>");

    EXPECT_TRUE(f.proxy.send("<presence/>", nullptr));
    EXPECT_EQ(f.inner->sent.back(), "<presence/>");
    int in = 0;
    int out = 0;
    f.proxy.statistics(in, out);
    EXPECT_EQ(in, 1);
    EXPECT_EQ(out, 2);
    EXPECT_TRUE(f.handler.reasons.empty());

    // Closing the proxy must close the inner connection too, and set both the connection state and
    // the negotiation state back.
    f.proxy.disconnect();
    EXPECT_EQ(f.inner->disconnects, 1);
    EXPECT_EQ(f.proxy.state(), ConnectionBase::StateDisconnected);
    EXPECT_EQ(f.proxy.negotiationState(), ConnectionSOCKS5Proxy::S5StateDisconnected);
}

TEST(ConnectionSOCKS5Proxy, CredentialsAndAnIPv4Destination) {
    Socks5Fixture f("10.0.0.1", 80, true);
    f.proxy.setProxyAuth("user", "pw");
    f.proxy.connect(true);
    // Setting credentials adds method 2, user name and password, to the offer, so the count is now
    // 2.
    EXPECT_EQ(f.inner->sent.at(0), bytes({5, 2, 0, 2}));
    f.inner->reply(bytes({5, 2}));
    // The credentials message has its own version number, 1, followed by each text with its length
    // in front.
    EXPECT_EQ(f.inner->sent.at(1), bytes({1, 4, 'u', 's', 'e', 'r', 2, 'p', 'w'}));
    EXPECT_EQ(f.proxy.negotiationState(), ConnectionSOCKS5Proxy::S5StateAuthenticating);
    f.inner->reply(bytes({1, 0}));
    // With the ip flag set, the address goes out as type 1 and four raw bytes, with no length
    // byte. Port 80 is sent as 0, 0x50.
    EXPECT_EQ(f.inner->sent.at(2), bytes({5, 1, 0, 1, 10, 0, 0, 1, 0, 0x50}));
    // The reply may name its address in another form than the request. With type 3 its length
    // depends on the name: 4 + 1 + 2 + 2 = 9 bytes here, and waiting for 10 would hang.
    f.inner->reply(bytes({5, 0, 0, 3, 2, 'h', 'i', 0, 1}));
    EXPECT_EQ(f.handler.connects, 1);
    EXPECT_TRUE(f.handler.reasons.empty());
}

TEST(ConnectionSOCKS5Proxy, FailedHandshakesReportOnceWithTheirReason) {
    struct Case {
        const char* name;
        bool credentials;
        std::vector<std::string> replies;
        ConnectionError expected;
    };
    // The replies of a case are sent in turn and only the last one is bad. The final two cases
    // stop after six bytes, short of a full IPv4 reply, so a wrong version or address type has to
    // be judged from the head alone.
    const Case cases[] = {
        {"all methods refused, no credentials", false, {bytes({5, 0xFF})}, xmpp::ConnProxyAuthRequired},
        {"all methods refused, credentials", true, {bytes({5, 0xFF})}, xmpp::ConnProxyNoSupportedAuth},
        {"password method without credentials", false, {bytes({5, 2})}, xmpp::ConnProxyAuthRequired},
        {"unknown method", false, {bytes({5, 0x80})}, xmpp::ConnProxyAuthRequired},
        {"method reply too long", false, {bytes({5, 0, 0})}, xmpp::ConnIoError},
        {"method reply wrong version", false, {bytes({4, 0})}, xmpp::ConnIoError},
        {"credentials rejected", true, {bytes({5, 2}), bytes({1, 1})}, xmpp::ConnProxyAuthFailed},
        {"credentials reply too long", true, {bytes({5, 2}), bytes({1, 0, 0})}, xmpp::ConnProxyAuthFailed},
        {"connect refused by the proxy",
         false,
         {bytes({5, 0}), bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})},
         xmpp::ConnConnectionRefused},
        {"connect reply wrong version", false, {bytes({5, 0}), bytes({4, 0, 0, 1, 0, 0})}, xmpp::ConnIoError},
        {"connect reply unknown address type", false, {bytes({5, 0}), bytes({5, 0, 0, 9, 0, 0})}, xmpp::ConnIoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Socks5Fixture f;
        if (c.credentials) f.proxy.setProxyAuth("u", "p");
        f.proxy.connect(true);
        // After connect() one message is out, the greeting, and each good reply draws one more.
        // For rejected credentials that is 1 + 2 - 1 = 2, the greeting and the credentials.
        const std::size_t sentBefore = f.inner->sent.size() + c.replies.size() - 1;
        for (const auto& r : c.replies) f.inner->reply(r);
        ASSERT_EQ(f.handler.reasons.size(), 1u);
        EXPECT_EQ(f.handler.reasons[0], c.expected);
        EXPECT_TRUE(f.handler.notifies[0]);
        EXPECT_EQ(f.inner->disconnects, 1);
        EXPECT_EQ(f.handler.connects, 0);
        EXPECT_EQ(f.inner->sent.size(), sentBefore);  // nothing sent after the bad reply
    }
}

TEST(ConnectionSOCKS5Proxy, UnusableDestinationsAreRefusedBeforeConnecting) {
    struct Case {
        const char* name;
        std::string server;
        bool ip;
    };
    // The length of a name is sent in one byte, so 256 cannot be expressed and 0 names nothing.
    // With the ip flag set, the text must be four numbers of 0 to 255 and nothing else.
    const Case cases[] = {
        {"name of 256 bytes", std::string(256, 'h'), false},
        {"empty name", "", false},
        {"not an address", "10.0.0", true},
        {"address part too big", "10.0.0.256", true},
        {"address with letters", "10.0.0.1a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Socks5Fixture f(c.server, 80, c.ip);
        // The error is both returned and reported to the handler, and the inner connection is
        // never asked to connect.
        EXPECT_EQ(f.proxy.connect(true), xmpp::ConnDnsError);
        EXPECT_EQ(f.inner->connects, 0);
        EXPECT_TRUE(f.inner->sent.empty());
        ASSERT_EQ(f.handler.reasons.size(), 1u);
        EXPECT_EQ(f.handler.reasons[0], xmpp::ConnDnsError);
    }
    // The longest name that fits is sent whole.
    Socks5Fixture f(std::string(255, 'h'), 1);
    f.proxy.connect(true);
    f.inner->reply(bytes({5, 0}));
    ASSERT_EQ(f.inner->sent.size(), 2u);
    // Five bytes up to and including the length, 255 of name and two of port make 262.
    EXPECT_EQ(f.inner->sent[1].size(), 5u + 255 + 2);
    // Where char is signed the byte 255 would read as -1, hence the cast before comparing.
    EXPECT_EQ(static_cast<unsigned char>(f.inner->sent[1][4]), 255);
}

TEST(ConnectionSOCKS5Proxy, FailingSendsAndInnerLossAreReportedOnce) {
    Socks5Fixture f;
    // The inner connection opens but the greeting cannot be sent, so the failure comes from the
    // first step of the handshake.
    f.inner->failSends = true;
    f.proxy.connect(true);
    ASSERT_EQ(f.handler.reasons.size(), 1u);
    EXPECT_EQ(f.handler.reasons[0], xmpp::ConnIoError);
    EXPECT_EQ(f.proxy.state(), ConnectionBase::StateDisconnected);

    // The inner connection's own report passes its reason on with notify set.
    Socks5Fixture g;
    g.proxy.connect(false);
    // The call goes through the handler interface, the way an inner connection reports to the
    // proxy above it.
    static_cast<xmpp::ConnectionDataHandler&>(g.proxy).handleDisconnect(g.inner, xmpp::ConnStreamClosed, false);
    ASSERT_EQ(g.handler.reasons.size(), 1u);
    EXPECT_EQ(g.handler.reasons[0], xmpp::ConnStreamClosed);
    EXPECT_TRUE(g.handler.notifies[0]);
    EXPECT_EQ(g.proxy.negotiationState(), ConnectionSOCKS5Proxy::S5StateDisconnected);

    // Without inner connection or handler nothing is attempted.
    xmpp::LogSink log;
    Recorder h;
    // With a null inner connection each call has to return its error and not use the pointer.
    ConnectionSOCKS5Proxy bare(&h, nullptr, log, "abc", 1);
    EXPECT_EQ(bare.connect(true), xmpp::ConnNotConnected);
    EXPECT_FALSE(bare.send("x", nullptr));
    EXPECT_EQ(bare.recvWithTimeout(10), xmpp::ConnNotConnected);
    EXPECT_EQ(bare.receive(), xmpp::ConnNotConnected);
}

TEST(ConnectionSOCKS5Proxy, NewInstanceCopiesTheSettings) {
    Socks5Fixture f("10.1.2.3", 99, true);
    // newInstance returns a plain pointer that the caller must delete, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<ConnectionBase> copy(f.proxy.newInstance());
    auto* socks = dynamic_cast<ConnectionSOCKS5Proxy*>(copy.get());
    ASSERT_NE(socks, nullptr);
    EXPECT_EQ(socks->server(), "10.1.2.3");
    EXPECT_EQ(socks->port(), 99);
    EXPECT_EQ(socks->dataHandler(), &f.handler);
    ASSERT_NE(socks->connectionImpl(), nullptr);
    // The copy shares the handler but has an inner connection of its own, so closing one proxy
    // does not touch the other's.
    EXPECT_NE(socks->connectionImpl(), f.inner);
}

// --- HTTP CONNECT over a scripted inner connection ------------------------

struct HttpFixture {
    // As in the SOCKS5 fixture, proxy must stay the last member because it is built from the ones
    // above it.
    explicit HttpFixture(const std::string& server = "xmpp.example", int port = 5222)
        : inner(new FakeInnerConnection), proxy(&handler, inner, log, server, port) {}
    xmpp::LogSink log;
    Recorder handler;
    FakeInnerConnection* inner;
    ConnectionHTTPProxy proxy;
};

TEST(ConnectionHTTPProxy, RequestNamesTheDestinationAndCarriesCredentials) {
    HttpFixture f;
    f.proxy.connect(true);
    ASSERT_EQ(f.inner->sent.size(), 1u);
    // The request is compared as a whole, down to the blank line that ends it; without that line a
    // proxy would go on waiting for headers.
    EXPECT_EQ(f.inner->sent[0],
              "CONNECT xmpp.example:5222 HTTP/1.0\r\nHost: xmpp.example\r\nContent-Length: 0\r\n"
              "Proxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n");

    HttpFixture g("h", 1);
    g.proxy.setProxyAuth("user", "pass");
    // This changes the version in the request line only. The credentials add one more header,
    // which has to come before the blank line.
    g.proxy.setHTTP11(true);
    g.proxy.connect(true);
    EXPECT_EQ(g.inner->sent.at(0),
              "CONNECT h:1 HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n"
              "Proxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n"
              "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
}

TEST(ConnectionHTTPProxy, ASuccessReplySplitAnywhereConnectsOnce) {
    const std::string reply = "HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\n";
    // The cut runs from 1 to one less than the length, so neither part is empty. Even the last cut
    // holds back the final newline, which is why the first part alone must never connect.
    for (std::size_t cut = 1; cut < reply.size(); ++cut) {
        SCOPED_TRACE(cut);
        HttpFixture f;
        f.proxy.connect(true);
        f.inner->reply(reply.substr(0, cut));
        EXPECT_EQ(f.handler.connects, 0);
        // The tunnel's first bytes may come in the same read as the header's end.
        f.inner->reply(reply.substr(cut) + "<stream:stream>");
        EXPECT_EQ(f.handler.connects, 1);
        EXPECT_EQ(f.proxy.state(), ConnectionBase::StateConnected);
        EXPECT_EQ(f.handler.data(), "<stream:stream>");
        EXPECT_TRUE(f.handler.reasons.empty());
    }
}

TEST(ConnectionHTTPProxy, RefusalsAndMalformedRepliesEndTheAttempt) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        ConnectionError expected;
    };
    // The split 403 has no blank line, so a refusal is decided as soon as the status line is
    // complete, while a success has to wait for the whole header. The two oversized cases never
    // complete what they began, so only a size limit can end them.
    const Case cases[] = {
        {"407", {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"}, xmpp::ConnProxyAuthRequired},
        {"403 split", {"HTTP/1.1 40", "3 Forbidden\r\n"}, xmpp::ConnProxyAuthFailed},
        {"404", {"HTTP/1.1 404 Not Found\r\nX: y\r\n\r\n"}, xmpp::ConnProxyAuthFailed},
        {"502", {"HTTP/1.1 502 Bad Gateway\r\n\r\n"}, xmpp::ConnConnectionRefused},
        {"not HTTP", {"SSH-2.0-server\r\n"}, xmpp::ConnIoError},
        {"bad status line", {"HTTP/1.1 2x0 OK\r\n\r\n"}, xmpp::ConnIoError},
        {"oversized header", {"HTTP/1.1 200 OK\r\n", std::string(20000, 'h')}, xmpp::ConnIoError},
        {"oversized status line", {"HTTP/1.1 " + std::string(20000, '2')}, xmpp::ConnIoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpFixture f;
        f.proxy.connect(true);
        for (const auto& r : c.replies) f.inner->reply(r);
        ASSERT_EQ(f.handler.reasons.size(), 1u);
        EXPECT_EQ(f.handler.reasons[0], c.expected);
        EXPECT_EQ(f.inner->disconnects, 1);
        EXPECT_EQ(f.handler.connects, 0);
        // Anything the proxy still sends is dropped, not judged again.
        f.inner->reply("HTTP/1.1 200 OK\r\n\r\n");
        EXPECT_EQ(f.handler.reasons.size(), 1u);
        EXPECT_EQ(f.handler.connects, 0);
    }
}

TEST(ConnectionHTTPProxy, ReplyParserJudgesPrefixes) {
    using Status = ConnectionHTTPProxy::ReplyStatus;
    EXPECT_EQ(ConnectionHTTPProxy::parseReply("").kind, Status::Incomplete);
    // A beginning that can still grow into a valid status line is incomplete, not malformed,
    // because a read may end anywhere.
    EXPECT_EQ(ConnectionHTTPProxy::parseReply("HTTP/1.").kind, Status::Incomplete);
    EXPECT_EQ(ConnectionHTTPProxy::parseReply("HTTP/1.0 200 OK\r\n").kind, Status::Incomplete);
    const Status ok = ConnectionHTTPProxy::parseReply("HTTP/1.0 200 OK\r\n\r\nrest");
    EXPECT_EQ(ok.kind, Status::Established);
    // The status line is 15 characters, and its line end and the blank line add 2 + 2, giving 19.
    // The tunnel's own bytes start at that offset, here with "rest".
    EXPECT_EQ(ok.headerLength, 19u);
    // Bare newlines and a missing reason phrase are accepted.
    EXPECT_EQ(ConnectionHTTPProxy::parseReply("HTTP/1.0 200\n\n").kind, Status::Established);
    // The version counts as well as the code: a 200 from HTTP/2 is still refused.
    EXPECT_EQ(ConnectionHTTPProxy::parseReply("HTTP/2 200\r\n\r\n").kind, Status::Refused);
}

TEST(ConnectionHTTPProxy, UnusableDestinationIsRefused) {
    // Line breaks in the name would end the request line early and add a header, so such a name
    // must be refused before anything is sent.
    HttpFixture f("evil\r\nX-Injected: 1", 80);
    EXPECT_EQ(f.proxy.connect(true), xmpp::ConnDnsError);
    EXPECT_EQ(f.inner->connects, 0);
    EXPECT_TRUE(f.inner->sent.empty());
}

// --- Both proxies against fake proxies on loopback -------------------------

// Reads through the proxy until done() holds or the time is up.
void pump(ConnectionBase& c, const std::function<bool()>& done) {
    // The limit keeps a failed handshake from hanging the run. Running out of time is not reported
    // here; the checks after the call have to notice that the condition was not met. The steady
    // clock is not moved by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < deadline) c.recvWithTimeout(10000);
}

TEST(ConnectionProxyLoopback, Socks5WithCredentialsThroughARealSocket) {
    loopback::Listener proxyServer;
    std::string greeting;
    std::string auth;
    std::string request;
    std::string tunnelled;
    // The thread fills the strings above by reference. The test may read them only after join().
    std::thread fake([&] {
        const int fd = proxyServer.accept();
        greeting = loopback::readExactly(fd, 4);
        loopback::writeAll(fd, bytes({5, 2}));
        // Version, length, "alice", length and "secret": 14 bytes. Asking for the exact size
        // matters, since the client sends nothing more until it is answered.
        auth = loopback::readExactly(fd, 1 + 1 + 5 + 1 + 6);
        loopback::writeAll(fd, bytes({1, 0}));
        // Five bytes of head including the name's length, nine for "localhost" and two for the
        // port.
        request = loopback::readExactly(fd, 5 + 9 + 2);
        loopback::writeAll(fd, bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34}));
        // The pause makes it likely that the tunnel's first bytes arrive in a read of their own,
        // apart from the connect reply.
        std::this_thread::sleep_for(20ms);
        loopback::writeAll(fd, "<stream>");
        tunnelled = loopback::readExactly(fd, 4);
        ::close(fd);
    });
    xmpp::LogSink log;
    Recorder handler;
    // The test gives this pointer to the proxy and does not delete it.
    auto* tcp = new xmpp::ConnectionTCPClient(log, "127.0.0.1", proxyServer.port());
    ConnectionSOCKS5Proxy proxy(&handler, tcp, log, "localhost", 5222);
    proxy.setProxyAuth("alice", "secret");
    EXPECT_EQ(proxy.connect(true), xmpp::ConnNoError);
    pump(proxy, [&] { return handler.data() == "<stream>"; });
    EXPECT_EQ(handler.connects, 1);
    EXPECT_TRUE(proxy.send("ping", nullptr));
    // The fake server closes its socket after reading "ping", and that close is what ends this
    // wait.
    pump(proxy, [&] { return !handler.reasons.empty(); });
    fake.join();
    EXPECT_EQ(greeting, bytes({5, 2, 0, 2}));
    EXPECT_EQ(auth, bytes({1, 5}) + "alice" + bytes({6}) + "secret");
    EXPECT_EQ(request, bytes({5, 1, 0, 3, 9}) + "localhost" + bytes({0x14, 0x66}));
    EXPECT_EQ(tunnelled, "ping");
    ASSERT_EQ(handler.reasons.size(), 1u);
    EXPECT_EQ(handler.reasons[0], xmpp::ConnStreamClosed);
}

TEST(ConnectionProxyLoopback, HttpConnectThroughARealSocket) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        int connects;
        ConnectionError reason;
    };
    const Case cases[] = {
        {"200 split", {"HTTP/1.0 200 Connection", " established\r\n\r", "\n<stream>"}, 1, xmpp::ConnStreamClosed},
        {"407", {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"}, 0, xmpp::ConnProxyAuthRequired},
        {"403", {"HTTP/1.1 403 Forbidden\r\n\r\n"}, 0, xmpp::ConnProxyAuthFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loopback::Listener proxyServer;
        std::string request;
        std::thread fake([&] {
            const int fd = proxyServer.accept();
            // The request is 119 bytes, fewer than the 200 asked for, so this read has to come
            // back short; the fake does not know the length beforehand.
            request = loopback::readExactly(fd, 200, 150);
            for (const auto& r : c.replies) {
                loopback::writeAll(fd, r);
                // The pause gives each part a chance to arrive as a separate read, so the split in
                // the first case is not simply joined again by the socket.
                std::this_thread::sleep_for(20ms);
            }
            loopback::readExactly(fd, 1, 150);
            ::close(fd);
        });
        xmpp::LogSink log;
        Recorder handler;
        auto* tcp = new xmpp::ConnectionTCPClient(log, "127.0.0.1", proxyServer.port());
        ConnectionHTTPProxy proxy(&handler, tcp, log, "localhost", 5222);
        EXPECT_EQ(proxy.connect(true), xmpp::ConnNoError);
        // A reason arrives in all three cases: from the reply when the proxy refuses, and from the
        // fake's close when the tunnel was opened.
        pump(proxy, [&] { return !handler.reasons.empty(); });
        fake.join();
        // rfind with position 0 can match only at the start, so this checks the beginning of the
        // request without searching the rest.
        EXPECT_EQ(request.rfind("CONNECT localhost:5222 HTTP/1.0\r\n", 0), 0u);
        EXPECT_EQ(handler.connects, c.connects);
        ASSERT_EQ(handler.reasons.size(), 1u);
        EXPECT_EQ(handler.reasons[0], c.reason);
        if (c.connects) {
            EXPECT_EQ(handler.data(), "<stream>");
        }
    }
}

}  // namespace
