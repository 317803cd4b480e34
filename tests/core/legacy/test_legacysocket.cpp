// The earlier socket wrapper over its asynchronous socket, against a
// loopback listener, and the host-address functions with literal addresses
// and the resolver seam.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/legacy/kxasyncsocket.h"
#include "core/legacy/kxcoresocket.h"
#include "core/legacy/kxhostaddress.h"
#include "core/utility/kxnetworkreachability.h"
#include "platform/dispatchqueue.h"
#include "tests/xmpp/loopbackpeer.h"

namespace {

using LegacySockStatus = std::int64_t;
// The status is a set of bits, not a single state: a connected socket has Created and Connected
// together, and a fresh init() has 0. The copies share one integer type so that tests can combine
// and mask them freely.
constexpr LegacySockStatus kSockCreated = KXCoreSocket::KXCoreSocketStatusCreated;
constexpr LegacySockStatus kSockConnecting = KXCoreSocket::KXCoreSocketStatusConnecting;
constexpr LegacySockStatus kSockConnected = KXCoreSocket::KXCoreSocketStatusConnected;
constexpr LegacySockStatus kSockDisconnecting = KXCoreSocket::KXCoreSocketStatusDisconnecting;
constexpr LegacySockStatus kSockDisconnected = KXCoreSocket::KXCoreSocketStatusDisconnected;
constexpr LegacySockStatus kSockOwner = KXCoreSocket::KXCoreSocketStatusOwnerDisconnect;

// Polls from the test's thread while the socket works on its queues. The condition is tried before
// the deadline is looked at, so one that already holds succeeds at once, even with a time of 0.
bool legacyWaitFor(const std::function<bool()>& condition, int ms = 3000) {
    // The steady clock keeps the deadline right when the system time is changed during a wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// True when the peer socket sees the end of the stream within the time.
bool legacyPeerSeesEnd(int fd, std::string* received = nullptr, int ms = 3000) {
    // Whatever arrives before the end is consumed: it goes to the caller's string when one is
    // given and is dropped otherwise. A later call on the same descriptor won't see those bytes
    // again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 50 ms brings the loop back to the deadline check even when the peer
        // is silent. The total can therefore run over the given time by about one slice.
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0) return true;
        // A reset counts as an end too, since a socket closed with unread data may send one in
        // place of an orderly close. Other receive errors don't count.
        if (got < 0) return errno == ECONNRESET;
        if (received) received->append(buffer, static_cast<std::size_t>(got));
    }
    return false;
}

class LegacyReachabilityScope {
public:
    // The reachability flag sits in a shared instance, so a changed value would leak into later
    // tests. The old value is read in the initialiser, before the body overwrites it, and the
    // destructor puts it back.
    explicit LegacyReachabilityScope(bool reach) : m_before(KXNetworkReachability::sharedInstance()->isServerReach()) {
        KXNetworkReachability::sharedInstance()->setIsServerReach(reach);
    }
    ~LegacyReachabilityScope() { KXNetworkReachability::sharedInstance()->setIsServerReach(m_before); }

private:
    bool m_before;
};

class LegacyCoreSocketTest : public ::testing::Test {
protected:
    // The socket is released before the queue that carries its delegate calls is stopped. The peer
    // is closed here just when a test has left it open.
    void TearDown() override {
        if (m_peer >= 0) ::close(m_peer);
        m_socket.reset();
        m_delegateQueue->stop();
    }

    // The socket is kept in the fixture so that TearDown releases it. A test needing a second
    // socket makes its own, because another call here would replace the first.
    std::shared_ptr<KXCoreSocket> make() {
        m_socket = KXCoreSocket::initWithDelegateQueue(m_delegateQueue, nullptr);
        return m_socket;
    }

