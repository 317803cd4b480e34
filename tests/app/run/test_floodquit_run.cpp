// SIGTERM right after a flood, in the real kx (the demo organisation,
// zhangsan signed in), as a session manager sends it: after 100,000
// presences of the roster's colleagues; after a line in a discussion of 5,002
// members, its member tab shown; after 3,000 lines of a colleague, each
// announced by a banner (the settings window in front). Each time kx ends
// about as quickly as after an ordinary sign-in of the same run, and, started
// again, holds every line it had received. Before, it handled every presence
// read before its stream could end (0.1 to 0.4 s more than the ordinary quit)
// and went on delivering the banners of lines already stored before its way
// out (0.9 to 1.1 s more after 3,000 lines, 0.3 to 1.2 s after 1,005): a
// step that outlasts the ordinary quit by half a second fails.
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <string>

#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxrunhostile.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;

class FloodQuitRunTest : public kxruntest::KXRunHostileTest {
protected:
    // A quit a person waits for: 0.2 to 0.3 s after an ordinary sign-in
    // here, on two loaded cores up to twice that. After a flood it may take
    // a little longer than the ordinary quit of the same run, never as long
    // as handling the flood's rest did.
    static constexpr auto kQuitBound = 2000ms;
    static constexpr auto kFloodMargin = 500ms;
    static constexpr int kBannerLines = 3000;
    static constexpr int kMembers = 5002;
    static constexpr const char* kDiscussion = "flood-discussion-1";
    // The session list's rows.
    static constexpr int kRowHeight = 62;

    void prepareDesktop() override { startNotificationServer(); }

    void seedService() override {
        // zhangsan and 5,001 others, who need no accounts.
        Json members = Json::array();
        members.push("zhangsan");
        for (int i = 1; i < kMembers; ++i) members.push("member" + std::to_string(i));
        controlOk(Json::object()
                      .set("cmd", "discussion_set")
                      .set("id", kDiscussion)
                      .set("topic", "Everyone")
                      .set("members", members));
    }

    // SIGTERM now; how long kx took to end (it is stopped when it has not
    // ended within the bound), then kx started again.
    std::chrono::milliseconds quitAfter(const std::string& what) {
        const auto sent = std::chrono::steady_clock::now();
        ::kill(kxPid(), SIGTERM);
        const auto status = waitForKxEnd(kQuitBound);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        EXPECT_TRUE(status) << "kx still ran " << took.count() << " ms after SIGTERM after " << what;
        if (status) {
            EXPECT_EQ(kxtest::PeerProcess::exitCode(*status), 0) << "kx did not end cleanly after " << what;
        }
        std::cout << "after " << what << ": kx ended " << took.count() << " ms after SIGTERM" << std::endl;
        waitFor([&] { return fullJid().empty(); }, 10s);
        startKx();
        EXPECT_FALSE(mainWindow().empty()) << "kx did not start again after " << what;
        return took;
    }
};

TEST_F(FloodQuitRunTest, SigtermEndsKxAsQuicklyRightAfterFloodsOfPresencesMembersOrBanners) {
    const auto ordinary = quitAfter("an ordinary sign-in");
    ASSERT_FALSE(mainWindow().empty());
    const auto expectQuick = [&](const std::string& what) {
        const auto took = quitAfter(what);
        EXPECT_LT(took, ordinary + kFloodMargin)
            << "after " << what << ", against " << ordinary.count() << " ms after an ordinary sign-in";
        ASSERT_FALSE(mainWindow().empty());
    };

    pushPresences(100000);
    ASSERT_NO_FATAL_FAILURE(expectQuick("100,000 presences"));

    const std::string seq = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    pushBytes("<message type='discussion' from='" + jidOf("member1") + "/pc' to='" + fullJid() +
              "' fromnick='Member 1' seq_id='" + seq + "'><guid>" + kDiscussion +
              "</guid><body>to everyone</body></message>");
    const auto storedInDiscussion = [&] {
        for (const auto& row : storedHistory(HistoryKind::Discussion))
            if (row.msgid == seq) return true;
        return false;
    };
    ASSERT_TRUE(waitFor(storedInDiscussion, 30s)) << "the discussion's line was not stored";
    // Its session, the list's only row, and its member tab.
    activateMainWindow();
    ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth / 2, kMenuBarHeight + kTitleBarHeight + kRowHeight / 2));
    ASSERT_TRUE(clickControl("Members", "page tab")) << describeControls(shownControls());
    ASSERT_NO_FATAL_FAILURE(expectQuick("a line in a discussion of " + std::to_string(kMembers) + " members"));

    const std::size_t windows = kxWindows().size();
    ASSERT_TRUE(clickControl("Settings", "push button"));
    ASSERT_TRUE(waitFor([&] { return kxWindows().size() > windows; }, 10s));
    ASSERT_TRUE(activateWindow(otherWindows().front().id));
    std::string lines;
    for (int i = 0; i < kBannerLines; ++i)
        lines += "<message type='chat' from='" + jidOf("lisi") + "/pc' to='" + fullJid() + "' seq_id='" +
                 QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "'><body>line " +
                 std::to_string(i) + " of the flood</body></message>";
    pushBytes(lines);
    ASSERT_TRUE(waitFor([&] { return storedLines("lisi") >= std::size_t(kBannerLines); }, 60s))
        << storedLines("lisi") << " lines stored";
    ASSERT_NO_FATAL_FAILURE(expectQuick(std::to_string(kBannerLines) + " lines, each with a banner"));
    EXPECT_EQ(storedLines("lisi"), std::size_t(kBannerLines)) << "lines were lost";
}

}  // namespace
