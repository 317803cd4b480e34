// The whole main window with the contacts side, in-process on a private X
// display: the real core signs in to the fake service in demo mode (about
// three hundred colleagues in a department tree, two groups, a discussion),
// through the login window and the application delegate as kx does, with
// the contacts side's controllers (KXContactsParts) and views
// (kxInstallContactsViews). The window is shown on the contacts side and
// screenshots go to the test's temporary folder (their paths are printed;
// KEEP_TEST_TMP=1 keeps them). No pixel is checked: the pictures are for
// people to look at; the test checks that each step reached its state.
//
// A new step: bring the window into the state, spin until it holds, then
// screenshot("name").
#include <QApplication>
#include <QEventLoop>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/contacts/kxcontactsparts.h"
#include "app/contacts/kxmemberlistcontroller.h"
#include "app/contacts/widgets/kxcontactsviews.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/widgets/kxmainleftview.h"
#include "app/main/widgets/kxmainrightviewwidget.h"
#include "app/main/widgets/kxmainwindow.h"
#include "app/main/widgets/kxmainwindowshell.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxlogincore.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxqtmainloop.h"
#include "app/shell/kxsoundplayer.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/groupnode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxlogintestsupport.h"
#include "tests/support/fakeservice.h"
#include "tests/support/screenshot.h"
#include "tests/support/temphome.h"

namespace kxcontactswindowtest {

using namespace std::chrono_literals;

class SilentPlayer : public KXSoundPlayer {
public:
    void playResource(const std::string&) override {}
    std::uint32_t createSound(const std::string&, int& status) override {
        status = 0;
        return 1;
    }
    void playSound(std::uint32_t) override {}
    void disposeSound(std::uint32_t) override {}
};

// Runs Qt's loop until done() holds or the limit passes.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

// Lets the window settle: posted work and paints for a short while.
void settle(std::chrono::milliseconds time = 300ms) {
    spinUntil([] { return false; }, time);
}

class ContactsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::make_unique<TempHomeFolder>("kx-contactswindow");
        shots = home->root() + "/screenshots";
        std::filesystem::create_directories(shots);
        platform::MainLoop::install(&loop);

        kxtest::FakeService::Options options;
        options.extraArgs = {"--demo"};
        ASSERT_TRUE(service.start(options)) << service.stderrText();
        GlobalConfig::instance().setLoginServer("127.0.0.1");
        GlobalConfig::instance().setPort(service.xmppPort());
        // Head pictures in the temporary home, as the delegate sets them up
        // in kx.
        const std::string cache = KXServiceCenter::globalCacheDirectoryPath();
        std::filesystem::create_directories(cache);
        GlobalConfig::instance().setBigHeadPath(cache);
        GlobalConfig::instance().setSmallHeadPath(cache);
        GlobalConfig::instance().setAppIconPath(cache);

        center = &KXServiceCenter::defualtCenter();
        center->setIsNotificationOn(false);
        userStorage = KXUserStorage::openInFolder(home->root());
        ASSERT_TRUE(userStorage);
        userDB = std::make_unique<KXUserDBService>(userStorage.get());

        KXAppDelegate::Environment env;
        env.defaults = &platform::UserDefaults::standardUserDefaults();
        env.serviceCenter = center;
        env.alerts = &alerts;
        env.makeMainWindow = [this]() -> std::unique_ptr<KXShellMainWindow> {
            KXMainWindowController::Environment mainEnv;
            mainEnv.serviceCenter = center;
            mainEnv.appDelegate = delegate.get();
            mainEnv.soundPlayer = &player;
            mainEnv.parts = std::make_shared<KXContactsParts>();
            controller = std::make_unique<KXMainWindowController>(mainEnv);
            auto made = std::make_unique<KXMainWindowShell>(nullptr, nullptr, &alerts, controller.get());
            kxInstallContactsViews(*made->window(), *controller);
            made->window()->move(0, 0);
            made->window()->resize(1280, 800);
            shell = made.get();
            return made;
        };
        delegate = std::make_unique<KXAppDelegate>(env);
        delegate->installUserEventAndNotification();
        delegate->installProtocolsDelegate();

