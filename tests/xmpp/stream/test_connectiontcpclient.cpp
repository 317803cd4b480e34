#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/stream/connectiontcpclient.h"
#include "xmpp/xml/logsink.h"

#include "tests/support/threadwakes.h"
#include "tests/xmpp/loopbackpeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using xmpp::ConnectionBase;
using xmpp::ConnectionError;
using xmpp::ConnectionTCPClient;

struct Disconnect {
    ConnectionError reason;
    bool notify;
};

class RecordingHandler : public xmpp::ConnectionDataHandler {
public:
    void handleReceivedData(const ConnectionBase*, const std::string& data) override {
        std::lock_guard<std::mutex> lock(mutex);
        received += data;
        chunks.push_back(data.size());
    }
    void handleConnect(const ConnectionBase*) override { ++connects; }
    void handleDisconnect(const ConnectionBase* connection, ConnectionError reason, bool notify) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            disconnects.push_back({reason, notify});
        }
        if (cleanupOnDisconnect) const_cast<ConnectionBase*>(connection)->cleanup();
    }
    std::string data() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    std::vector<Disconnect> disconnectList() {
        std::lock_guard<std::mutex> lock(mutex);
        return disconnects;
    }

    std::mutex mutex;
    std::string received;
    std::vector<std::size_t> chunks;
    std::vector<Disconnect> disconnects;
    std::atomic<int> connects{0};
    bool cleanupOnDisconnect = false;
};

class ConnectionTCPClientTest : public ::testing::Test {
protected:
    void SetUp() override { std::signal(SIGPIPE, SIG_DFL); }

    // Connects a client to the listener and returns the accepted peer.
    int connectClient(ConnectionTCPClient& client) {
        EXPECT_EQ(client.connect(true), xmpp::ConnNoError);
        const int peer = listener.accept();
        EXPECT_GE(peer, 0);
        return peer;
    }

    // Reads until the handler holds n bytes or the time is up.
    void readUntil(ConnectionTCPClient& client, std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (handler.data().size() < n && std::chrono::steady_clock::now() < deadline)
            ASSERT_EQ(client.recv(100000, nullptr), xmpp::ConnNoError);
    }

    xmpp::LogSink log;
    RecordingHandler handler;
    loopback::Listener listener;
};

TEST_F(ConnectionTCPClientTest, ConnectsExchangesBytesAndCountsThem) {
    ConnectionTCPClient client(&handler, log, "127.0.0.1", listener.port());
    EXPECT_EQ(client.state(), ConnectionBase::StateDisconnected);
    const int peer = connectClient(client);
    EXPECT_EQ(handler.connects, 1);
    EXPECT_EQ(client.state(), ConnectionBase::StateConnected);

    // The socket is open: a second connect is refused as "not connected".
    EXPECT_EQ(client.connect(true), xmpp::ConnNotConnected);

    // Arbitrary bytes, zero bytes included, arrive unchanged.
    const std::string payload("a\0b\xff\x01z", 6);
    ASSERT_TRUE(loopback::writeAll(peer, payload));
    int got = -1;
    ASSERT_EQ(client.recv(2000000, &got), xmpp::ConnNoError);
    EXPECT_EQ(got, 6);
    EXPECT_EQ(handler.data(), payload);

    ASSERT_TRUE(client.send("<presence/>", nullptr));
    EXPECT_EQ(loopback::readExactly(peer, 11), "<presence/>");
    EXPECT_FALSE(client.send("", nullptr));

    int in = 0;
    int out = 0;
    client.statistics(in, out);
    EXPECT_EQ(in, 6);
    EXPECT_EQ(out, 11);

    // Nothing to read within the time-out: no error, no handler call.
    EXPECT_EQ(client.recv(1000, &got), xmpp::ConnNoError);
    EXPECT_EQ(got, 0);

    client.cleanup();
    EXPECT_EQ(client.state(), ConnectionBase::StateDisconnected);
    client.statistics(in, out);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
    EXPECT_FALSE(client.send("x", nullptr));
    EXPECT_EQ(client.recv(1000, nullptr), xmpp::ConnNotConnected);
    EXPECT_TRUE(handler.disconnectList().empty());
    ::close(peer);
}

