// XmppProxy against Prosody, a plain server that never confirms a line, on
// the virtual clock: a line is never shown as not yet sent, also well past
// the 10 s after which a silent service's line is; lines go (told to the
// history as arrived) once Prosody answered the request sent after them, one
// request for the lines of a tick; and the stream's end and the user's
// sign-out wait for that answer, so nothing goes again at the next sign-in.
#include <algorithm>
#include <atomic>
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
        proxy->setSentLineArrivals(&m_arrivals);
    }
    void TearDown() override {
        proxy->setSentLineArrivals(nullptr);
        platform::NotificationCenter::defaultCenter().removeObserver(m_token);
        ProxyFixture::TearDown();
    }

    // Signed in, its follow-up requests sent and answered.
    void signIn() {
        ASSERT_TRUE(loginAndWait("alice", "alicepw")) << m_server->logTail();
        ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
        for (int i = 0; i < 10; ++i) tick();
    }

    bool tasksIdle() {
        auto& lists = proxy->taskLists();
        return lists.presenceCount() == 0 && lists.messageCount() == 0 && lists.stanzaCount() == 0 &&
               lists.vCardCount() == 0;
    }

    kxtest::RealServer* m_server = nullptr;
    proxytest::ArrivalsRecorder m_arrivals;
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
    const int before = received();
    const auto typed = loop().now();
    proxy->sendMessage("p-1", "bob@" + m_server->domain(), "to a plain server", {});
    // The line and the request after it go in one tick; the answer is read
    // before the virtual clock runs on.
    ASSERT_TRUE(tickUntil([&] { return sent() >= base + 2 && received() > before; }, 20))
        << "Prosody did not answer the request after the line";
    while (loop().now() - typed < UnconfirmedLines::kPendingAfter + 5s) {
        tick(false);
        EXPECT_TRUE(proxy->pendingLines().empty())
            << "marked after " << std::chrono::duration_cast<std::chrono::milliseconds>(loop().now() - typed).count()
            << " ms";
        if (HasFailure()) break;
    }
    deliver();
    EXPECT_TRUE(proxy->isLoggedIn());
    EXPECT_FALSE(proxy->unconfirmedLines().confirms());
    EXPECT_FALSE(proxy->unconfirmedLines().contains("p-1"));
    for (const auto& pending : m_announced) EXPECT_TRUE(pending.empty()) << pending.front() << " announced";
}

// Three lines typed at once go in one tick, followed by one request; once
// Prosody answered it they are gone from the lines waiting, told to the
// history as arrived in their order, and nothing is asked again.
TEST_F(ProxyProsody, LinesGoOnceProsodyAnsweredTheRequestSentAfterThem) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    auto client = proxy->client();
    ASSERT_NE(client, nullptr);
    const auto sent = [&] { return client->getStatistics().totalStanzasSent; };
    const int base = sent();
    const std::vector<std::string> ids = {"q-1", "q-2", "q-3"};
    for (const auto& id : ids) proxy->sendMessage(id, "bob@" + m_server->domain(), "line " + id, {});
    const auto& lines = proxy->unconfirmedLines();
    ASSERT_TRUE(tickUntil([&] { return lines.size() == 0; }, 20)) << lines.size() << " lines still wait";
    EXPECT_EQ(m_arrivals.told(), ids);
    EXPECT_EQ(sent(), base + 4) << "three lines and one request";
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(sent(), base + 4) << "answered lines ask nothing more";
}

// A line typed just before the end: the stream's end sends it, asks Prosody
// for the answer and waits for it before it closes, and the user's
// sign-out does the same. The line has arrived when the end is done, and
// the next sign-in sends nothing again.
TEST_F(ProxyProsody, TheStreamsEndAndASignOutWaitForTheAnswerToTheLastLines) {
    for (const bool signOut : {false, true}) {
        SCOPED_TRACE(signOut ? "sign-out" : "the stream's end");
        XmppProxy::resetForTesting();
        proxy->setSentLineArrivals(&m_arrivals);
        ASSERT_NO_FATAL_FAILURE(signIn());
        const std::string id = signOut ? "o-1" : "e-1";
        proxy->sendMessage(id, "bob@" + m_server->domain(), "the last line", {});
        std::atomic<bool> done{false};
        if (signOut) {
            core->setWantsPresence(6);
            onProxy([&] { proxy->signOut(); });
            ASSERT_TRUE(tickUntil([&] { return proxy->state() != ProxyState::Connected; }, 100));
            done = true;
        } else {
            proxy->endStream([&] { done = true; });
            ASSERT_TRUE(tickUntil([&] { return done.load(); }, 100));
        }
        deliver();
        EXPECT_EQ(events->events().back(), "disconnected:7");
        const auto told = m_arrivals.told();
        EXPECT_NE(std::find(told.begin(), told.end(), id), told.end()) << "the line was not answered before the end";
        EXPECT_FALSE(proxy->unconfirmedLines().contains(id));

        core->setWantsPresence(1);
        auto before = proxy->client();
        ASSERT_TRUE(loginAndWait("alice", "alicepw"));
        ASSERT_NE(proxy->client(), before);
        for (int i = 0; i < 5; ++i) tick();
        EXPECT_EQ(proxy->client()->getStatistics().messageStanzasSent, 0) << "a line went again";
    }
}

}  // namespace
