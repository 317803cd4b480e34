// XmppProxy's operations that nothing in the client calls, without a server:
// the two network probes on a virtual clock with a fed reachability check,
// the worker thread pair, signing in again and dropping the connection.
#include <deque>
#include <thread>

#include "core/utility/kxnetworkreachability.h"
#include "platform/reachability.h"
#include "tests/core/proxytestsupport.h"

namespace {

using proxytest::ProxyFixture;
using proxytest::RefusingPort;
using namespace std::chrono_literals;

// The proxy on the test loop's virtual clock, its probes fed flags the test
// lines up (each check takes the next; a check nobody lined up fails).
class XmppProxyDormant : public ProxyFixture {
protected:
    bool useVirtualClock() const override { return true; }

    void SetUp() override {
        ProxyFixture::SetUp();
        installFeed();
    }
    void TearDown() override {
        XmppProxy::setReachabilityFlagsSource(nullptr);
        ProxyFixture::TearDown();
    }

    // The proxy as after construction (which restores the platform's check),
    // still fed by the test.
    void resetProxy() {
        XmppProxy::resetForTesting();
        installFeed();
        m_asked.clear();
    }
    void installFeed() {
        XmppProxy::setReachabilityFlagsSource([this](const std::string& host) -> std::uint32_t {
            m_asked.push_back(host);
            if (m_flags.empty()) {
                ADD_FAILURE() << "a check nobody expected";
                return 0;
            }
            const std::uint32_t flags = m_flags.front();
            m_flags.pop_front();
            return flags;
        });
    }

    // The next checks answer these flags.
    void feed(std::initializer_list<std::uint32_t> flags) { m_flags.insert(m_flags.end(), flags); }
    std::size_t checks() const { return m_asked.size(); }
    void wait(std::chrono::milliseconds by) { loop().advance(by); }

    // Destroys the singleton (and so its proxy) and makes the next one.
    void replaceProxy() {
        XmppProxy::destroyInstance();
        proxy.reset();
        proxy = XmppProxy::instance();
        proxy->setReadTimeout(kProxyTestReadTimeoutUs);
    }

    std::deque<std::uint32_t> m_flags;
    std::vector<std::string> m_asked;
};

// Both probes: the first call only starts the time, whenever it comes; then
// one check per five seconds at most, however often they are called.
TEST_F(XmppProxyDormant, AProbeChecksAtMostOncePerFiveSecondsFromItsFirstCall) {
    const struct {
        const char* name;
        bool (XmppProxy::*probe)();
        bool betweenChecks;
    } probes[] = {
        {"probeNetwork", &XmppProxy::probeNetwork, false},
        {"probeNetworkTolerant", &XmppProxy::probeNetworkTolerant, true},
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(p.name);
        resetProxy();
        const auto call = [&] { return ((*proxy).*p.probe)(); };
        wait(60s);  // long after the proxy was made: the time starts at the call
        EXPECT_EQ(call(), p.betweenChecks);
        wait(4999ms);
        EXPECT_EQ(call(), p.betweenChecks);
        EXPECT_EQ(checks(), 0u) << "a check within the first five seconds";
        wait(1ms);
        feed({platform::Reachability::kFlagReachable});
        EXPECT_TRUE(call());
        ASSERT_EQ(checks(), 1u);
        // The calls between checks move nothing: the next is five seconds
        // after the last check.
        for (int i = 0; i < 4; ++i) {
            wait(1249ms);
            EXPECT_EQ(call(), p.betweenChecks);
        }
        EXPECT_EQ(checks(), 1u);
        wait(4ms);
        feed({platform::Reachability::kFlagReachable});
        EXPECT_TRUE(call());
        EXPECT_EQ(checks(), 2u);
        EXPECT_EQ(m_asked, std::vector<std::string>(2, KXNetworkReachability::defaultHost()));
    }
    EXPECT_EQ(XmppProxy::probeHost(), KXNetworkReachability::defaultHost());
}

TEST_F(XmppProxyDormant, EachProbeKeepsItsOwnTime) {
    proxy->probeNetwork();  // t = 0
    wait(3s);
    EXPECT_TRUE(proxy->probeNetworkTolerant());  // t = 3: its own first call
    wait(2s);
    feed({2});
    EXPECT_TRUE(proxy->probeNetwork());  // t = 5: the first probe's check
    EXPECT_TRUE(proxy->probeNetworkTolerant());
    EXPECT_EQ(checks(), 1u);
    wait(3s);
    feed({0});
    EXPECT_FALSE(proxy->probeNetwork());  // t = 8: between its checks
    EXPECT_TRUE(proxy->probeNetworkTolerant()) << "the first unreachable check is forgiven";
    EXPECT_EQ(checks(), 2u);
    EXPECT_EQ(XmppProxy::probeFailures(), 1);
}

TEST_F(XmppProxyDormant, OnlyFlagsOfExactlyReachableCountAsReachable) {
    const struct {
        std::uint32_t flags;
        bool reachable;
    } rows[] = {
        {0, false}, {2, true}, {2 | 4, false}, {1 | 2, false}, {4, false}, {2 | 0x10000, false}, {0xffffffffu, false},
    };
    proxy->probeNetwork();
    proxy->probeNetworkTolerant();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        wait(5s);
        feed({row.flags, row.flags});
        EXPECT_EQ(proxy->probeNetwork(), row.reachable);
        // The tolerant probe: reachable clears the count, anything else adds one.
        const int before = XmppProxy::probeFailures();
        EXPECT_TRUE(proxy->probeNetworkTolerant());
        EXPECT_EQ(XmppProxy::probeFailures(), row.reachable ? 0 : before + 1);
        if (XmppProxy::probeFailures() == XmppProxy::kProbeFailuresTolerated) {
            // Room for the next row's failure: one reachable check.
            wait(5s);
            feed({2});
            EXPECT_TRUE(proxy->probeNetworkTolerant());
        }
    }
}