    // Connects to the listener and accepts the peer's end.
    void connect() {
        // The fatal assertions below need a function returning void. They also leave this helper
        // alone, not the calling test.
        make();
        KXSocketError error;
        ASSERT_TRUE(m_socket->connectToHost(std::string("127.0.0.1"), m_listener.port(), 2.0, &error)) << error.message;
        m_peer = m_listener.accept();
        ASSERT_GE(m_peer, 0);
        // An accepted peer shows that the TCP handshake is done, not that the wrapper has heard of
        // it. The exact comparison also makes sure that Connecting has been cleared.
        ASSERT_TRUE(legacyWaitFor([&] { return m_socket->runningStatus() == (kSockCreated | kSockConnected); }));
        // The first read is queued after the connection is reported. Waiting for it gives tests
        // that count reads or disconnect a settled starting point.
        ASSERT_TRUE(legacyWaitFor([&] { return m_socket->asyncSocket()->pendingReads() == 1; }));
    }

    std::shared_ptr<platform::DispatchQueue> m_delegateQueue = platform::DispatchQueue::create("test.legacy.delegate");
    loopback::Listener m_listener;
    std::shared_ptr<KXCoreSocket> m_socket;
    // -1 means there is no peer to close. A test that closes the descriptor itself must set this
    // back, or TearDown would close the same number again.
    int m_peer = -1;
};

TEST_F(LegacyCoreSocketTest, MakingSetsQueuesAndTheCreatedBit) {
    // Plain init() leaves out the queues, the socket object and the Created bit. Connecting then
    // answers false, as it has nothing to connect with.
    const auto plain = KXCoreSocket::init();
    EXPECT_EQ(plain->runningStatus(), 0);
    EXPECT_EQ(plain->asyncSocket(), nullptr);
    EXPECT_EQ(plain->delegateQueue(), nullptr);
    EXPECT_FALSE(plain->connectToHost(std::string("127.0.0.1"), 1, 1.0, nullptr));

    const auto made = KXCoreSocket::initWithDelegateQueue(nullptr, nullptr);
    EXPECT_EQ(made->runningStatus(), kSockCreated);
    // A missing delegate queue is replaced by the main queue, so this socket's delegate calls go
    // there.
    EXPECT_EQ(made->delegateQueue(), platform::DispatchQueue::main());
    ASSERT_NE(made->socketQueue(), nullptr);
    char address[64];
    // The socket queue's label ends in the wrapper's own address in parentheses, which tells the
    // queues of several sockets apart. The test builds the same text with the same format.
    std::snprintf(address, sizeof address, "(%p)", static_cast<void*>(made.get()));
    EXPECT_EQ(made->socketQueue()->label(), std::string("com.netvela.user.socket.call") + address);
    EXPECT_NE(made->asyncSocket(), nullptr);

    // An empty host changes nothing.
    EXPECT_FALSE(made->connectToHost(std::string(""), 1, 1.0, nullptr));
    EXPECT_FALSE(made->connectToHost(std::nullopt, 1, 1.0, nullptr));
    // The status is unchanged, so the host is checked before the Connecting bit is set.
    EXPECT_EQ(made->runningStatus(), kSockCreated);
}

// Connected: exactly one read stays outstanding whatever the peer sends,
// and a second connect answers YES without a second attempt.
TEST_F(LegacyCoreSocketTest, ConnectedKeepsOneReadOutstanding) {
    connect();
    // The pauses make the five writes, of 1000 to 1004 bytes, likely to arrive as separate reads.
    // Each finished read must be followed by exactly one new one: with none the count would fall
    // to 0, with two it would grow.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(loopback::writeAll(m_peer, std::string(1000 + i, 'x')));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    // Leaves time for the last piece to be read and the next read to be queued before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_socket->asyncSocket()->pendingReads(), 1u);

    EXPECT_TRUE(m_socket->connectToHost(std::string("127.0.0.1"), m_listener.port(), 2.0, nullptr));
    // A negative result means nobody connected within 200 ms, so the second call opened no further
    // connection.
    EXPECT_LT(m_listener.accept(200), 0);
    EXPECT_EQ(m_socket->runningStatus(), kSockCreated | kSockConnected);
}