TEST_F(ConnectionTCPClientTest, FailedConnectsReportTheirReasonWithTheNotifyFlag) {
    struct Case {
        const char* name;
        std::string server;
        ConnectionError expected;
        bool notify;
    };
    const Case cases[] = {
        {"refused", "127.0.0.1", xmpp::ConnConnectionRefused, false},
        {"refused, notify", "127.0.0.1", xmpp::ConnConnectionRefused, true},
        // An IPv6 literal has no IPv4 address, which is "host not found"
        // without any query leaving the machine.
        {"no IPv4 address", "::1", xmpp::ConnDnsError, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const loopback::RefusingPort refusing;
        const int port = refusing.port();
        RecordingHandler h;
        ConnectionTCPClient client(&h, log, c.server, port);
        EXPECT_EQ(client.connect(c.notify), c.expected);
        ASSERT_EQ(h.disconnectList().size(), 1u);
        EXPECT_EQ(h.disconnectList()[0].reason, c.expected);
        EXPECT_EQ(h.disconnectList()[0].notify, c.notify);
        EXPECT_EQ(h.connects, 0);
        // Still "connecting" until the handler cleans up; a connect meanwhile is a no-op.
        EXPECT_EQ(client.state(), ConnectionBase::StateConnecting);
        EXPECT_EQ(client.connect(true), xmpp::ConnNoError);
        client.cleanup();
        EXPECT_EQ(client.state(), ConnectionBase::StateDisconnected);
        EXPECT_FALSE(client.send("x", nullptr));
    }
}

// The refused connects above need a port that stays refusing. One bound and
// let go does not: any process may listen on it before the connect (the
// other test programs running beside this one, say), and the connect then
// succeeds. A held port cannot be taken, not even by a socket that asks to
// reuse addresses.
TEST(RefusingPortTest, RefusesConnectsAndCannotBeListenedOnWhileHeld) {
    const auto listenOn = [](int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0) return fd;
        ::close(fd);
        return -1;
    };
    const loopback::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    errno = 0;
    EXPECT_EQ(loopback::connectTo(refusing.port()), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(listenOn(refusing.port()), -1);
}

TEST_F(ConnectionTCPClientTest, ConnectWithoutHandlerIsRefused) {
    ConnectionTCPClient client(log, "127.0.0.1", listener.port());
    EXPECT_EQ(client.connect(true), xmpp::ConnNotConnected);
    EXPECT_EQ(client.state(), ConnectionBase::StateDisconnected);
}

TEST_F(ConnectionTCPClientTest, AFullBufferReadIsDeliveredWhole) {
    ConnectionTCPClient client(&handler, log, "127.0.0.1", listener.port());
    const int peer = connectClient(client);
    // Room for more than one buffer's worth on our side.
    const int room = 4 * 1024 * 1024;
    ::setsockopt(client.socket(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    std::string big(ConnectionTCPClient::kBufferSize + 1000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
    ASSERT_TRUE(loopback::writeAll(peer, big));

    // Wait until everything is queued on our side, then one read takes a whole buffer.
    int queued = 0;
    for (int i = 0; i < 200 && queued < static_cast<int>(big.size()); ++i) {
        std::this_thread::sleep_for(10ms);
        int n = 0;
        if (::ioctl(client.socket(), FIONREAD, &n) == 0) queued = n;
    }
    ASSERT_GE(queued, static_cast<int>(big.size()));
    int got = 0;
    ASSERT_EQ(client.recv(1000000, &got), xmpp::ConnNoError);
    EXPECT_EQ(got, ConnectionTCPClient::kBufferSize);
    EXPECT_EQ(handler.data(), big.substr(0, ConnectionTCPClient::kBufferSize));
    readUntil(client, big.size());
    EXPECT_EQ(handler.data(), big);
    ::close(peer);
}

TEST_F(ConnectionTCPClientTest, PeerCloseEndsTheStreamWithReason3) {
    handler.cleanupOnDisconnect = true;
    ConnectionTCPClient client(&handler, log, "127.0.0.1", listener.port());
    const int peer = connectClient(client);
    ASSERT_TRUE(loopback::writeAll(peer, "bye"));
    ::close(peer);
    readUntil(client, 3);
    EXPECT_EQ(client.recv(1000000, nullptr), xmpp::ConnStreamClosed);
    ASSERT_EQ(handler.disconnectList().size(), 1u);
    EXPECT_EQ(handler.disconnectList()[0].reason, xmpp::ConnStreamClosed);
    EXPECT_TRUE(handler.disconnectList()[0].notify);
    EXPECT_EQ(handler.data(), "bye");
    // The handler cleaned up: the transport can connect again.
    EXPECT_EQ(client.state(), ConnectionBase::StateDisconnected);
    EXPECT_EQ(client.recv(1000, nullptr), xmpp::ConnNotConnected);
    const int peer2 = connectClient(client);
    EXPECT_TRUE(client.send("again", nullptr));
    EXPECT_EQ(loopback::readExactly(peer2, 5), "again");
    ::close(peer2);
}

TEST_F(ConnectionTCPClientTest, WriteToAResetPeerReportsReason7WithoutSigpipe) {
    ConnectionTCPClient client(&handler, log, "127.0.0.1", listener.port());
    const int peer = connectClient(client);
    linger l{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(peer);  // sends a reset

    std::this_thread::sleep_for(50ms);
    const std::string chunk(4096, 'x');
    int sent = 0;
    bool ok = true;
    for (int i = 0; i < 100 && ok; ++i, ++sent) ok = client.send(chunk, nullptr);
    EXPECT_FALSE(ok);  // and the process is still alive
    ASSERT_EQ(handler.disconnectList().size(), 1u);
    EXPECT_EQ(handler.disconnectList()[0].reason, xmpp::ConnIoError);
    int in = 0;
    int out = 0;
    client.statistics(in, out);
    EXPECT_EQ(out, sent * 4096);  // the failed text counts too
}

// A server that throws the client out writes its reason and closes; the
// client's next writes fail on the closed socket while the reason still waits
// unread. The read that takes the reason reports the end, not the write: the
// listeners learn why the stream ended.
TEST_F(ConnectionTCPClientTest, AWriteFailingBeforeThePeersLastWordsAreReadLeavesTheEndToTheRead) {
    ConnectionTCPClient client(&handler, log, "127.0.0.1", listener.port());
    const int peer = connectClient(client);
    ASSERT_TRUE(loopback::writeAll(peer, "bye"));
    ::close(peer);
    pollfd closed{client.socket(), POLLRDHUP, 0};
    ASSERT_EQ(::poll(&closed, 1, 5000), 1);  // the close has arrived

    bool ok = true;
    for (int i = 0; i < 100 && ok; ++i) ok = client.send("x", nullptr);
    EXPECT_FALSE(ok);  // the peer's reset came back
    EXPECT_TRUE(handler.disconnectList().empty());

    readUntil(client, 3);
    EXPECT_EQ(handler.data(), "bye");
    const xmpp::ConnectionError end = client.recv(1000000, nullptr);
    EXPECT_TRUE(end == xmpp::ConnIoError || end == xmpp::ConnStreamClosed) << end;
    ASSERT_EQ(handler.disconnectList().size(), 1u);
    EXPECT_EQ(handler.disconnectList()[0].reason, end);
}

TEST_F(ConnectionTCPClientTest, ASlowReaderDoesNotDropTheConnection) {
    ConnectionTCPClient client(&handler, log, "127.0.0.1", listener.port());
    const int peer = connectClient(client);
    // Far more than the socket buffers hold; the peer reads nothing at first.
    std::string text(48 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
    std::atomic<bool> done{false};
    bool result = false;
    std::thread sender([&] {
        result = client.send(text, nullptr);
        done = true;
    });
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(done.load());  // waiting for room, not failed
    const std::string got = loopback::readExactly(peer, text.size(), 20000);
    sender.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(got == text);
    EXPECT_TRUE(handler.disconnectList().empty());
    ::close(peer);
}

TEST_F(ConnectionTCPClientTest, AfterDisconnectSendAndReadAreRefusedUntilCleanup) {
    ConnectionTCPClient client(&handler, log, "127.0.0.1", listener.port());
    const int peer = connectClient(client);
    ASSERT_TRUE(loopback::writeAll(peer, "pending"));
    client.disconnect();
    EXPECT_FALSE(client.send("x", nullptr));
    EXPECT_EQ(client.recv(100000, nullptr), xmpp::ConnNotConnected);
    EXPECT_EQ(client.receive(), xmpp::ConnNotConnected);
    EXPECT_EQ(client.state(), ConnectionBase::StateConnected);
    EXPECT_TRUE(handler.data().empty());
    EXPECT_TRUE(handler.disconnectList().empty());
    client.cleanup();
    ::close(peer);

    const int peer2 = connectClient(client);
    ASSERT_TRUE(client.send("fresh", nullptr));
    EXPECT_EQ(loopback::readExactly(peer2, 5), "fresh");
    ::close(peer2);
}

TEST_F(ConnectionTCPClientTest, DisconnectStopsAReadWaitingWithoutLimit) {
    ConnectionTCPClient client(&handler, log, "127.0.0.1", listener.port());
    const int peer = connectClient(client);
    std::atomic<int> result{-1};
    std::thread reader([&] { result = client.recvWithTimeout(-1); });
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    client.disconnect();
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(result, xmpp::ConnNoError);
    client.cleanup();
    ::close(peer);
}

TEST_F(ConnectionTCPClientTest, AReadWaitingWithoutLimitSleepsUntilDataOrADisconnectComes) {
    // The reader of an idle stream must not wake to look: a client's whole
    // idle cost is its wake-ups. Twice: the second connect finds the first
    // disconnect's wake signal still counted.
    ConnectionTCPClient client(&handler, log, "127.0.0.1", listener.port());
    const auto wakesOver = [](pid_t reader, std::chrono::milliseconds span) {
        const auto before = kxtest::threadWakes(::getpid(), reader);
        std::this_thread::sleep_for(span);
        const auto after = kxtest::threadWakes(::getpid(), reader);
        return before && after ? *after - *before : 1000;
    };
    for (const std::string payload : {"first", "second"}) {
        SCOPED_TRACE(payload);
        const int peer = connectClient(client);
        std::atomic<pid_t> reader{0};
        std::atomic<int> withData{-1};
        std::atomic<int> afterData{-1};
        std::thread reading([&] {
            reader = kxtest::currentThreadId();
            withData = client.recvWithTimeout(-1);
            afterData = client.recvWithTimeout(-1);
        });
        while (reader == 0) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);
        // A slice-polling wait would wake ten times in this second.
        EXPECT_LE(wakesOver(reader, 1000ms), 3u) << "the waiting reader woke with nothing to read";

        const std::size_t had = handler.data().size();
        ASSERT_TRUE(loopback::writeAll(peer, payload));
        const auto sent = std::chrono::steady_clock::now();
        while (handler.data().size() < had + payload.size() && std::chrono::steady_clock::now() - sent < 5s)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(handler.data().substr(had), payload);
        EXPECT_EQ(withData, xmpp::ConnNoError);

        std::this_thread::sleep_for(100ms);
        EXPECT_LE(wakesOver(reader, 500ms), 3u) << "the next wait woke with nothing to read";
        const auto start = std::chrono::steady_clock::now();
        client.disconnect();
        reading.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(afterData, xmpp::ConnNoError);
        client.cleanup();
        ::close(peer);
    }
    EXPECT_TRUE(handler.disconnectList().empty());
}

TEST_F(ConnectionTCPClientTest, ReadingSendingAndCleanupOnTwoThreadsAreSafe) {
    // The reading thread reads and, on disconnection, cleans up; the other
    // thread sends and finally cleans up itself.
    handler.cleanupOnDisconnect = true;
    ConnectionTCPClient client(&handler, log, "127.0.0.1", listener.port());
    const int peer = connectClient(client);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) client.recv(1000, nullptr);
    });
    std::thread echo([&] {
        loopback::readExactly(peer, 1000 * 5, 5000);
        ::shutdown(peer, SHUT_RDWR);
    });
    for (int i = 0; i < 1000; ++i) client.send("hello", nullptr);
    echo.join();
    std::this_thread::sleep_for(50ms);
    client.cleanup();
    stop = true;
    reader.join();
    EXPECT_EQ(client.state(), ConnectionBase::StateDisconnected);
    ::close(peer);
}

// Fails chosen socket calls the way the kernel may: interrupted by a signal,
// or "would block" although the wait said otherwise.
class FlakyClient : public ConnectionTCPClient {
public:
    using ConnectionTCPClient::ConnectionTCPClient;
    std::vector<int> readErrors;   // errno values for the next reads, in order
    std::vector<int> writeErrors;  // errno values for the next writes, in order
    int reads = 0;
    int writes = 0;

protected:
    ssize_t socketRead(int fd, char* buffer, std::size_t length) override {
        ++reads;
        if (!readErrors.empty()) {
            errno = readErrors.front();
            readErrors.erase(readErrors.begin());
            return -1;
        }
        return ConnectionTCPClient::socketRead(fd, buffer, length);
    }
    ssize_t socketWrite(int fd, const char* data, std::size_t length) override {
        ++writes;
        if (!writeErrors.empty()) {
            errno = writeErrors.front();
            writeErrors.erase(writeErrors.begin());
            return -1;
        }
        // Short writes: at most 3 bytes at a time.
        return ConnectionTCPClient::socketWrite(fd, data, std::min<std::size_t>(length, 3));
    }
};

TEST_F(ConnectionTCPClientTest, InterruptedAndWouldBlockCallsAreNotErrors) {
    FlakyClient client(&handler, log, "127.0.0.1", listener.port());
    const int peer = connectClient(client);
    ASSERT_TRUE(loopback::writeAll(peer, "data"));

    // EINTR is retried at once; EAGAIN after a readable wait means "nothing read".
    client.readErrors = {EINTR, EINTR, EAGAIN};
    EXPECT_EQ(client.recv(1000000, nullptr), xmpp::ConnNoError);
    EXPECT_EQ(client.reads, 3);
    EXPECT_TRUE(handler.data().empty());
    EXPECT_EQ(client.recv(1000000, nullptr), xmpp::ConnNoError);
    EXPECT_EQ(handler.data(), "data");

    client.writeErrors = {EINTR, EAGAIN, EINTR};
    EXPECT_TRUE(client.send("<message/>", nullptr));
    EXPECT_EQ(loopback::readExactly(peer, 10), "<message/>");
    EXPECT_EQ(client.writes, 3 + 4);

    // Any other error is one (the write's with nothing left unread).
    client.writeErrors = {EPIPE};
    EXPECT_FALSE(client.send("x", nullptr));
    ASSERT_TRUE(loopback::writeAll(peer, "z"));
    client.readErrors = {ECONNRESET};
    EXPECT_EQ(client.recv(1000000, nullptr), xmpp::ConnIoError);
    ASSERT_EQ(handler.disconnectList().size(), 2u);
    EXPECT_EQ(handler.disconnectList()[0].reason, xmpp::ConnIoError);
    EXPECT_EQ(handler.disconnectList()[1].reason, xmpp::ConnIoError);
    ::close(peer);
}

TEST_F(ConnectionTCPClientTest, NewInstanceIsAnUnconnectedCopy) {
    ConnectionTCPClient client(&handler, log, "127.0.0.1", listener.port());
    std::unique_ptr<ConnectionBase> copy(client.newInstance());
    EXPECT_EQ(copy->server(), "127.0.0.1");
    EXPECT_EQ(copy->port(), listener.port());
    EXPECT_EQ(copy->dataHandler(), &handler);
    EXPECT_EQ(copy->state(), ConnectionBase::StateDisconnected);
    EXPECT_EQ(copy->connect(true), xmpp::ConnNoError);
    const int peer = listener.accept();
    EXPECT_GE(peer, 0);
    ::close(peer);
}

}  // namespace
