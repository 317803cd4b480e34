// The delegate's status menu with fake menu views and a fake main window:
// check marks from the current kind, the menus hidden until the first main
// window, what each item sends, and the window actions and small services.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxappwindowservices.h"
#include "app/common/kxscreencapture.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxappstatusmenumodel.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxsettingwindowcontroller.h"
#include "app/shell/kxshellnotices.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/kxversion.h"
#include "kxlogintestsupport.h"
#include "kxstatustestsupport.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;

// What a menu widget would show.
class KXStatusTestMenuView : public KXStatusMenuView {
public:
    bool hidden = false;
    bool captureHidden = false;
    // An item gets an entry only once the delegate has told its state. The tests read enabled with
    // at(), which throws for an item that was never told.
    std::map<KXStatusMenuItem, int> states;
    std::map<KXStatusMenuItem, bool> enabled;
    // Every check-mark change in order, as "item=state".
    std::vector<std::string> marks;

    void setStatusMenuHidden(bool h) override { hidden = h; }
    void setScreenCaptureMenuHidden(bool h) override { captureHidden = h; }
    // The map keeps the latest state for checked(), while the list keeps repeated and unchanged
    // writes too, which the order test needs.
    void setItemState(KXStatusMenuItem item, int state) override {
        states[item] = state;
        marks.push_back(name(item) + "=" + std::to_string(state));
    }
    void setItemEnabled(KXStatusMenuItem item, bool on) override { enabled[item] = on; }

    // The one checked item, "" when none, "several" when more.
    std::string checked() const {
        std::string found;
        for (const auto& [item, state] : states) {
            if (state != 1) continue;
            if (!found.empty()) return "several";
            found = name(item);
        }
        return found;
    }
    static std::string name(KXStatusMenuItem item) {
        switch (item) {
        case KXStatusMenuItem::Online: return "online";
        case KXStatusMenuItem::Busy: return "busy";
        case KXStatusMenuItem::Away: return "away";
        case KXStatusMenuItem::Invisible: return "invisible";
        case KXStatusMenuItem::Offline: return "offline";
        }
        // Reached only for a value outside the enumerators; the switch has no default, so a
        // compiler can warn about a new item.
        return "?";
    }
};

class KXStatusTestServices : public KXAppWindowServices {
public:
    int abouts = 0;
    // The capture does not finish by itself. The test calls this when it wants the capture to end,
    // even after the delegate has gone. Empty means that no capture was started.
    std::function<void(platform::ObjectRef)> pendingCapture;
    // Set by the test only. The panel calls below are recorded but do not change these flags.
    bool panelExists = false, panelVisible = false;
    std::vector<std::string> panelCalls;
    // Empty until a test sets it, which stands for having no screen.
    std::optional<Size> screen;

    void showMenuAbout() override { ++abouts; }
    void capture(std::function<void(platform::ObjectRef)> done) override { pendingCapture = std::move(done); }
    bool previewPanelExists() const override { return panelExists; }
    bool previewPanelIsVisible() const override { return panelVisible; }
    void orderOutPreviewPanel() override { panelCalls.push_back("orderOut"); }
    void makeKeyAndOrderFrontPreviewPanel() override { panelCalls.push_back("front"); }
    std::optional<Size> lastScreenVisibleSize() const override { return screen; }
};

class KXAppDelegateStatusTest : public ::testing::Test {
protected:
    // The environment carries plain pointers to the fakes, so these must outlive the delegate. The
    // two menu views stand for several menus that have to stay in step.
    void SetUp() override {
        KXAppDelegate::Environment env;
        env.alerts = &alerts;
        env.windowServices = &services;
        app = std::make_unique<kxshelltest::StatusTestDelegate>("kx-appdelegate-status", env);
        // Borrowed from app, which owns them. The delegate pointer dangles once a test resets
        // app->delegate.
        delegate = app->delegate.get();
        center = app->center.get();
        defaults = app->defaults.get();
        delegate->addStatusMenuView(&menuBar);
        delegate->addStatusMenuView(&tray);
    }
    void TearDown() override {
        // The capture test calls TearDown itself and then destroys the delegate, so the
        // framework's own call finds none and must stop here.
        if (!app->delegate) return;
        delegate->removeStatusMenuView(&menuBar);
        delegate->removeStatusMenuView(&tray);
    }
    // A login window made the delegate's main window, its view showing.
    std::unique_ptr<KXLoginWindow> loginWindowInFront(KXAppDelegate* told) {
        KXLoginWindow::Environment loginEnv;
        loginEnv.core = &loginCore;
        loginEnv.serviceCenter = center;
        loginEnv.defaults = defaults;
        loginEnv.appDelegate = told;
        auto login = std::make_unique<KXLoginWindow>(loginEnv);
        login->setView(&loginView);
        loginView.visible = true;
        delegate->setMainWin(login.get());
        return login;
    }
    // The main window as after the first login, without the login itself.
    void makeMainWindow() {
        // Reopening without visible windows creates the main window on the next loop turn, hence
        // the run before the pointer is fetched. The recorded showWindow is then cleared so that
        // tests start with an empty list.
        delegate->applicationShouldHandleReopen(false);
        loop.runPending();
        mainWindow = app->mainWindow;
        // A failed assert leaves only this helper, not the test that called it.
        ASSERT_NE(mainWindow, nullptr);
        mainWindow->calls.clear();
    }