// No real connection is made. The status bits are set by hand and the delegate methods called
// directly, which tests the decision apart from timing.
TEST_F(LegacyCoreSocketTest, TimeoutQuestionsAreAnsweredByReachability) {
    make();
    struct Case {
        bool reach;
        bool connected;
        // The answer is the extension in seconds, where 0 lets the time-out happen.
        double answer;
    };
    // These are all four combinations. The 5.0 passed in comes back when the server is reachable
    // and the socket connected, and the other three give 0.
    for (const Case c : {Case{true, true, 5.0}, Case{true, false, 0}, Case{false, true, 0}, Case{false, false, 0}}) {
        SCOPED_TRACE(std::to_string(c.reach) + "/" + std::to_string(c.connected));
        LegacyReachabilityScope reach(c.reach);
        m_socket->setRunningStatus(c.connected ? kSockCreated | kSockConnected : kSockCreated);
        EXPECT_EQ(m_socket->isServerReach(), c.reach);
        EXPECT_EQ(m_socket->socketShouldTimeoutReadWithTag(0, 5.0, 0), c.answer);
        // The read question passes 0 as its last argument and the write question 10, and the
        // expected answers are the same: this value plays no part in the cases tried.
        EXPECT_EQ(m_socket->socketShouldTimeoutWriteWithTag(0, 5.0, 10), c.answer);
    }
}

// A read that times out is extended while the server is reachable and the
// socket connected; while unreachable the connection ends.
TEST_F(LegacyCoreSocketTest, ReadTimeoutsAreExtendedOnlyWhileReachable) {
    {
        LegacyReachabilityScope reach(true);
        make();
        // Set before connecting, because the first read is started as soon as the connection
        // stands and must already carry the short time-out.
        m_socket->setReadTimeout(0.05);
        ASSERT_TRUE(m_socket->connectToHost(std::string("127.0.0.1"), m_listener.port(), 2.0, nullptr));
        m_peer = m_listener.accept();
        ASSERT_GE(m_peer, 0);
        // 300 ms cover about six time-outs of 50 ms, so the read must have been extended several
        // times for the socket to be still connected.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(m_socket->runningStatus(), kSockCreated | kSockConnected);
        EXPECT_FALSE(legacyPeerSeesEnd(m_peer, nullptr, 50));
    }
    // The first scope has put its value back by now. This one lasts to the end of the test, so the
    // time-outs below find the server unreachable.
    LegacyReachabilityScope unreachable(false);
    const auto other = KXCoreSocket::initWithDelegateQueue(m_delegateQueue, nullptr);
    other->setReadTimeout(0.05);
    ASSERT_TRUE(other->connectToHost(std::string("127.0.0.1"), m_listener.port(), 2.0, nullptr));
    // This peer isn't the fixture's, so TearDown doesn't know of it and the test closes it itself.
    const int peer = m_listener.accept();
    ASSERT_GE(peer, 0);
    // The owner bit is missing from the expected status, since nobody called disconnectSocket():
    // the unanswered read ended the connection.
    EXPECT_TRUE(legacyWaitFor([&] { return other->runningStatus() == (kSockCreated | kSockDisconnected); }));
    EXPECT_TRUE(legacyPeerSeesEnd(peer));
    ::close(peer);
}

TEST_F(LegacyCoreSocketTest, DisconnectAtOnceEvenWhileReachableLeavesItSpent) {
    LegacyReachabilityScope reach(true);
    connect();
    m_socket->disconnectSocket(true);
    // Both bits are set by the time the call returns. The mask leaves out the others, which may
    // still be changing while the disconnection is under way.
    EXPECT_EQ(m_socket->runningStatus() & (kSockDisconnecting | kSockOwner), kSockDisconnecting | kSockOwner);
    EXPECT_TRUE(legacyPeerSeesEnd(m_peer));
    ASSERT_TRUE(legacyWaitFor([&] { return (m_socket->runningStatus() & kSockDisconnected) != 0; }));
    // Once finished, Disconnecting and Connected are cleared but the owner bit stays, which lets a
    // reader tell this end from one caused by the peer or a time-out.
    EXPECT_EQ(m_socket->runningStatus(), kSockCreated | kSockDisconnected | kSockOwner);
    EXPECT_EQ(m_socket->asyncSocket(), nullptr);
    // Spent: no socket object any more.
    EXPECT_FALSE(m_socket->connectToHost(std::string("127.0.0.1"), m_listener.port(), 2.0, nullptr));
    EXPECT_LT(m_listener.accept(100), 0);
}