TEST_F(XmppProxyDormant, TheTolerantProbeForgivesThreeUnreachableChecksAndFailsFromTheFourth) {
    const struct {
        std::uint32_t flags;
        bool answer;
        int failures;
    } steps[] = {
        {0, true, 1}, {0, true, 2}, {0, true, 3}, {0, false, 3}, {2 | 4, false, 3},
        {2, true, 0}, {0, true, 1}, {4, true, 2}, {0, true, 3},  {0, false, 3},
    };
    EXPECT_TRUE(proxy->probeNetworkTolerant());
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE("check " + std::to_string(++n));
        wait(5s);
        feed({step.flags});
        EXPECT_EQ(proxy->probeNetworkTolerant(), step.answer);
        EXPECT_EQ(XmppProxy::probeFailures(), step.failures);
        // Between checks the answer is true, whatever the count.
        wait(1s);
        EXPECT_TRUE(proxy->probeNetworkTolerant());
    }
    EXPECT_TRUE(m_flags.empty());

    // The next case starts as after construction: count and times cleared.
    resetProxy();
    EXPECT_EQ(XmppProxy::probeFailures(), 0);
    EXPECT_TRUE(proxy->probeNetworkTolerant());
    EXPECT_FALSE(proxy->probeNetwork());
    EXPECT_EQ(checks(), 0u) << "a first call after the reset checked";
}

// The failure count belongs to the process: a new login, a check of the
// other probe and a new proxy leave it as it was.
TEST_F(XmppProxyDormant, TheFailureCountIsOneForTheProcess) {
    RefusingPort refusing;
    GlobalConfig::instance().setPort(refusing.port());
    EXPECT_TRUE(proxy->probeNetworkTolerant());
    for (int i = 0; i < 3; ++i) {
        wait(5s);
        feed({0});
        EXPECT_TRUE(proxy->probeNetworkTolerant());
    }
    ASSERT_EQ(XmppProxy::probeFailures(), 3);
    ASSERT_FALSE(login("alice", "secret"));
    proxy->probeNetwork();
    wait(5s);
    feed({2});
    EXPECT_TRUE(proxy->probeNetwork());
    EXPECT_EQ(XmppProxy::probeFailures(), 3) << "the other probe's check touched the count";

    replaceProxy();
    EXPECT_TRUE(proxy->probeNetworkTolerant()) << "a new proxy's first call checks nothing";
    wait(5s);
    feed({0});
    EXPECT_FALSE(proxy->probeNetworkTolerant());
    EXPECT_EQ(XmppProxy::probeFailures(), 3);
}