    // Members are destroyed in reverse order, so the order here matters: app goes before the menu
    // views, the services and the fakes it points to, and the loop goes last, after its scope.
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    kxshelltest::FakeAlerts alerts;
    kxshelltest::FakeLoginView loginView;
    kxshelltest::FakeLoginCore loginCore;
    KXStatusTestServices services;
    KXStatusTestMenuView menuBar, tray;
    std::unique_ptr<kxshelltest::StatusTestDelegate> app;
    KXAppDelegate* delegate = nullptr;
    KXServiceCenter* center = nullptr;
    platform::UserDefaults* defaults = nullptr;
    kxshelltest::StatusTestMainWindow* mainWindow = nullptr;
};

// Drives the marks through the service centre's kind and checks both views and the delegate's own
// state. Kinds 3 and 5 both mean away; a kind that matches no item leaves the marks alone.
TEST_F(KXAppDelegateStatusTest, CheckMarksFollowTheCurrentKind) {
    delegate->installUserEventAndNotification();
    struct Case {
        std::uint64_t kind;
        std::string checked;  // "" : the marks stay as they were (busy)
    };
    // Wide values are cut to 32 bits first: 0x100000006 becomes 6 and so offline, while all ones
    // become -1, which matches nothing and leaves busy checked.
    const std::vector<Case> cases = {
        {0, "busy"},
        {1, "online"},
        {2, "busy"},
        {3, "away"},
        {4, "busy"},
        {5, "away"},
        {6, "offline"},
        {255, "invisible"},
        {256, "busy"},
        // Read as a signed 32-bit value: only the low word counts.
        {0x100000006ull, "offline"},
        {0xFFFFFFFFFFFFFFFFull, "busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Starting each case from busy makes "unchanged" visible and keeps the previous row's mark
        // from passing for this one's.
        center->setCurrentkind(4);
        ASSERT_EQ(menuBar.checked(), "busy");
        center->setCurrentkind(c.kind);
        EXPECT_EQ(menuBar.checked(), c.checked);
        EXPECT_EQ(tray.checked(), c.checked);
        EXPECT_EQ(delegate->statusMenuItemState(KXStatusMenuItem::Busy), c.checked == "busy" ? 1 : 0);
    }
}

TEST_F(KXAppDelegateStatusTest, MarksAreSetInTheItemsOrderWithExactlyOneOn) {
    delegate->installUserEventAndNotification();
    // Forgets the marks written during set-up, so the list below holds the writes of a single
    // change.
    menuBar.marks.clear();
    center->setCurrentkind(5);
    // Every item is written once, even those that were already 0. A view therefore needs no memory
    // of the old state.
    EXPECT_EQ(menuBar.marks, (std::vector<std::string>{"invisible=0", "offline=0", "away=1", "online=0", "busy=0"}));
}

TEST_F(KXAppDelegateStatusTest, MenusStayHiddenUntilTheFirstMainWindowShows) {
    // Held until the end of the test because the delegate keeps only a pointer to it.
    const auto login = loginWindowInFront(delegate);

    delegate->hideStatusMenus();
    delegate->installUserEventAndNotification();
    // A view that comes later is told the state at once.
    KXStatusTestMenuView late;
    late.hidden = false;
    delegate->addStatusMenuView(&late);
    for (const KXStatusTestMenuView* v : {&menuBar, &tray, &late}) {
        EXPECT_TRUE(v->hidden);
        EXPECT_TRUE(v->captureHidden);
        // Hiding also disables the items, so a hidden menu cannot be used to change the status.
        EXPECT_FALSE(v->enabled.at(KXStatusMenuItem::Online));
    }

    platform::post(platform::NotificationCenter::defaultCenter(), KXLoginDidSucceed{});
    loop.advance(1900ms);
    EXPECT_TRUE(menuBar.hidden);
    EXPECT_TRUE(delegate->statusMenuHidden());
    // 1900 ms plus 100 ms is exactly the 2 s delay after the login, and the menus have to appear
    // then, not later.
    loop.advance(100ms);
    loop.runPending();
    for (const KXStatusTestMenuView* v : {&menuBar, &tray, &late}) {
        EXPECT_FALSE(v->hidden);
        EXPECT_FALSE(v->captureHidden);
        for (const KXStatusMenuItem item : kKXStatusMenuItemsInOrder) EXPECT_TRUE(v->enabled.at(item));
    }
    EXPECT_FALSE(delegate->statusMenu().screenCaptureMenuHidden());
    // This view is local to the test, so it is taken out before it is destroyed; TearDown removes
    // only the other two.
    delegate->removeStatusMenuView(&late);
}

// The answer is true either way; the argument decides whether anything happens. With visible
// windows no main window is made and the menus stay hidden even after a loop turn.
TEST_F(KXAppDelegateStatusTest, ReopeningWithoutVisibleWindowsShowsTheMenusOnTheNextTurn) {
    delegate->hideStatusMenus();
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
    loop.runPending();
    EXPECT_TRUE(menuBar.hidden);
    EXPECT_EQ(app->mainWindow, nullptr);
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    // Still hidden right after the call, since the work is left to the next turn.
    EXPECT_TRUE(menuBar.hidden);
    loop.runPending();
    EXPECT_FALSE(menuBar.hidden);
    ASSERT_NE(app->mainWindow, nullptr);
    EXPECT_EQ(app->mainWindow->calls, std::vector<std::string>{"showWindow"});
}

struct KXStatusActionCase {
    const char* name;
    // A pointer to the menu action, so both tests below can run the same table against the
    // delegate.
    void (KXAppDelegate::*action)();
    std::uint64_t userKind;
    std::string handler;
    std::string checked;
};

// Built once and shared by the tests before and after login. Log out and offline differ only in
// the action: both give kind 6, the handler onUserLogOut and the offline mark.
const std::vector<KXStatusActionCase>& kxStatusActionCases() {
    static const std::vector<KXStatusActionCase> cases = {
        {"online", &KXAppDelegate::onUserOnline, 1, "onUserOnline", "online"},
        {"busy", &KXAppDelegate::onUserBusy, 4, "onUserBusy", "busy"},
        {"away", &KXAppDelegate::onUserAway, 5, "onUserAway", "away"},
        {"invisible", &KXAppDelegate::onUserHide, 255, "onUserHide", "invisible"},
        {"log out", &KXAppDelegate::onUserLogOut, 6, "onUserLogOut", "offline"},
        {"offline", &KXAppDelegate::onUserOffline, 6, "onUserLogOut", "offline"},
    };
    return cases;
}

TEST_F(KXAppDelegateStatusTest, BeforeTheFirstLoginAnItemChangesOnlyTheKindAndTheMarks) {
    delegate->installUserEventAndNotification();
    for (const KXStatusActionCase& c : kxStatusActionCases()) {
        SCOPED_TRACE(c.name);
        // Kind 0 matches no item, so it resets the centre without moving the marks. The centre
        // must still hold 0 after the action.
        center->setCurrentkind(0);
        (delegate->*c.action)();
        EXPECT_EQ(delegate->userKind(), c.userKind);
        EXPECT_EQ(menuBar.checked(), c.checked);
        EXPECT_EQ(tray.checked(), c.checked);
        EXPECT_EQ(center->currentkind(), 0u);  // nothing asked of a main window
    }
    EXPECT_EQ(app->mainWindow, nullptr);
}

TEST_F(KXAppDelegateStatusTest, AfterLoginEachItemCallsTheMainWindowsHandlerOnce) {
    delegate->installUserEventAndNotification();
    makeMainWindow();
    for (const KXStatusActionCase& c : kxStatusActionCases()) {
        SCOPED_TRACE(c.name);
        // Both the calls and the user kind are reset. Otherwise the 6 left by log out would let
        // the offline row pass without the action doing anything.
        mainWindow->calls.clear();
        delegate->setUserKind(0);
        (delegate->*c.action)();
        // Comparing the whole list rejects a second call as well as a wrong handler.
        EXPECT_EQ(mainWindow->calls, std::vector<std::string>{c.handler});
        EXPECT_EQ(delegate->userKind(), c.userKind);
        EXPECT_EQ(menuBar.checked(), c.checked);
        EXPECT_EQ(tray.checked(), c.checked);
    }
}

TEST_F(KXAppDelegateStatusTest, WindowActionsActOnlyOnALoadedMainWindow) {
    // The same six actions run in three situations: no main window, one that is not loaded, and a
    // loaded one.
    auto everyWindowAction = [this] {
        delegate->showMainWindow();
        delegate->openmail();
        delegate->openSelfMail();
        delegate->hideMainWindow();
        delegate->closeMainWindow();
        delegate->showSetttingWindow();
    };
    everyWindowAction();
    EXPECT_EQ(delegate->mainWindow(), nullptr);

    makeMainWindow();
    // A window that exists but is not loaded counts as none: mainWindow() gives null and no action
    // reaches it.
    mainWindow->loaded = false;
    everyWindowAction();
    EXPECT_EQ(delegate->mainWindow(), nullptr);
    EXPECT_TRUE(mainWindow->calls.empty());

    mainWindow->loaded = true;
    EXPECT_EQ(delegate->mainWindow(), mainWindow);
    everyWindowAction();
    // Six actions leave three calls. openmail and openSelfMail both end in openSelfMail, while
    // hiding, closing and the settings action call nothing on the window.
    EXPECT_EQ(mainWindow->calls, (std::vector<std::string>{"showWindow", "openSelfMail", "openSelfMail"}));

    delegate->showMenuAbout();
    EXPECT_EQ(services.abouts, 1);
}

// Follows a capture from the menu action through the pending callback to the posted image,
// including an empty result and a callback that outlives the delegate.
TEST_F(KXAppDelegateStatusTest, AFinishedCapturePostsItsImageOrNone) {
    std::vector<QImage> inserted;
    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto token = platform::observe<KXInsertInputImage>(
        centre, [&](const KXInsertInputImage& notice) { inserted.push_back(notice.image); });

    delegate->onScreenCapture();  // before any login: nothing starts
    EXPECT_FALSE(services.pendingCapture);

    makeMainWindow();
    delegate->onScreenCapture();
    ASSERT_TRUE(services.pendingCapture);
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    // The callback takes a general object reference, so the picture has to be wrapped to pass
    // through it.
    auto image = std::make_shared<KXImageObject>(picture);
    services.pendingCapture(image);
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0], picture);

    // Finished without a picture: posted with none (a cancelled capture
    // never calls back).
    delegate->onScreenCapture();
    services.pendingCapture(nullptr);
    ASSERT_EQ(inserted.size(), 2u);
    EXPECT_TRUE(inserted[1].isNull());

    // The capture ends after the delegate has gone: nothing happens.
    delegate->onScreenCapture();
    // Moved out so that the callback can be run after the delegate it was made for has been
    // destroyed.
    auto late = std::move(services.pendingCapture);
    // The views have to be removed while the delegate still exists, so this comes before the
    // reset.
    TearDown();
    app->delegate.reset();
    late(image);
    EXPECT_EQ(inserted.size(), 2u);
    // The observer refers to the local vector, so it must not stay registered after the test.
    centre.removeObserver(token);
}