// While reachable, a disconnect that is not "at once" lets the queued
// writes reach the peer first; while unreachable it closes at once.
TEST_F(LegacyCoreSocketTest, DisconnectAfterWritesDeliversThemWhileReachable) {
    LegacyReachabilityScope reach(true);
    connect();
    // 3 MiB is more than socket buffers usually take at once, so part of the write should still be
    // queued when the disconnect is asked for. Closing too early would show as a short total.
    const std::string payload(3 * 1024 * 1024, 'p');
    m_socket->asyncSocket()->writeData(payload, 10.0, 7);
    m_socket->disconnectSocket(false);
    std::string received;
    // The peer has to keep reading here. The socket waits for its writes before it closes, and
    // those can't finish while the buffers are full.
    EXPECT_TRUE(legacyPeerSeesEnd(m_peer, &received, 5000));
    EXPECT_EQ(received.size(), payload.size());
    EXPECT_TRUE(legacyWaitFor([&] { return (m_socket->runningStatus() & kSockDisconnected) != 0; }));
}

TEST_F(LegacyCoreSocketTest, DisconnectWhileUnreachableIsAtOnce) {
    // Reachability is already off when connect() runs, and the connection is still made: the flag
    // affects time-outs and disconnecting, not connecting.
    LegacyReachabilityScope reach(false);
    connect();
    m_socket->disconnectSocket(false);
    EXPECT_TRUE(legacyPeerSeesEnd(m_peer));
    // The same disconnectSocket(false) that waits for writes when reachable ends here in the same
    // final status as a disconnect at once.
    EXPECT_TRUE(
        legacyWaitFor([&] { return m_socket->runningStatus() == (kSockCreated | kSockDisconnected | kSockOwner); }));
}

TEST_F(LegacyCoreSocketTest, PeerClosingOrRefusingSpendsTheSocket) {
    connect();
    ::close(m_peer);
    // The descriptor has just been closed, and its number may be reused, so TearDown must not
    // close it again.
    m_peer = -1;
    // The owner bit is absent because the end came from the other side.
    ASSERT_TRUE(legacyWaitFor([&] { return m_socket->runningStatus() == (kSockCreated | kSockDisconnected); }));
    EXPECT_EQ(m_socket->asyncSocket(), nullptr);

    // Nobody listening: the attempt ends in a disconnection report.
    const loopback::RefusingPort refusing;
    const int port = refusing.port();
    const auto refused = KXCoreSocket::initWithDelegateQueue(m_delegateQueue, nullptr);
    // True means that the attempt has started, not that it succeeded. The refusal arrives later
    // and shows in the status.
    EXPECT_TRUE(refused->connectToHost(std::string("127.0.0.1"), port, 2.0, nullptr));
    // Connecting is set before the call returns, so a caller can see the running attempt straight
    // away.
    EXPECT_NE(refused->runningStatus() & kSockConnecting, 0);
    EXPECT_TRUE(legacyWaitFor([&] { return refused->runningStatus() == (kSockCreated | kSockDisconnected); }));
    // A failed attempt spends the wrapper as a lost connection does. Trying again takes a new
    // KXCoreSocket.
    EXPECT_FALSE(refused->connectToHost(std::string("127.0.0.1"), port, 2.0, nullptr));
}

// ---- the asynchronous socket's time-outs ------------------------------------

