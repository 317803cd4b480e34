// The own SOCKS5 stream host on 127.0.0.1: the greeting and request table,
// messages in pieces and pipelined, the hand-over, and registrations from
// another thread while the server runs.

#include "tests/xmpp/loopbackpeer.h"

#include "xmpp/filetransfer/socks5bytestreamserver.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/xml/logsink.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Forty lower-case hex digits. Byte counts further down rest on this length: a request takes 5 +
// 40 + 2 = 47 bytes, and the 2-byte greeting reply plus the 47-byte request reply give the 49 that
// several tests read.
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

// Appends byte by byte, so zero bytes stay in the string; a plain literal would end at the first
// one.
std::string s5srvBytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Puts the port after the hash, high byte first. The length byte follows the hash given, so one of
// 39 or 41 bytes still makes a complete message and does not leave the server waiting for the
// rest.
std::string s5srvRequest(const std::string& hash, int port = 0, int atyp = 3) {
    std::string r = s5srvBytes({5, 1, 0, atyp, static_cast<int>(hash.size())}) + hash;
    r.push_back(static_cast<char>((port >> 8) & 0xFF));
    r.push_back(static_cast<char>(port & 0xFF));
    return r;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(server.listen(), xmpp::ConnNoError);
        ASSERT_GT(server.localPort(), 0);
        server.registerHash(kHash);
    }
    void TearDown() override {
        // Tests leave their descriptors open for this loop. One that closed its own would have the
        // same number closed twice.
        for (int fd : peers) ::close(fd);
    }

    // A peer connected and accepted.
    int peer() {
        const int fd = loopback::connectTo(server.localPort());
        EXPECT_GE(fd, 0);
        peers.push_back(fd);
        // A connect can complete before the server accepts it, so the count is taken after
        // connecting and before the first recv(). This works only while no other thread drives the
        // server.
        const size_t before = server.connectionCount();
        for (int i = 0; i < 100 && server.connectionCount() == before; ++i) server.recv(10000);
        EXPECT_EQ(server.connectionCount(), before + 1);
        return fd;
    }
    // Sends each piece and lets the server read it before the next.
    void feed(int fd, const std::vector<std::string>& pieces) {
        for (const std::string& piece : pieces) {
            ASSERT_TRUE(loopback::writeAll(fd, piece));
            pump();
        }
    }
    // Loopback bytes are readable once written: one wait finds them.
    void pump() {
        server.recv(20000);
        server.recv(0);
    }
    static std::string read(int fd, size_t n) { return loopback::readExactly(fd, n, 500); }

    xmpp::LogSink sink;
    // Declared after sink, which it is given, and therefore destroyed before it. The port argument
    // is 0, so tests ask localPort() for the real one.
    xmpp::SOCKS5BytestreamServer server{sink, 0, "127.0.0.1"};
    std::vector<int> peers;
};

std::vector<std::string> s5srvOneByteEach(const std::string& text) {
    std::vector<std::string> out;
    for (char c : text) out.emplace_back(1, c);
    return out;
}

}  // namespace

