// The presence menu and the status actions with a fake core in virtual
// time: which requests each item and each quiet twin sends, what the
// application delegate, the wanted presence, lastKind and the shown kind
// become, transfers stopped on every way offline, and the menu itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/common/kxuserinfopane.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/main/kxmainwindowpresence.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxloginwindow.h"
#include "app/storage/services/kxfiletransfer.h"
#include "platform/notice.h"
#include "tests/app/main/kxmainwindowtestsupport.h"
#include "tests/app/shell/kxlogintestsupport.h"

namespace kxpresencetest {

// Displays nothing: it keeps each menu it is handed and the callback that came with it, so a test
// can count the showings and then make the user's choice by calling choose itself.
class RecordingPresenter : public KXPresenceMenuPresenter {
public:
    void popUp(const std::shared_ptr<const KXPresenceMenu>& menu,
               std::function<void(KXPresenceMenuItem::Action)> choose) override {
        shown.push_back(menu);
        // The parameter hides the member of the same name, so this-> is needed to store it. Each
        // showing replaces the callback of the one before, and calling choose before the first
        // showing would throw std::bad_function_call.
        this->choose = std::move(choose);
    }
    std::vector<std::shared_ptr<const KXPresenceMenu>> shown;
    std::function<void(KXPresenceMenuItem::Action)> choose;
};

class KXMainWindowPresenceTest : public KXMainWindowControllerTest {
protected:
    // The delegate is built on the same defaults and service center as the tests read, and exists
    // before the window loads. The seeding then puts the shown kind, the wanted presence and
    // lastKind all at 1, so a test can see which of the three an action moved.
    KXMainWindowPresenceTest() {
        KXAppDelegate::Environment env;
        env.defaults = &m_defaults;
        env.serviceCenter = &m_center;
        m_delegate = std::make_unique<KXAppDelegate>(env);
        loadWindow();
        // Online as after a login, with a chosen kind to tell apart.
        m_center.setCurrentkind(1);
        m_delegate->setUserKind(1);
        m_controller->setLastKind(1);
        // Runs what the setup queued before the record is cleared. In the other order a request
        // left over from the setup could be counted as the first test action's.
        m_loop.runPending();
        m_core.calls.clear();
        // Stores the quitting flag of each notice, so the length of cancels is the number of
        // notices and its values tell a plain stop from one made while quitting.
        m_cancels = platform::observe<KXCancelAllFileTransfers>(
            m_notes, [this](const KXCancelAllFileTransfers& notice) { cancels.push_back(notice.quitting); });
    }
    // The observer writes into cancels, a member of this class, while m_notes is inherited and
    // outlives it. The registration therefore has to end here.
    ~KXMainWindowPresenceTest() override { m_notes.removeObserver(m_cancels); }

    // Puts a session with status 2 straight into the service center's list, so the offline actions
    // find a transfer to stop without any upload having been started.
    void addRunningTransfer() {
        auto session = KXFileTransferSession::createSessionWithTransfer(std::make_shared<KXFileTransfer>());
        session->setStatus(2);
        m_center.fileTransferSessionList().push_back(session);
    }