TEST_F(XmppProxyDormant, TheWorkerThreadStartsAndIsJoinedWhateverTheOrderOfCalls) {
    EXPECT_FALSE(proxy->holdsWorkerThread());
    EXPECT_FALSE(proxy->workerStopRequested());

    proxy->stopWorkerThread();  // without a start
    EXPECT_TRUE(proxy->workerStopRequested());
    EXPECT_FALSE(proxy->holdsWorkerThread());

    proxy->startWorkerThread();
    EXPECT_FALSE(proxy->workerStopRequested()) << "a start clears the stop flag";
    EXPECT_TRUE(proxy->holdsWorkerThread());
    proxy->startWorkerThread();  // while one is held
    EXPECT_TRUE(proxy->holdsWorkerThread());

    proxy->stopWorkerThread();
    EXPECT_TRUE(proxy->workerStopRequested());
    EXPECT_FALSE(proxy->holdsWorkerThread()) << "not joined";
    proxy->stopWorkerThread();
    EXPECT_FALSE(proxy->holdsWorkerThread());

    // From several threads at once (a race check for the sanitizers).
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if ((i + t) % 2)
                    proxy->startWorkerThread();
                else
                    proxy->stopWorkerThread();
                (void)proxy->holdsWorkerThread();
            }
        });
    for (auto& thread : threads) thread.join();
    proxy->stopWorkerThread();
    EXPECT_FALSE(proxy->holdsWorkerThread());

    // A reset joins the thread and clears the flag.
    proxy->startWorkerThread();
    proxy->stopWorkerThread();
    proxy->startWorkerThread();
    XmppProxy::resetForTesting();
    EXPECT_FALSE(proxy->holdsWorkerThread());
    EXPECT_FALSE(proxy->workerStopRequested());

    // A proxy destroyed while it holds the thread joins it.
    proxy->startWorkerThread();
    replaceProxy();
    EXPECT_FALSE(proxy->holdsWorkerThread());
    EXPECT_FALSE(proxy->workerStopRequested());
}

// Signing in again: nothing while the last login was the user's own and its
// stream is down; otherwise a reconnection attempt with the stored account.
TEST_F(XmppProxyDormant, ReloginSignsInAgainUnlessTheUsersOwnLoginIsDown) {
    const struct {
        bool userStarted;
        bool streamUp;
        bool signsIn;
    } rows[] = {{true, false, false}, {true, true, true}, {false, false, true}, {false, true, true}};
    RefusingPort refusing;
    GlobalConfig::instance().setPort(refusing.port());
    core->setWantsPresence(2);  // the completed login below queues no presence
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("started by the user ") + (row.userStarted ? "yes" : "no") + ", stream " +
                     (row.streamUp ? "up" : "down"));
        XmppProxy::resetForTesting();
        bool started = true;
        onProxy([&] { started = proxy->login("alice", "secret", 4, row.userStarted); });
        ASSERT_FALSE(started);
        if (row.streamUp) onProxy([&] { proxy->onConnect(); });
        ASSERT_EQ(proxy->streamUp(), row.streamUp);
        deliver();
        events->clear();
        const auto first = proxy->client();

        onProxy([&] { proxy->relogin(); });
        deliver();
        if (!row.signsIn) {
            EXPECT_TRUE(events->events().empty());
            EXPECT_EQ(proxy->client(), first);
            EXPECT_EQ(proxy->reconnectCount(), 0);
            continue;
        }
        // The connect is refused: the attempt is told, then its failure.
        EXPECT_EQ(events->events(), (std::vector<std::string>{"startReconnect", "disconnected:1"}));
        ASSERT_NE(proxy->client(), nullptr);
        EXPECT_NE(proxy->client(), first);
        EXPECT_EQ(proxy->client()->username(), "alice");
        EXPECT_EQ(proxy->presence(), 4);
        EXPECT_EQ(proxy->reconnectCount(), 1);
        // That login was not the user's: the next relogin signs in again.
        events->clear();
        onProxy([&] { proxy->relogin(); });
        deliver();
        EXPECT_EQ(events->events(), (std::vector<std::string>{"startReconnect", "disconnected:1"}));
        EXPECT_EQ(proxy->reconnectCount(), 2);
    }
}

TEST_F(XmppProxyDormant, DroppingAConnectionThatIsDownOrMissingReportsNothing) {
    onProxy([&] { proxy->dropConnection(); });
    deliver();
    EXPECT_TRUE(events->events().empty());
    EXPECT_EQ(proxy->state(), ProxyState::Idle);

    RefusingPort refusing;
    GlobalConfig::instance().setPort(refusing.port());
    ASSERT_FALSE(login("alice", "secret"));
    const auto client = proxy->client();
    events->clear();
    onProxy([&] { proxy->dropConnection(); });
    deliver();
    EXPECT_TRUE(events->events().empty());
    EXPECT_EQ(proxy->state(), ProxyState::Disconnected);
    EXPECT_EQ(proxy->client(), client);
}

}  // namespace
