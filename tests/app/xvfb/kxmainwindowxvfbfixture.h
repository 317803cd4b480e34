// The fixture of the whole-window tests on a private X display: the real
// core signs in to the fake service in demo mode through the login window
// and the application delegate as kx does, with the contacts side's and the
// chat pane's controllers (KXChatParts) and views (kxInstallContactsViews,
// kxInstallChatViews). Screenshots go to the test's temporary folder (their
// paths are printed; KEEP_TEST_TMP=1 keeps them).
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/chat/kxchatparts.h"
#include "app/chat/widgets/kxchatinputview.h"
#include "app/chat/widgets/kxmessageinputview.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "app/common/kxsoundplayer.h"
#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsparts.h"
#include "app/contacts/kxcontacttreemodel.h"
#include "app/contacts/kxgrouplistcontroller.h"
#include "app/contacts/kxmemberlistcontroller.h"
#include "app/contacts/widgets/kxcontactinfowindowwidget.h"
#include "app/contacts/widgets/kxuserinfowindowwidget.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/widgets/kxcontactsviews.h"
#include "app/main/widgets/kxmainleftview.h"
#include "app/main/widgets/kxmainrightviewwidget.h"
#include "app/main/widgets/kxmainwindow.h"
#include "app/main/widgets/kxmainwindowpanes.h"
#include "app/main/widgets/kxmainwindowshell.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxlogincore.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxqtmainloop.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/model/groupnode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxlogintestsupport.h"
#include "tests/core/peers/corepeertest.h"
#include "tests/support/fakeservice.h"
#include "tests/support/qtspin.h"
#include "tests/support/screenshot.h"
#include "tests/support/temphome.h"

namespace kxwindowtest {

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
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return kxtest::spinQtUntil(done, limit);
}

// A colleague's event (the first of that name, matching when given), waited
// for while Qt's loop runs: our own core sends on a heartbeat that loop
// drives, so blocking this thread on the peer could keep the send from
// ever happening.
inline std::optional<corepeer::Json> spinForPeerEvent(corepeertest::CorePeer& peer, const std::string& event,
                                                      const corepeertest::CorePeer::Match& match = {},
                                                      std::chrono::milliseconds limit = 20s) {
    if (!spinUntil([&] { return peer.eventIndex(event, match) >= 0; }, limit)) return std::nullopt;
    return peer.waitEvent(event, match, 1s);
}

// Lets the window settle: posted work and paints for a short while.
inline void settle(std::chrono::milliseconds time = 300ms) {
    spinUntil([] { return false; }, time);
}

class MainWindowXvfbTest : public ::testing::Test {
protected:
    // The temporary home's name.
    virtual std::string homeName() const { return "kx-mainwindow"; }

    void SetUp() override {
        home = std::make_unique<TempHomeFolder>(homeName());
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
        env.windowServices = windowServices;
        env.makeMainWindow = [this]() -> std::unique_ptr<KXShellMainWindow> {
            KXMainWindowController::Environment mainEnv;
            mainEnv.serviceCenter = center;
            mainEnv.appDelegate = delegate.get();
            mainEnv.soundPlayer = &player;
            // Refused file sends show their sheets, as in kx.
            mainEnv.alerts = &alerts;
            // The parts and views as kx assembles them: the contacts side
            // and the chat pane.
            mainEnv.parts = std::make_shared<KXChatParts>();
            controller = std::make_unique<KXMainWindowController>(mainEnv);
            auto made = std::make_unique<KXMainWindowShell>(nullptr, nullptr, &alerts, controller.get());
            kxInstallContactsViews(*made->window(), *controller);
            kxInstallChatViews(*made->window(), *controller);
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
        // The process-wide stores (the history, the sessions, the contacts)
        // stay open in the first test's home for the program's life: a
        // home goes only when the program ends, so no store sees its folder
        // taken away under it and sets about making it again mid-test.
        keptHomes().push_back(std::move(home));
    }

    static std::vector<std::unique_ptr<TempHomeFolder>>& keptHomes() {
        static std::vector<std::unique_ptr<TempHomeFolder>> homes;
        return homes;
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

    // A demo colleague's core (the core peer program), configured for the
    // service's picture and head-photo server and signed in.
    std::unique_ptr<corepeertest::CorePeer> startColleague(const std::string& account) {
        using corepeer::Json;
        auto peer = std::make_unique<corepeertest::CorePeer>(account);
        EXPECT_TRUE(peer->start(service.xmppPort()));
        EXPECT_TRUE(peer->commandOk(Json::object()
                                        .set("cmd", "configure")
                                        .set("pic_server", service.httpServer())
                                        .set("head_photo_server", service.httpServer())
                                        .set("user_cache_folder", peer->userCacheFolder())
                                        .set("big_head_folder", peer->headFolder())
                                        .set("small_head_folder", peer->headFolder())
                                        .set("app_icon_folder", peer->headFolder())));
        EXPECT_TRUE(peer->commandOk(Json::object().set("cmd", "login").set("user", account).set("password", "123456")));
        EXPECT_TRUE(peer->waitEvent("LoginResult", {}, 20s));
        return peer;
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
    // The delegate's windows and panels (the About window, the capture);
    // none unless a test sets one before SetUp.
    KXAppWindowServices* windowServices = nullptr;
};

}  // namespace kxwindowtest