TEST_F(KXAppDelegateStatusTest, ThePreviewPanelToggles) {
    struct Case {
        bool exists, visible;
        std::string call;
    };
    // Only a panel that both exists and is visible is ordered out. The last row has the visible
    // flag set without a panel, and the flag must then be ignored.
    const std::vector<Case> cases = {
        {false, false, "front"}, {true, false, "front"}, {true, true, "orderOut"}, {false, true, "front"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.exists) + std::to_string(c.visible));
        services.panelCalls.clear();
        services.panelExists = c.exists;
        services.panelVisible = c.visible;
        delegate->togglePreviewPanel();
        EXPECT_EQ(services.panelCalls, std::vector<std::string>{c.call});
    }
}

TEST_F(KXAppDelegateStatusTest, PreferencesShowOnlyTheNetworkWhileTheLoginWindowShows) {
    // The login window gets no delegate of its own here; the delegate under test still has it as
    // its main window.
    const auto login = loginWindowInFront(nullptr);
    // A shared instance, so its setting carries over from one call to the next and each call has
    // to set it afresh.
    KXSettingWindowController& settings = KXSettingWindowController::shareInstance();

    delegate->showPreferenceWindow();
    EXPECT_TRUE(settings.isOnlyNetWorkSetting());
    EXPECT_EQ(delegate->currentLoginCtrl(), &loginView);

    loginView.visible = false;  // hidden: someone is signing in or signed in
    delegate->showPreferenceWindow();
    EXPECT_FALSE(settings.isOnlyNetWorkSetting());

    loginView.visible = true;
    // Puts the setting back to network only, so the false expected below can come only from the
    // call made after the login window was taken away.
    delegate->showPreferenceWindow();
    delegate->setMainWin(nullptr);  // the main window replaced the login window
    delegate->showPreferenceWindow();
    EXPECT_FALSE(settings.isOnlyNetWorkSetting());
    EXPECT_EQ(delegate->currentLoginCtrl(), nullptr);
}