        KXLoginWindow::Environment loginEnv;
        loginEnv.core = &loginCore;
        loginEnv.userDB = userDB.get();
        loginEnv.serviceCenter = center;
        loginEnv.defaults = &platform::UserDefaults::standardUserDefaults();
        loginEnv.alerts = &alerts;
        loginEnv.appDelegate = delegate.get();
        login = std::make_unique<KXLoginWindow>(loginEnv);
        login->setView(&loginView);
        login->awakeFromNib();
        delegate->setMainWin(login.get());
    }

    void TearDown() override {
        if (delegate) {
            KXCoreManager::sharedInstance()->proxyQueue()->theDispatchCallbackQueue()->sync(
                [] { XmppProxy::instance()->logoutQuietly(); });
            delegate->uninstallProtocolsDelegate();
            imXmppDelegateCenter::instance()->setLoginDelegate(nullptr);
        }
        delegate.reset();
        login.reset();
        controller.reset();
        settle(100ms);
        XmppProxy::resetForTesting();
        XmppToolkit::destroyInstance();
        service.stop();
        platform::MainLoop::install(nullptr);
        userDB.reset();
        userStorage.reset();
        home.reset();
    }

    // Signs in as a demo account and waits for the shown window with the
    // directory and the group list.
    void signInAndShow(const std::string& account = "zhangsan") {
        loginView.account = account;
        loginView.password = "123456";
        login->onSignin();
        ASSERT_TRUE(spinUntil([&] { return shell && shell->window()->isVisible(); }, 15s)) << "no main window";
        ASSERT_TRUE(spinUntil([&] { return !center->customcontent.empty() && !center->grouplist.empty(); }))
            << "no directory or groups";
        shell->window()->raise();
        shell->window()->activateWindow();
    }

    // Saves the screen (the window and any popup over it) as <name>.png in
    // the test's folder and prints the path.
    std::string screenshot(const std::string& name) {
        settle();
        std::string path = kxtest::saveScreenCapture(shots, name);
        if (path.empty()) path = kxtest::saveWidgetScreenshot(*shell->window(), shots, name);
        std::cout << "screenshot: " << path << std::endl;
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }

    // The contacts side on a tab: 0 organisation, 1 groups and discussions,
    // 2 friends, 3 applications.
    void showContactsTab(int tab) {
        controller->onShowOrganzationList();
        shell->window()->mainLeftView()->organzationListView()->setCurrentIndex(tab);
        ASSERT_TRUE(spinUntil([&] { return controller->selectTabIndex() == tab; })) << "tab " << tab;
    }

    std::unique_ptr<TempHomeFolder> home;
    std::string shots;
    KXQtMainLoop loop;
    kxtest::FakeService service;
    KXServiceCenter* center = nullptr;
    std::unique_ptr<KXUserStorage> userStorage;
    std::unique_ptr<KXUserDBService> userDB;
    kxshelltest::FakeAlerts alerts;
    SilentPlayer player;
    KXCoreLoginCore loginCore;
    kxshelltest::FakeLoginView loginView;
    std::unique_ptr<KXAppDelegate> delegate;
    std::unique_ptr<KXLoginWindow> login;
    std::unique_ptr<KXMainWindowController> controller;
    KXMainWindowShell* shell = nullptr;
};

TEST_F(ContactsWindowTest, TheContactsSideOfTheDemoOrganisation) {
    signInAndShow();
    if (HasFatalFailure()) return;

    showContactsTab(0);
    screenshot("organisation");

    showContactsTab(1);
    screenshot("groups");

    // A group chosen in the groups tab: its members in the right pane.
    std::shared_ptr<GroupNode> group = center->grouplist.front();
    auto* members = dynamic_cast<kxcontacts::KXMemberListController*>(&controller->memberListCtrl());
    ASSERT_TRUE(members) << "the member list is the contacts side's";
    platform::NotificationCenter::defaultCenter().post("GroupListSelectChange", nullptr,
                                                       platform::Dictionary{{"selectItem", platform::Value(group)}});
    ASSERT_TRUE(spinUntil([&] { return members->rowCount() > 0; })) << "no members of " << *group->groupid();
    auto* right = shell->window()->mainRightView();
    EXPECT_EQ(right->currentView(), right->contentView(KXMainRightViewDisplay::Content::MemberList));
    // The members' pictures come from the service's picture store and
    // replace the stand-ins.
    EXPECT_TRUE(spinUntil([&] {
        for (int row = 0; row < members->rowCount(); ++row)
            if (members->index(row, 0).data(KXMemberGrid::HeadImageRole).value<QImage>().isNull()) return false;
        return true;
    })) << "members without pictures";
    screenshot("members");
}

}  // namespace kxcontactswindowtest