    std::unique_ptr<KXAppDelegate> m_delegate;
    platform::NotificationCenter::ObserverToken m_cancels = 0;
    std::vector<bool> cancels;
};

TEST_F(KXMainWindowPresenceTest, EachActionSendsItsRequestsAndSetsTheKinds) {
    using C = KXMainWindowController;
    // One row holds an action and the whole state expected after it, starting from kind 1
    // everywhere. A 1 in an expected field of a row for another kind therefore means that the
    // action left that value alone.
    struct Case {
        const char* action;
        void (C::*run)();
        std::vector<std::string> calls;
        std::uint64_t userKind;
        std::uint64_t currentkind;
        std::uint64_t lastKind;
        std::string statusImage;
    };
    // From 1, onUserBusy sends three requests and moves all three kinds to 4, while doUserBusy
    // sends one and leaves userKind at 1. The three offline rows show kind 6 but keep lastKind at
    // 1. The calls are compared in order, which tells onUserOffline, where logoutQuietly comes
    // first, from onUserLogOut, where it comes last.
    const Case cases[] = {
        // Full actions: two presence requests, the first before the wanted
        // presence is stored.
        {"onUserOnline", &C::onUserOnline, {"presence 1", "wants 1", "presence 1"}, 1, 1, 1, "status_online"},
        {"onUserBusy", &C::onUserBusy, {"presence 4", "wants 4", "presence 4"}, 4, 4, 4, "status_busy"},
        {"onUserAway", &C::onUserAway, {"presence 5", "wants 5", "presence 5"}, 5, 5, 5, "status_away"},
        {"onUserHide", &C::onUserHide, {"presence 255", "wants 255", "presence 255"}, 255, 255, 255, "status_hide"},
        {"onUserOffline",
         &C::onUserOffline,
         {"logoutQuietly", "wants 6", "presence 6"},
         6,
         6,
         1,
         "status_offline_Click"},
        // Going offline from the menu keeps the user's chosen kind.
        {"onUserLogOut", &C::onUserLogOut, {"wants 6", "logoutQuietly"}, 1, 6, 1, "status_offline_Click"},
        // Quiet twins: only what the window shows (and the first request
        // that showing it makes).
        {"doUserOnline", &C::doUserOnline, {"presence 1"}, 1, 1, 1, "status_online"},
        {"doUserBusy", &C::doUserBusy, {"presence 4"}, 1, 4, 4, "status_busy"},
        {"doUserAway", &C::doUserAway, {"presence 5"}, 1, 5, 5, "status_away"},
        {"doUserHide", &C::doUserHide, {"presence 255"}, 1, 255, 255, "status_hide"},
        {"doUserOffline", &C::doUserOffline, {"logoutQuietly"}, 1, 6, 1, "status_offline_Click"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Each row needs a fresh start, because the one before leaves its kinds behind: after
        // onUserOffline the wanted presence is 6, and the quiet rows expect 1. Running the loop
        // and clearing the calls drops whatever the reset itself set off.
        m_center.setCurrentkind(1);
        m_delegate->setUserKind(1);
        m_controller->setLastKind(1);
        m_loop.runPending();
        m_core.calls.clear();

        (m_controller.get()->*c.run)();
        m_loop.runPending();
        EXPECT_EQ(m_core.calls, c.calls);
        EXPECT_EQ(m_delegate->userKind(), c.userKind);
        EXPECT_EQ(m_center.currentkind(), c.currentkind);
        EXPECT_EQ(m_controller->lastKind(), c.lastKind);
        EXPECT_EQ(m_window.statusImage, c.statusImage);
    }
}

// The fixture already shows kind 1, so even the first call repeats the shown kind. Two calls give
// two times three entries, with no shortcut for an unchanged kind. The record is read without
// running the loop, so the requests have to be made inside the call.
TEST_F(KXMainWindowPresenceTest, ChoosingTheShownKindAgainStillSendsBothRequests) {
    m_controller->onUserOnline();
    m_controller->onUserOnline();
    EXPECT_EQ(m_core.calls,
              (std::vector<std::string>{"presence 1", "wants 1", "presence 1", "presence 1", "wants 1", "presence 1"}));
}

TEST_F(KXMainWindowPresenceTest, EveryWayOfflineStopsRunningTransfersAndGreysThePicture) {
    using C = KXMainWindowController;
    const std::pair<const char*, void (C::*)()> ways[] = {
        {"onUserLogOut", &C::onUserLogOut}, {"onUserOffline", &C::onUserOffline}, {"doUserOffline", &C::doUserOffline}};
    // One session serves all three rounds. It stays in the list with status 2 unless the code
    // under test changes it, so each way offline has to find it again.
    addRunningTransfer();
    for (const auto& [name, run] : ways) {
        SCOPED_TRACE(name);
        // Back online before each round, since the previous one ended at kind 6. The loop runs
        // before cancels is cleared, so a late notice from the earlier round is not counted in
        // this one.
        m_center.setCurrentkind(1);
        m_loop.runPending();
        cancels.clear();
        (m_controller.get()->*run)();
        EXPECT_TRUE(cancels.empty());  // on a later turn
        m_loop.runPending();
        // The braces make a list with one element: exactly one notice, with quitting false.
        EXPECT_EQ(cancels, std::vector<bool>{false});
        EXPECT_EQ(m_window.userImage, "geren1/grey");
    }
    // Busy stops nothing.
    cancels.clear();
    m_controller->onUserBusy();
    m_loop.runPending();
    EXPECT_TRUE(cancels.empty());
}

TEST_F(KXMainWindowPresenceTest, TheMenuHasFiveItemsBuiltOnceAndEachRunsItsFullAction) {
    RecordingPresenter presenter;
    KXMainWindowPresence::of(*m_controller).setMenuPresenter(&presenter);
    m_controller->showStatusMenu();
    m_controller->showStatusMenu();
    ASSERT_EQ(presenter.shown.size(), 2u);
    // Comparing shared pointers compares addresses, so this fails if the second showing builds an
    // equal but new menu.
    EXPECT_EQ(presenter.shown[0], presenter.shown[1]);  // the same menu object

    using A = KXPresenceMenuItem::Action;
    struct Row {
        A action;
        const char* titleKey;
        const char* image;
        int tag;
        std::uint64_t userKind;
        std::uint64_t currentkind;
    };
    // The tags do not follow the display order: they run 0, 2, 3, 1, 4. LogOut expects userKind
    // 255 because the Hide row runs just before it, so reordering the rows changes that expected
    // value.
    const Row rows[] = {
        {A::Online, "online", "status_online", 0, 1, 1},     {A::Busy, "busy", "status_busy", 2, 4, 4},
        {A::Away, "away", "status_away", 3, 5, 5},           {A::Hide, "invisible", "status_hide", 1, 255, 255},
        {A::LogOut, "offline", "status_offline", 4, 255, 6},
    };
    const std::vector<KXPresenceMenuItem>& items = presenter.shown[0]->items();
    // Has to stop the test on a mismatch, because the loop below uses the index of items to read
    // rows, which has five entries.
    ASSERT_EQ(items.size(), 5u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(rows[i].titleKey);
        EXPECT_EQ(items[i].action, rows[i].action);
        EXPECT_EQ(items[i].titleKey, rows[i].titleKey);
        EXPECT_FALSE(items[i].title.empty());
        EXPECT_EQ(items[i].imageName, rows[i].image);
        EXPECT_EQ(items[i].tag, rows[i].tag);
    }
    // Chosen in order: each item acts as its full action; offline leaves
    // the kind chosen before it (invisible).
    for (const Row& row : rows) {
        SCOPED_TRACE(row.titleKey);
        m_core.calls.clear();
        m_controller->showStatusMenu();
        // Runs the callback from the latest showing, as a click on the item would. The action is
        // passed directly, so the position in the menu plays no part here.
        presenter.choose(row.action);
        m_loop.runPending();
        EXPECT_EQ(m_center.currentkind(), row.currentkind);
        EXPECT_EQ(m_delegate->userKind(), row.userKind);
        // LogOut sends its own pair of requests. The other four rows share one pattern built from
        // the kind, for example "presence 4", "wants 4", "presence 4" for Busy.
        if (row.action == A::LogOut) {
            EXPECT_EQ(m_core.calls, (std::vector<std::string>{"wants 6", "logoutQuietly"}));
        } else {
            const std::string presence = "presence " + std::to_string(row.userKind);
            EXPECT_EQ(m_core.calls,
                      (std::vector<std::string>{presence, "wants " + std::to_string(row.userKind), presence}));
        }
    }
}

// The fixture sets no presenter, so this covers showStatusMenu with nobody to display the menu:
// the menu must still exist afterwards, and no request may reach the core.
TEST_F(KXMainWindowPresenceTest, WithoutAPresenterTheMenuIsBuiltAndNothingElseHappens) {
    m_controller->showStatusMenu();
    EXPECT_NE(KXMainWindowPresence::of(*m_controller).statusMenu(), nullptr);
    EXPECT_TRUE(m_core.calls.empty());
}

TEST_F(KXMainWindowPresenceTest, SigningInAgainNeedsALoginUserAndTheOwnProfileShows) {
    // No login user, then a login user without a login window: nothing.
    m_controller->onUserLogIn();
    // With a login user set but no login window, the second onUserLogIn must also send nothing.
    // Both conditions are tried before a window is provided further down.
    m_delegate->setLoginUser(std::string("alice"));
    m_controller->onUserLogIn();
    EXPECT_TRUE(m_core.calls.empty());

    m_controller->showUserInfo();
    EXPECT_EQ(m_controller->userInfoCtrl().timesShown(), 1);

    // With the login window kept: it signs in again with what its fields
    // hold.
    kxshelltest::FakeLoginCore loginCore;
    kxshelltest::FakeLoginView view;
    view.account = "alice@example.com";
    view.password = "secret";
    KXLoginWindow::Environment env;
    env.core = &loginCore;
    env.serviceCenter = &m_center;
    env.defaults = &m_defaults;
    env.appDelegate = m_delegate.get();
    KXLoginWindow loginWindow(env);
    loginWindow.setView(&view);
    // The login window is a local while the delegate belongs to the fixture, so the pointer is
    // taken back at the end of the test, before the window is destroyed.
    m_delegate->setLoginWindow(&loginWindow);
    m_controller->onUserLogIn();
    ASSERT_EQ(loginCore.logins.size(), 1u);
    // The account comes from the view's field, not from the delegate's login user "alice", and its
    // "@" becomes "#" in the node.
    EXPECT_EQ(loginCore.logins[0].node, "alice#example.com");
    EXPECT_EQ(loginCore.logins[0].password, "secret");
    m_delegate->setLoginWindow(nullptr);
}

}  // namespace kxpresencetest
