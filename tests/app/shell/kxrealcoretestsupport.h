#pragma once
// What the shell's tests on the real core share: the fake service with an
// account alice / alicepw1, the core's proxy fixture, and a private home
// folder holding the user defaults, the service centre and the saved-account
// store. The stores go after the core, as in the running application.
#include <memory>
#include <optional>
#include <string>

#include "app/common/kxshellalerts.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxlogincore.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxloginwindowview.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/kxcoremanager.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxappeventstestsupport.h"
#include "tests/app/shell/kxlogintestsupport.h"
#include "tests/core/proxytestsupport.h"
#include "tests/support/fakeserviceclient.h"
#include "tests/support/temphome.h"

namespace kxshelltest {

class RealCoreShellFixture : public fakeint::FakeServiceSuiteOf<proxytest::ProxyFixture> {
protected:
    explicit RealCoreShellFixture(std::string folderName) : m_folderName(std::move(folderName)) {}

    void SetUp() override {
        FakeServiceSuiteOf::SetUp();
        if (HasFatalFailure()) return;
        m_home.emplace(m_folderName);
        GlobalConfig::instance().setPort(service_->xmppPort());
        // The proxy starts the core's heartbeat with a post to the main loop
        // of the moment; an earlier test that made the proxy and dropped its
        // loop unrun left it unstarted. Starting a running one changes nothing.
        KXCoreManager::sharedInstance()->startHeartBeating(nullptr);
        addAccount("alice", "alicepw1");
        defaults = std::make_unique<platform::UserDefaults>(m_home->root() + "/config/kx.plist");
        center = std::make_unique<KXServiceCenter>(*defaults);
        storage = KXUserStorage::openInFolder(m_home->root());
        userDB = std::make_unique<KXUserDBService>(storage.get());
    }
    // A subclass drops its windows and delegate first, then calls this.
    void TearDown() override {
        // The heartbeat's timer belongs to this test's loop: stopped here, the
        // next test's start makes a new one instead of keeping a dead one.
        KXCoreManager::sharedInstance()->stopHeartBeating(nullptr);
        ProxyFixture::TearDown();
        userDB.reset();
        storage.reset();
        m_home.reset();
    }

    // The login window on the real core, shown in `view` and made the
    // delegate's main window, as at start-up.
    std::unique_ptr<KXLoginWindow> showLoginWindow(KXAppDelegate& delegate, KXLoginWindowView& view,
                                                   KXShellAlerts& alerts) {
        KXLoginWindow::Environment env =
            kxshelltest::loginWindowEnvironment(loginCore, userDB.get(), center.get(), defaults.get(), alerts);
        env.appDelegate = &delegate;
        auto window = std::make_unique<KXLoginWindow>(env);
        window->setView(&view);
        window->awakeFromNib();
        view.showWindow();
        delegate.setMainWin(window.get());
        return window;
    }

    KXCoreLoginCore loginCore;
    std::optional<TempHomeFolder> m_home;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    std::unique_ptr<KXUserStorage> storage;
    std::unique_ptr<KXUserDBService> userDB;

private:
    std::string m_folderName;
};

// The real core with the application delegate receiving its events, with
// fake alerts and a fake main window, as the lists' real-core tests use it.
class RealCoreDelegateFixture : public RealCoreShellFixture {
protected:
    using RealCoreShellFixture::RealCoreShellFixture;

    // Makes the delegate and installs its notification and core-event
    // receivers; a test's TearDown uninstalls them before the fixture's.
    void installAppDelegate() {
        KXAppDelegate::Environment env;
        env.defaults = defaults.get();
        env.serviceCenter = center.get();
        env.alerts = &shellAlerts;
        env.makeMainWindow = [this] { return std::make_unique<FakeEventsMainWindow>(&reconnects, &animations); };
        appDelegate = std::make_unique<KXAppDelegate>(env);
        appDelegate->installUserEventAndNotification();
        appDelegate->installProtocolsDelegate();
    }

    FakeAlerts shellAlerts;
    int reconnects = 0;
    int animations = 0;
    std::unique_ptr<KXAppDelegate> appDelegate;
};

}  // namespace kxshelltest