TEST_F(ServerTest, GreetingTable) {
    struct Case {
        const char* name;
        std::string greeting;
        std::string reply;
    };
    const std::string ok = s5srvBytes({5, 0});
    // 0xFF in the method byte tells the peer that none of its offered methods is accepted.
    const std::string refused = s5srvBytes({5, 0xFF});
    const std::vector<Case> cases = {
        {"no authentication offered", s5srvBytes({5, 1, 0}), ok},
        {"only other methods", s5srvBytes({5, 2, 1, 2}), refused},
        {"no-auth among others", s5srvBytes({5, 3, 2, 1, 0}), ok},
        {"no methods", s5srvBytes({5, 0}), refused},
        {"version 4", s5srvBytes({4, 1, 0}), refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int whole = peer();
        feed(whole, {c.greeting});
        EXPECT_EQ(read(whole, 2), c.reply);
        const int split = peer();
        // A read after every byte makes the server keep an unfinished message between reads: the
        // greeting 5, 3, 2, 1, 0 arrives in five steps and must still give one reply.
        feed(split, s5srvOneByteEach(c.greeting));
        EXPECT_EQ(read(split, 2), c.reply);
    }
}

TEST_F(ServerTest, RequestTable) {
    struct Case {
        const char* name;
        std::string request;
        bool granted;
    };
    std::string upper = kHash;
    // Only the letters a to f change, so this case shows that hashes are compared byte for byte,
    // without folding case.
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    const std::vector<Case> cases = {
        {"registered hash", s5srvRequest(kHash), true},
        {"unregistered hash", s5srvRequest("f123456789abcdef0123456789abcdef01234567"), false},
        {"upper-case hash", s5srvRequest(upper), false},
        {"port 1", s5srvRequest(kHash, 1), false},
        {"39 bytes", s5srvRequest(kHash.substr(0, 39)), false},
        {"41 bytes", s5srvRequest(kHash + "8"), false},
        {"IPv4", s5srvBytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 0}), false},
        {"BIND", s5srvBytes({5, 2, 0, 3, 40}) + kHash + s5srvBytes({0, 0}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool pieces : {false, true}) {
            const int fd = peer();
            feed(fd, {s5srvBytes({5, 1, 0})});
            ASSERT_EQ(read(fd, 2), s5srvBytes({5, 0}));
            feed(fd, pieces ? s5srvOneByteEach(c.request) : std::vector<std::string>{c.request});
            // The reply is the request itself with its second byte, the command, replaced by the
            // status: 0 when granted, 1 when refused. For kHash it is 5, 0, 0, 3, 40, the hash, 0,
            // 0. Refusals also return the address and port unchanged.
            std::string expected = c.request;
            expected[1] = c.granted ? 0 : 1;
            EXPECT_EQ(read(fd, expected.size()), expected);
        }
    }
}

TEST_F(ServerTest, PipelinedGreetingRequestAndDataAreAllKept) {
    const int fd = peer();
    // One write carries 3 bytes of greeting, 47 of request and 11 of data. The server must stop at
    // each message's end and keep the remainder.
    feed(fd, {s5srvBytes({5, 1, 0}) + s5srvRequest(kHash) + "early bytes"});
    std::string granted = s5srvRequest(kHash);
    granted[1] = 0;
    EXPECT_EQ(read(fd, 2 + granted.size()), s5srvBytes({5, 0}) + granted);
    // These bytes come after the grant but before anybody takes the connection, so they must be
    // added behind the earlier ones.
    feed(fd, {" and more"});

    std::string early;
    std::unique_ptr<xmpp::ConnectionBase> taken(server.takeConnection(kHash, &early));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(early, "early bytes and more");
    // The server no longer handles this connection's data; the new owner has to set its own
    // handler to receive any.
    EXPECT_EQ(taken->dataHandler(), nullptr);
    EXPECT_EQ(server.connectionCount(), 0u);
    // The connection works after the hand-over.
    EXPECT_TRUE(taken->send("from the server", nullptr));
    EXPECT_EQ(read(fd, 15), "from the server");
}

TEST_F(ServerTest, OnlyAGrantedConnectionIsHandedOut) {
    const int waiting = peer();  // never authenticates
    feed(waiting, {s5srvBytes({5, 1, 0})});
    read(waiting, 2);
    // The waiting connection has passed the greeting but has no hash yet. An empty hash must not
    // match that state.
    EXPECT_EQ(server.takeConnection(""), nullptr);
    EXPECT_EQ(server.takeConnection(kHash), nullptr);

    // A hash may be granted to several connections; they go one by one.
    const int a = peer();
    const int b = peer();
    for (int fd : {a, b}) {
        feed(fd, {s5srvBytes({5, 1, 0}) + s5srvRequest(kHash)});
        read(fd, 49);
    }
    std::unique_ptr<xmpp::ConnectionBase> first(server.takeConnection(kHash));
    std::unique_ptr<xmpp::ConnectionBase> second(server.takeConnection(kHash));
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    // The hash is still registered, but both granted connections are gone. Registration alone
    // yields nothing to take.
    EXPECT_EQ(server.takeConnection(kHash), nullptr);
    EXPECT_EQ(server.connectionCount(), 1u);  // the one still waiting
}