class LegacySocketSpy : public KXAsyncSocketDelegate {
public:
    void socketDidConnectToHost(const std::string&, std::uint16_t) override { connected = true; }
    // The nth question gets the nth prepared extension, and the last one repeats. With {0.1, 0.1,
    // 0} the third question reads index min(3, 3) - 1 = 2 and gets 0, as would a fourth. The tag
    // is stored before the index is taken, so the index can't drop below 0.
    double socketShouldTimeoutReadWithTag(long tag, double, std::size_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        questions.push_back(tag);
        return extensions.empty() ? 0 : extensions[std::min(questions.size(), extensions.size()) - 1];
    }
    void socketDidDisconnect(const std::optional<KXSocketError>& e) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The error is stored before the flag is raised. A test that has seen the flag can
        // therefore read the error without taking the mutex.
        error = e;
        disconnected = true;
    }
    std::size_t questionCount() {
        // The delegate queue may be appending to the list while the test asks, hence the lock.
        std::lock_guard<std::mutex> lock(mutex);
        return questions.size();
    }
    std::mutex mutex;
    std::vector<long> questions;
    // To be filled before the socket is created, because the test writes it without the mutex.
    std::vector<double> extensions;
    std::optional<KXSocketError> error;
    std::atomic<bool> connected{false};
    std::atomic<bool> disconnected{false};
};

TEST(LegacyAsyncSocketTest, ReadTimeoutIsExtendedWhileTheDelegateSaysSo) {
    loopback::Listener listener;
    auto delegateQueue = platform::DispatchQueue::create("test.legacy.spy");
    auto socketQueue = platform::DispatchQueue::create("test.legacy.socket");
    auto spy = std::make_shared<LegacySocketSpy>();
    spy->extensions = {0.1, 0.1, 0};  // two extensions, then the time-out
    auto socket = KXAsyncSocket::create(spy, delegateQueue, socketQueue);
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", listener.port(), 2.0, nullptr));
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(legacyWaitFor([&] { return spy->connected.load(); }));
    // Taken after the connection is up, so the measured time covers the read alone.
    const auto started = std::chrono::steady_clock::now();
    // The peer sends nothing, so this read can end just by its time-out. It lasts 0.1 s and two
    // extensions of 0.1 s, about 0.3 s in all.
    socket->readDataWithTimeout(0.1, 42);
    ASSERT_TRUE(legacyWaitFor([&] { return spy->disconnected.load(); }));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(spy->questionCount(), 3u);
    // The limit is slightly under the 0.3 s to allow for rounding in timers and clock readings.
    EXPECT_GE(took, 0.29);
    ASSERT_TRUE(spy->error.has_value());
    // The time-out is reported with the system's errno value, not with a code of the wrapper's
    // own.
    EXPECT_EQ(spy->error->code, ETIMEDOUT);
    EXPECT_TRUE(legacyPeerSeesEnd(peer));
    ::close(peer);
    // A second connect on a spent socket is refused with an error.
    KXSocketError error;
    EXPECT_FALSE(socket->connectToHost("127.0.0.1", listener.port(), 2.0, &error));
    EXPECT_FALSE(error.message.empty());
    socketQueue->stop();
    delegateQueue->stop();
}

// ---- host addresses ---------------------------------------------------------

class LegacyHostAddressTest : public ::testing::Test {
protected:
    // An empty function brings back the system resolver. The one set by answer() captures the
    // fixture, so it must be gone before the fixture is.
    void TearDown() override { setHostAddressResolver({}); }

    // The storage is large enough for either address family and starts zeroed, so port and padding
    // are 0. The conversion's result isn't checked: pass a valid literal, or the address stays 0.
    static sockaddr_storage v4(const char* text) {
        sockaddr_storage s{};
        auto* a = reinterpret_cast<sockaddr_in*>(&s);
        a->sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &a->sin_addr);
        return s;
    }
    static sockaddr_storage v6(const char* text) {
        sockaddr_storage s{};
        auto* a = reinterpret_cast<sockaddr_in6*>(&s);
        a->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, text, &a->sin6_addr);
        return s;
    }
    // No value stands for a failed look-up, an empty list for one that found nothing. The list is
    // copied into the resolver and outlives this call. A further call replaces the answer, but the
    // asked hosts keep adding up.
    void answer(std::optional<std::vector<sockaddr_storage>> addresses) {
        setHostAddressResolver([this, addresses](const std::string& host) {
            asked.push_back(host);
            return addresses;
        });
    }
    std::vector<std::string> asked;
};

