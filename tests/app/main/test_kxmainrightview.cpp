// The right pane's statuses: what each transition shows, what the pane
// remembers of each side, and the delayed redraw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "app/main/kxmainrightview.h"
#include "platform/testmainloop.h"
#include "tests/app/main/kxmainwindowtestsupport.h"

namespace {

struct KXRightPaneCase {
    const char* name;
    std::vector<int> statuses;
    // What the last status showed (empty: nothing new), and the status read.
    std::vector<std::string> lastShown;
    int statusType;
};

}  // namespace

TEST(KXMainRightView, StatusesShowTheRememberedContentOfEachSide) {
    const std::string noSession = "placeholder:" + kxText("no selected session");
    const std::string noContact = "placeholder:" + kxText("no selected contact");
    const KXRightPaneCase cases[] = {
        {"sessions side before any chat", {1}, {noSession}, 1},
        {"contacts side before any card", {2}, {noContact}, 2},
        {"chat", {3}, {"chat"}, 3},
        {"back to the sessions side shows the chat", {3, 2, 1}, {"chat"}, 1},
        {"card, sessions, contacts: the card again", {4, 1, 2}, {"card"}, 2},
        {"status 5 is the card", {5, 1, 2}, {"card"}, 2},
        {"member list remembered", {6, 1, 2}, {"members"}, 2},
        {"application card remembered", {7, 1, 2}, {"app"}, 2},
        {"the member list replaces the card's memory", {4, 6, 1, 2}, {"members"}, 2},
        {"same status again shows nothing", {4, 4}, {}, 4},
        {"unknown status changes no view", {3, 9}, {}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::TestMainLoop loop;
        platform::TestMainLoop::Scope scope(loop);
        KXFakeRightPane pane;
        KXMainRightView view(&pane);
        for (std::size_t i = 0; i + 1 < c.statuses.size(); ++i) view.setStatus(c.statuses[i]);
        pane.log.clear();
        view.setStatus(c.statuses.back());
        EXPECT_EQ(pane.log, c.lastShown);
        EXPECT_EQ(view.statusType(), c.statusType);
    }
}

TEST(KXMainRightView, RedrawFollowsAChangeAfterTwoTenthsOfASecondOnly) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    KXFakeRightPane pane;
    KXMainRightView view(&pane);
    view.setStatus(3);
    loop.advance(std::chrono::milliseconds(199));
    EXPECT_EQ(pane.redraws, 0);
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(pane.redraws, 1);
    // The same status again schedules nothing; an unknown one still redraws.
    view.setStatus(3);
    loop.advance(std::chrono::seconds(1));
    EXPECT_EQ(pane.redraws, 1);
    view.setStatus(42);
    loop.advance(std::chrono::seconds(1));
    EXPECT_EQ(pane.redraws, 2);
    // A placeholder asked for directly is not redrawn later.
    view.onShowBackView(1, true);
    loop.advance(std::chrono::seconds(1));
    EXPECT_EQ(pane.redraws, 2);
}

TEST(KXMainRightView, APaneGoneBeforeItsRedrawIsNotTouched) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    KXFakeRightPane pane;
    {
        KXMainRightView view(&pane);
        view.setStatus(6);
    }
    loop.advance(std::chrono::seconds(1));
    EXPECT_EQ(pane.redraws, 0);
}

TEST(KXMainRightView, PlaceholdersForgetTheirSide) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    KXFakeRightPane pane;
    KXMainRightView view(&pane);
    view.setStatus(3);
    view.setStatus(6);
    // Without rebuild only the text changes; the member list stays in view.
    pane.log.clear();
    view.onShowBackView(2, false);
    EXPECT_EQ(pane.log, std::vector<std::string>{"text:" + kxText("no selected contact")});
    EXPECT_EQ(view.statusType(), 2);
    EXPECT_FALSE(view.isShowContatctView() || view.isShowMemberView() || view.isShowAppInfoView());
    EXPECT_TRUE(view.isShowChatView());
    // So the next visit to the contacts side shows the placeholder.
    view.setStatus(1);
    pane.log.clear();
    view.setStatus(2);
    EXPECT_EQ(pane.log, std::vector<std::string>{"placeholder:" + kxText("no selected contact")});
    // The sessions placeholder forgets the chat.
    view.onShowBackView(1, true);
    EXPECT_FALSE(view.isShowChatView());
    EXPECT_EQ(view.statusType(), 1);
    view.setStatus(2);
    pane.log.clear();
    view.setStatus(1);
    EXPECT_EQ(pane.log, std::vector<std::string>{"placeholder:" + kxText("no selected session")});
}