TEST_F(ServerTest, RefusedPeerIsLetGoAndClosedPeersAreDeleted) {
    const int fd = peer();
    feed(fd, {s5srvBytes({5, 1, 2})});
    EXPECT_EQ(read(fd, 2), s5srvBytes({5, 0xFF}));
    feed(fd, {"more"});
    EXPECT_EQ(read(fd, 1), "");  // no reply
    EXPECT_EQ(server.connectionCount(), 0u);

    // The descriptor stays in peers, so the peer ends with shutdown() and leaves the close to
    // TearDown.
    const int gone = peer();
    ::shutdown(gone, SHUT_RDWR);
    pump();
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(ServerTest, TooMuchEarlyDataClosesTheConnection) {
    const int fd = peer();
    feed(fd, {s5srvBytes({5, 1, 0}) + s5srvRequest(kHash)});
    read(fd, 49);
    // Nobody takes the connection, so the server has to hold whatever arrives. Five blocks make
    // 1.25 MiB, and the connection must be closed by then. The result of writeAll() is ignored
    // because the server may close in the middle of a write.
    const std::string block(256 * 1024, 'x');
    for (int i = 0; i < 5 && server.connectionCount() > 0; ++i) {
        loopback::writeAll(fd, block);
        pump();
    }
    // One pump may read only part of a block, so further rounds let the server work through the
    // remainder.
    for (int i = 0; i < 50 && server.connectionCount() > 0; ++i) server.recv(10000);
    EXPECT_EQ(server.connectionCount(), 0u);
    EXPECT_EQ(server.takeConnection(kHash), nullptr);
}

TEST_F(ServerTest, StopEndsTheListenerAndListenWorksAgain) {
    server.stop();
    EXPECT_EQ(server.localPort(), 0);
    EXPECT_EQ(server.recv(0), xmpp::ConnNotConnected);
    EXPECT_EQ(server.listen(), xmpp::ConnNoError);
    EXPECT_GT(server.localPort(), 0);
    // peer() asks for the port again, which matters because the new listener need not get the old
    // one.
    peer();
}

// The manager registers hashes and takes connections on its own thread
// while another thread drives the server.
TEST_F(ServerTest, HashesRegisteredOnAnotherThreadWhileTheServerRuns) {
    std::atomic<bool> stop{false};
    // This thread alone calls recv(), so the test connects and writes directly instead of using
    // peer() and feed(), which would drive the server too.
    std::thread driver([&] {
        while (!stop.load()) server.recv(1000);
    });
    constexpr int kPeers = 8;
    std::vector<std::string> hashes;
    for (int i = 0; i < kPeers; ++i) {
        std::string h = kHash;
        // The first character runs from a to h, which keeps the eight hashes distinct from each
        // other and from kHash.
        h[0] = static_cast<char>('a' + i);
        hashes.push_back(h);
    }
    std::vector<int> fds;
    for (int i = 0; i < kPeers; ++i) {
        // Registration comes before the request is sent; otherwise the driver could read the
        // request first and refuse it.
        server.registerHash(hashes[i]);
        const int fd = loopback::connectTo(server.localPort());
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
        ASSERT_TRUE(loopback::writeAll(fd, s5srvBytes({5, 1, 0}) + s5srvRequest(hashes[i])));
        fds.push_back(fd);
        // This name was never registered. The call must leave the real hashes alone, and it adds
        // one more access from this thread while the driver runs.
        server.removeHash("unused" + std::to_string(i));
    }
    int taken = 0;
    for (int i = 0; i < kPeers; ++i) {
        EXPECT_EQ(read(fds[i], 49).substr(0, 4), s5srvBytes({5, 0, 5, 0}));
        std::unique_ptr<xmpp::ConnectionBase> c;
        // The driver works at its own pace, so an early null is retried, up to 500 times with a
        // pause of 1 ms.
        for (int tries = 0; tries < 500 && !c; ++tries) {
            c.reset(server.takeConnection(hashes[i]));
            if (!c) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (c) ++taken;
    }
    stop.store(true);
    driver.join();
    EXPECT_EQ(taken, kPeers);
}