TEST_F(KXAppDelegateStatusTest, FilesAtPathsAreMadeRoomForAndRemoved) {
    const std::filesystem::path root = app->home.root();
    // The path names a file, but only its parent folder is created. The file itself is written
    // further down.
    KXAppDelegate::checkFileAtPath((root / "a" / "file.txt").string());
    EXPECT_TRUE(std::filesystem::is_directory(root / "a"));
    // Only the last missing folder is made.
    KXAppDelegate::checkFileAtPath((root / "b" / "c" / "file.txt").string());
    EXPECT_FALSE(std::filesystem::exists(root / "b"));
    KXAppDelegate::checkFileAtPath("file.txt");  // no parent folder: nothing

    // The unnamed stream is closed at the end of the statement, so the file is complete and no
    // longer open when it is removed.
    std::ofstream(root / "a" / "file.txt") << "x";
    KXAppDelegate::removeFileAtPath((root / "a" / "file.txt").string());
    EXPECT_FALSE(std::filesystem::exists(root / "a" / "file.txt"));
    KXAppDelegate::removeFileAtPath((root / "a" / "missing").string());  // ignored
    KXAppDelegate::removeFileAtPath("");
    // The folder survives: removing the file leaves its parent alone, and neither the missing file
    // nor the empty path takes anything else with it.
    EXPECT_TRUE(std::filesystem::exists(root / "a"));
}

