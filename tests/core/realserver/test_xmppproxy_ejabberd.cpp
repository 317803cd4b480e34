// XmppProxy against ejabberd: a login driven by the heartbeat, two keep-alive
// pings on the virtual clock that the server answers, and a clean logout; a
// line typed just before the stream's end is answered before the stream
// closes, so it has arrived when the end is done.
#include <atomic>

#include "tests/core/proxytestsupport.h"
#include "tests/support/realserver.h"

namespace {

using namespace std::chrono_literals;

class ProxyEjabberd : public proxytest::ProxyFixture {
protected:
    bool useVirtualClock() const override { return true; }

    void SetUp() override {
        // The proxy's fixture first: its tear-down runs even when the
        // server did not start and this set-up stops early.
        ProxyFixture::SetUp();
        m_server = kxtest::RealServer::shared(kxtest::RealServer::Kind::Ejabberd);
        ASSERT_NE(m_server, nullptr) << "ejabberd did not start";
        GlobalConfig::instance().setLoginServer(m_server->host());
        GlobalConfig::instance().setPort(m_server->c2sPort());
    }

    bool tasksIdle() {
        auto& lists = proxy->taskLists();
        return lists.presenceCount() == 0 && lists.messageCount() == 0 && lists.stanzaCount() == 0 &&
               lists.vCardCount() == 0;
    }

    kxtest::RealServer* m_server = nullptr;
};

TEST_F(ProxyEjabberd, LogsInKeepsTheStreamAliveWithPingsAndLogsOutCleanly) {
    ASSERT_TRUE(loginAndWait("alice", "alicepw")) << m_server->logTail();
    tick();  // the first tick after the login starts the ping interval
    const auto start = loop().now();
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    for (int i = 0; i < 10; ++i) tick();
    deliver();
    EXPECT_EQ(events->count("LoginResult:0"), 1u);

    auto client = proxy->client();
    ASSERT_NE(client, nullptr);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        while (loop().now() - start < round * XmppProxy::kPingInterval + (round - 1) * 50ms) tick(false);
        const auto sent = client->getStatistics().totalStanzasSent;
        const auto received = client->getStatistics().totalStanzasReceived;
        tick(false);
        EXPECT_EQ(client->getStatistics().totalStanzasSent, sent + 1) << "the ping";
        // The server's answer arrives through the read hop.
        EXPECT_TRUE(tickUntil([&] { return client->getStatistics().totalStanzasReceived > received; }, 50));
        EXPECT_TRUE(proxy->isLoggedIn());
    }

    events->clear();
    onProxy([&] { proxy->logout(); });
    deliver();
    EXPECT_EQ(events->events(), (std::vector<std::string>{"disconnected:7"}));
    EXPECT_EQ(proxy->state(), ProxyState::Disconnected);
    EXPECT_EQ(client->connectionState(), 0);
}

TEST_F(ProxyEjabberd, TheStreamsEndWaitsForTheAnswerToALineTypedJustBefore) {
    proxytest::ArrivalsRecorder arrivals;
    proxy->setSentLineArrivals(&arrivals);
    struct Scope {
        std::shared_ptr<XmppProxy> proxy;
        ~Scope() { proxy->setSentLineArrivals(nullptr); }
    } scope{proxy};
    ASSERT_TRUE(loginAndWait("alice", "alicepw")) << m_server->logTail();
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    proxy->sendMessage("e-1", "bob@" + m_server->domain(), "the last line", {});
    std::atomic<bool> done{false};
    proxy->endStream([&] { done = true; });
    ASSERT_TRUE(tickUntil([&] { return done.load(); }, 100));
    deliver();
    EXPECT_EQ(events->events().back(), "disconnected:7");
    EXPECT_EQ(arrivals.told(), (std::vector<std::string>{"e-1"}));
    EXPECT_EQ(proxy->unconfirmedLines().size(), 0u);
}

}  // namespace