TEST_F(LegacyHostAddressTest, ZeroAddressAndEmptyHostsNeedNoLookup) {
    // The prepared answer differs from what is expected below. A look-up would show both in the
    // result and in the list of asked hosts.
    answer(std::vector<sockaddr_storage>{v4("10.0.0.1")});
    EXPECT_EQ(resolveHostAddresses(std::string("0.0.0.0")), std::vector<std::string>{"0.0.0.0"});
    EXPECT_EQ(pickHostAddress(std::string("0.0.0.0")), "0.0.0.0");
    EXPECT_EQ(resolveHostAddresses(std::string("")), std::nullopt);
    EXPECT_EQ(resolveHostAddresses(std::nullopt), std::nullopt);
    EXPECT_EQ(pickHostAddress(std::string("")), std::nullopt);
    EXPECT_TRUE(asked.empty());
}

TEST_F(LegacyHostAddressTest, LiteralAddressesThroughTheSystemResolver) {
    // No answer() comes first, so the real resolver handles these. Literal addresses need no name
    // server.
    EXPECT_EQ(resolveHostAddresses(std::string("127.0.0.1")), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(resolveHostAddresses(std::string("::1")), std::vector<std::string>{"::1"});
    EXPECT_EQ(pickHostAddress(std::string("127.0.0.1")), "127.0.0.1");
}

// Long IPv6 texts (longer than 32 bytes) are converted whole; other
// families are left out; a failed look-up answers nothing.
TEST_F(LegacyHostAddressTest, LongIPv6TextsAndOtherFamilies) {
    // Just the family is set, since an entry of this kind must be skipped before its content is
    // looked at.
    sockaddr_storage unix{};
    unix.ss_family = AF_UNIX;
    // Eight groups of four digits and seven colons make 39 characters. No group is zero, so the
    // text form can't be shortened.
    const char* longText = "1234:5678:9abc:def0:1234:5678:9abc:def0";
    answer(std::vector<sockaddr_storage>{v4("10.1.2.3"), unix, v6(longText), v6("::ffff:10.0.0.1")});
    EXPECT_EQ(resolveHostAddresses(std::string("host.test")),
              (std::vector<std::string>{"10.1.2.3", longText, "::ffff:10.0.0.1"}));
    EXPECT_EQ(asked, std::vector<std::string>{"host.test"});

    answer(std::nullopt);
    EXPECT_EQ(resolveHostAddresses(std::string("missing.test")), std::nullopt);
    EXPECT_EQ(pickHostAddress(std::string("missing.test")), std::nullopt);
    answer(std::vector<sockaddr_storage>{});
    // Resolving keeps "found nothing" apart from "failed" by giving an empty list. Picking has no
    // address in either case and answers nothing for both.
    EXPECT_EQ(resolveHostAddresses(std::string("none.test")), std::vector<std::string>{});
    EXPECT_EQ(pickHostAddress(std::string("none.test")), std::nullopt);
}

TEST_F(LegacyHostAddressTest, PickingIsRandomAmongSeveral) {
    answer(std::vector<sockaddr_storage>{v4("10.0.0.9")});
    EXPECT_EQ(pickHostAddress(std::string("one.test")), "10.0.0.9");
    answer(std::vector<sockaddr_storage>{v4("10.0.0.1"), v4("10.0.0.2"), v6("fe80::2")});
    std::set<std::string> seen;
    // With an even choice among three, the chance that a given address is missed 300 times is
    // (2/3)^300, about 10^-53, so the test won't fail by bad luck. The "-" would turn up in the
    // set if a pick ever came back empty.
    for (int i = 0; i < 300; ++i) seen.insert(pickHostAddress(std::string("three.test")).value_or("-"));
    EXPECT_EQ(seen, (std::set<std::string>{"10.0.0.1", "10.0.0.2", "fe80::2"}));
}

}  // namespace
