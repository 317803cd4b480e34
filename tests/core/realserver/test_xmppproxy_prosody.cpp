// XmppProxy against Prosody, a plain server that never confirms a line, on
// the virtual clock: a line the server says nothing after brings the
// keep-alive's ping 5 s later, Prosody answers it, and the line is never
// shown as not yet sent, also well past the 10 s after which a silent
// service's line is.
#include <memory>
#include <string>
#include <vector>

#include "core/bridge/bridgenotices.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "tests/core/proxytestsupport.h"
#include "tests/support/realserver.h"

namespace {

using namespace std::chrono_literals;

class ProxyProsody : public proxytest::ProxyFixture {
protected:
    bool useVirtualClock() const override { return true; }

    void SetUp() override {
        // The proxy's fixture first: its tear-down runs even when the
        // server did not start and this set-up stops early.
        ProxyFixture::SetUp();
        // Prosody offers the core no SASL mechanism it takes: the legacy
        // login with the plain password.
        kxtest::RealServer::Options options;
        options.legacyAuth = true;
        m_server = kxtest::RealServer::shared(kxtest::RealServer::Kind::Prosody, options);
        ASSERT_NE(m_server, nullptr) << "Prosody did not start";
        GlobalConfig::instance().setLoginServer(m_server->host());
        GlobalConfig::instance().setPort(m_server->c2sPort());
        m_token = platform::observe<KXUnconfirmedLinesDidChange>(
            platform::NotificationCenter::defaultCenter(),
            [this](const KXUnconfirmedLinesDidChange& notice) { m_announced.push_back(notice.pending); });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(m_token);
        ProxyFixture::TearDown();
    }

    bool tasksIdle() {
        auto& lists = proxy->taskLists();
        return lists.presenceCount() == 0 && lists.messageCount() == 0 && lists.stanzaCount() == 0 &&
               lists.vCardCount() == 0;
    }

    kxtest::RealServer* m_server = nullptr;
    platform::NotificationCenter::ObserverToken m_token = 0;
    std::vector<std::vector<std::string>> m_announced;
};

TEST_F(ProxyProsody, ALineToAPlainServerIsNeverShownAsNotYetSent) {
    ASSERT_TRUE(loginAndWait("alice", "alicepw")) << m_server->logTail();
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    for (int i = 0; i < 10; ++i) tick();
    auto client = proxy->client();
    ASSERT_NE(client, nullptr);
    const auto sent = [&] { return client->getStatistics().totalStanzasSent; };
    const auto received = [&] { return client->getStatistics().totalStanzasReceived; };

    const int base = sent();
    const auto typed = loop().now();
    proxy->sendMessage("p-1", "bob@" + m_server->domain(), "to a plain server", {});
    ASSERT_TRUE(tickUntil([&] { return sent() > base; }, 5));
    bool pinged = false;
    while (loop().now() - typed < UnconfirmedLines::kPendingAfter + 5s) {
        const int before = received();
        tick(false);
        if (!pinged && sent() > base + 1) {
            pinged = true;
            // The answer is read before the virtual clock runs on.
            ASSERT_TRUE(tickUntil([&] { return received() > before; })) << "Prosody did not answer the ping";
        }
        EXPECT_TRUE(proxy->pendingLines().empty())
            << "marked after " << std::chrono::duration_cast<std::chrono::milliseconds>(loop().now() - typed).count()
            << " ms";
        if (HasFailure()) break;
    }
    deliver();
    EXPECT_TRUE(proxy->isLoggedIn());
    EXPECT_FALSE(proxy->unconfirmedLines().confirms());
    for (const auto& pending : m_announced) EXPECT_TRUE(pending.empty()) << pending.front() << " announced";
    std::cout << (pinged ? "pinged" : "not pinged: Prosody spoke after the line") << std::endl;
}

}  // namespace