// Needs no fixture because the function is static. The parts are joined with a dot, so a product
// version "1.2" and build 34 would give "1.2.34".
TEST(KXAppDelegateVersion, TheApplicationVersionIsTheProductVersionAndTheBuildNumber) {
    EXPECT_EQ(KXAppDelegate::applicationVersion(),
              std::string(kKXProductVersion) + "." + std::to_string(kKXBuildNumber));
}

TEST_F(KXAppDelegateStatusTest, SystemQuestionsAnswerYesWhateverTheKernelRelease) {
    delegate->init();
    EXPECT_TRUE(delegate->isOnLionOrNewer());
    EXPECT_TRUE(delegate->isOnMountainLionOrNewer());
    EXPECT_TRUE(delegate->isOnMavericksOrNewer());
}

}  // namespace

namespace {

TEST_F(KXAppDelegateStatusTest, TheScreenSizeIsLoggedWithOneDecimalAndOnlyWithAScreen) {
    std::ostringstream log;
    // Redirects cerr for the whole process, so the old buffer has to be put back before the local
    // stream is destroyed.
    std::streambuf* const saved = std::cerr.rdbuf(log.rdbuf());
    // With no screen set this call must log nothing, so the single line expected below comes from
    // the second call.
    delegate->getScreenSize();
    services.screen = KXAppWindowServices::Size{1280, 775.25};
    delegate->getScreenSize();
    std::cerr.rdbuf(saved);
    // 775.25 lies exactly between two one-decimal values and is rounded to the even digit, which
    // gives 775.2 and not 775.3.
    EXPECT_EQ(log.str(), "screen pixels: 1280.0x775.2\n");
}

}  // namespace
