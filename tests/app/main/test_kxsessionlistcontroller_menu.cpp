// The session list's right-click menu: its items by kind and presence, the
// leave items following the connection, the confirmations, the owner's
// refusal, and every action landing on the session that was clicked however
// the rows moved meanwhile.
#include <QSignalSpy>

#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/main/kxmainnotices.h"
#include "app/shell/kxappdelegate.h"
#include "core/model/groupnode.h"
#include "platform/notice.h"
#include "tests/app/main/test_kxsessionlisttestsupport.h"
#include "tests/app/shell/kxlogintestsupport.h"

namespace {

using kxsessiontest::message;
using kxsessiontest::SessionListTest;
using Action = KXSessionMenuItem::Action;

class SessionMenuTest : public SessionListTest {
protected:
    // Rows, top first: d1 (discussion), g1 (group), a#corp.
    void SetUp() override {
        SessionListTest::SetUp();
        controller->addMessageToArray(message("a#corp", 0, "1"));
        controller->addMessageToArray(message("g1", 2, "2"));
        controller->addMessageToArray(message("d1", 1, "3"));
    }
    std::vector<Action> actions(const KXSessionMenu* menu) {
        std::vector<Action> result;
        for (const auto& item : menu->items) result.push_back(item.action);
        return result;
    }
};

TEST_F(SessionMenuTest, ItemsByKindAndPresence) {
    struct Case {
        const char* name;
        std::string jid;
        std::uint64_t kind;
        std::vector<Action> actions;
        bool leaveEnabled;
    };
    const std::vector<Case> cases = {
        {"one-to-one: remove only", "a#corp", 1, {Action::RemoveSession, Action::Separator}, true},
        {"discussion online", "d1", 1, {Action::RemoveSession, Action::Separator, Action::QuitDiscuss}, true},
        {"group busy", "g1", 4, {Action::RemoveSession, Action::Separator, Action::QuitGroup}, true},
        {"group offline", "g1", 6, {Action::RemoveSession, Action::Separator, Action::QuitGroup}, false},
        {"discussion invisible", "d1", 255, {Action::RemoveSession, Action::Separator, Action::QuitDiscuss}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        currentkind = c.kind;
        const KXSessionMenu* menu = controller->onRightMouseUp(controller->indexWithJID(c.jid));
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->jid, c.jid);
        EXPECT_EQ(actions(menu), c.actions);
        EXPECT_EQ(menu->items[0].title, kxText("removeSession"));
        EXPECT_TRUE(menu->items[0].enabled);
        if (menu->items.size() == 3) {
            EXPECT_EQ(menu->items[2].tag, 100);
            EXPECT_EQ(menu->items[2].enabled, c.leaveEnabled);
        }
    }
    // Outside the rows: no menu, the previous one kept.
    EXPECT_EQ(controller->onRightMouseUp(-1), nullptr);
    EXPECT_EQ(controller->onRightMouseUp(3), nullptr);
    ASSERT_TRUE(controller->sessionMenu());
    EXPECT_EQ(controller->sessionMenu()->jid, "d1");
}

TEST_F(SessionMenuTest, LeaveItemsFollowDisconnectionAndReconnection) {
    auto& centre = platform::NotificationCenter::defaultCenter();
    platform::post(centre, KXDidDisconnect{});  // no menu yet: nothing to change
    ASSERT_TRUE(controller->onRightMouseUp(controller->indexWithJID("g1")));
    QSignalSpy changed(controller.get(), &KXSessionListController::sessionMenuChanged);
    platform::post(centre, KXDidDisconnect{});
    EXPECT_FALSE(controller->sessionMenu()->items[2].enabled);
    EXPECT_TRUE(controller->sessionMenu()->items[0].enabled);
    platform::post(centre, KXReconnectDidSucceed{});
    EXPECT_TRUE(controller->sessionMenu()->items[2].enabled);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(SessionMenuTest, RemoveActsOnTheClickedSessionAfterRowsMoved) {
    ASSERT_TRUE(controller->onRightMouseUp(2));  // a#corp
    // A message raises a#corp to the top before the action runs; then
    // another raises d1 above it.
    controller->addMessageToArray(message("a#corp", 0, "4"));
    controller->addMessageToArray(message("d1", 1, "5"));
    ASSERT_EQ(rows(), (std::vector<std::string>{"d1", "a#corp", "g1"}));

    controller->removeSession();
    EXPECT_EQ(rows(), (std::vector<std::string>{"d1", "g1"}));
    EXPECT_EQ(stored().count("a#corp"), 0u);
    // The row that took its place is opened.
    EXPECT_EQ(delegate.selections.back(), "g1");
    EXPECT_EQ(unread("g1"), 0u);
}

TEST_F(SessionMenuTest, ActionsOnASessionAlreadyGoneDoNothing) {
    ASSERT_TRUE(controller->onRightMouseUp(controller->indexWithJID("d1")));
    controller->removeSessionWithJID("d1");
    const auto before = rows();
    controller->removeSession();
    controller->quitDiscuss();
    loop.runPending();
    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(alerts.sheets.empty());
    EXPECT_TRUE(core->leaves().empty());

    // The last row clicked and removed: past the end is never read.
    ASSERT_TRUE(controller->onRightMouseUp(controller->rowCount() - 1));
    controller->removeSessionWithJID(controller->sessionMenu()->jid);
    controller->removeSession();
    EXPECT_EQ(controller->rowCount(), 1);
}

TEST_F(SessionMenuTest, LeavingADiscussionConfirmsAndSendsTheClickedOneThoughRowsMoved) {
    ASSERT_TRUE(controller->onRightMouseUp(controller->indexWithJID("d1")));
    controller->quitDiscuss();
    EXPECT_TRUE(alerts.sheets.empty());  // shown on the next turn
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 1u);
    EXPECT_EQ(alerts.sheets[0].message, kxText("system Message"));
    EXPECT_EQ(alerts.sheets[0].text, kxText("Are you sure Quit Discuss"));
    EXPECT_EQ(alerts.sheets[0].right, kxText("OK"));
    EXPECT_EQ(alerts.sheets[0].left, kxText("Cancel"));

    // While the sheet is up, messages reorder the list.
    controller->addMessageToArray(message("g1", 2, "x"));
    controller->addMessageToArray(message("a#corp", 0, "y"));
    alerts.answer(1);
    EXPECT_EQ(core->leaves(), (std::vector<std::string>{"quitDiscussion d1"}));
    // The row stays until the core reports the quit.
    EXPECT_NE(controller->indexWithJID("d1"), -1);

    controller->quitDiscuss();
    loop.runPending();
    alerts.answer(0);
    EXPECT_EQ(core->leaves().size(), 1u);
}

TEST_F(SessionMenuTest, LeavingAGroupRefusesTheOwnerAndRemovesTheRowAfterConfirmation) {
    struct Case {
        const char* name;
        std::optional<std::string> role;  // none: details not arrived
        int answer;
        std::string expectedText;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"owner refused", std::string("owner"), 1, kxText("Owner Can't Quit Group"), false},
        {"member confirms", std::string("member"), 1, kxText("Are you sure Quit Group"), true},
        {"member cancels", std::string("member"), 0, kxText("Are you sure Quit Group"), false},
        {"details not arrived: normal confirmation", std::nullopt, 1, kxText("Are you sure Quit Group"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (controller->indexWithJID("g1") < 0) controller->addMessageToArray(message("g1", 2, "back"));
        core->calls.clear();
        auto group = GroupNode::init();
        group->setGroupid("g1");
        group->setRole(c.role);
        controller->sessionWithJID("g1")->setDetilNode(c.role ? group : nullptr);

        ASSERT_TRUE(controller->onRightMouseUp(controller->indexWithJID("g1")));
        controller->QuitGroup();
        loop.runPending();
        ASSERT_EQ(alerts.sheets.size(), 1u);
        EXPECT_EQ(alerts.sheets[0].text, c.expectedText);
        if (!c.sent) {
            EXPECT_EQ(alerts.sheets[0].left.empty(), std::string(c.name) == "owner refused");
        }
        alerts.answer(c.answer);
        loop.runPending();
        EXPECT_EQ(core->leaves().empty(), !c.sent);
        EXPECT_EQ(controller->indexWithJID("g1") == -1, c.sent);
        // The core's later report finds nothing more to remove.
        const auto before = rows();
        platform::post(platform::NotificationCenter::defaultCenter(), KXGroupDidQuit{"g1"});
        loop.runPending();
        if (c.sent) {
            EXPECT_EQ(rows(), before);
        }
    }
}

TEST_F(SessionMenuTest, WithoutAlertsOfItsOwnTheApplicationsSheetsAreUsed) {
    kxshelltest::FakeAlerts applicationAlerts;
    KXAppDelegate::Environment env;
    env.alerts = &applicationAlerts;
    auto application = std::make_unique<KXAppDelegate>(env);
    KXSessionListController::Services services;
    services.sessions = sessionService.get();
    services.messages = messageService.get();
    services.core = core;
    services.currentkind = [] { return std::uint64_t(1); };
    services.contactRecord = [](const std::string&, std::uint64_t) { return std::shared_ptr<KXContactData>(); };
    KXSessionListController list(services);
    list.addMessageToArray(message("d1", 1, "x"));
    ASSERT_TRUE(list.onRightMouseUp(0));
    list.quitDiscuss();
    loop.runPending();
    ASSERT_EQ(applicationAlerts.sheets.size(), 1u);
    EXPECT_EQ(applicationAlerts.sheets[0].informativeText, kxText("Are you sure Quit Discuss"));
    applicationAlerts.sheets[0].completion(1);
    EXPECT_EQ(core->leaves(), (std::vector<std::string>{"quitDiscussion d1"}));
}

}  // namespace
