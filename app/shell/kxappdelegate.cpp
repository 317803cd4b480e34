// KXAppDelegate: initialisation, start-up, notifications, system alerts and
// the hand-over from the login window to the main window.
#include "app/shell/kxappdelegate.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <utility>

#include "app/common/kxshellalerts.h"
#include "app/common/kxshellmainwindow.h"
#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/shell/kxappautostatus.h"
#include "app/shell/kxappavailability.h"
#include "app/shell/kxappeventrouter.h"
#include "app/shell/kxappstatusmenumodel.h"
#include "app/shell/kxappstorealerts.h"
#include "app/shell/kxappupdatecheck.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxserversetting.h"
#include "app/shell/kxshellnotices.h"
#include "app/shell/kxwatcherhandler.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/kxversion.h"
#include "core/utility/kxhostservices.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/userdefaults.h"

namespace {

// Not owned: the constructor sets it and the destructor clears it, so sharedDelegate() answers
// null outside the delegate's life.
KXAppDelegate* gKXAppDelegateShared = nullptr;

constexpr std::chrono::milliseconds kKXShowMainWinDelay{2000};

}  // namespace

// The roles get callbacks rather than values for what changes later, such as the windows and the
// user kind, so each call reads the current state. Raw pointers between roles fix the order here:
// the automatic status and the router take m_availability.get(), and the router also
// m_updateCheck.get(), so those must exist first.
KXAppDelegate::KXAppDelegate(Environment environment) : m_env(std::move(environment)) {
    m_statusMenu = std::make_unique<KXAppStatusMenuModel>(
        KXAppStatusMenuModel::Environment{m_env.serviceCenter, [this] { return m_mainWindowController.get(); }});
    m_updateCheck = std::make_unique<KXAppUpdateCheck>(
        KXAppUpdateCheck::Environment{m_env.alerts, m_env.serviceCenter, m_env.availabilityCore});
    // These callbacks use m_storeAlerts, which is made last, so the quit sequence must not call
    // them before this constructor is done.
    m_quitSequence = std::make_unique<KXAppQuitSequence>(KXAppQuitSequence::Environment{
        m_env.defaults, m_env.serviceCenter, m_env.alerts, m_env.relauncher, m_env.availabilityCore,
        m_env.quitApplication, m_env.releaseSingleInstance,
        [this](bool mayAsk) { return m_storeAlerts->askAboutUnstoredWrites(mayAsk); },
        [this] { applicationWillTerminate(); }, [this] { return m_storeAlerts->withdrawUnstoredWritesQuestion(); }});
    // Takes the address of m_status, as the router does below, so both roles and onLoginOk() work
    // on the same status bits.
    m_availability = std::make_unique<KXAppAvailability>(KXAppAvailability::Environment{
        m_env.serviceCenter, m_env.alerts, m_env.availabilityCore, [this] { return m_mainWindowController.get(); },
        [this] { return m_loginWindow; }, [this] { return m_userKind; },
        [this](bool isAutoCheckUpdate) { checkUpdate(isAutoCheckUpdate); }, &m_status});
    m_autoStatus = std::make_unique<KXAppAutoStatus>(KXAppAutoStatus::Environment{
        m_availability.get(), [this] { return m_userKind; }, [this] { return m_mainWindowController.get(); }});
    // The third window callback is true while the login window is the main window, no main window
    // exists and one can be made. Without makeMainWindow it stays false, since no controller would
    // ever come to take the held messages.
    m_eventRouter = std::make_unique<KXAppEventRouter>(KXAppEventRouter::Environment{
        m_env.serviceCenter, m_env.alerts, m_env.groupServices, m_availability.get(), m_updateCheck.get(),
        [this] { return m_mainWin; }, [this] { return m_mainWindowController.get(); },
        [this] { return m_mainWin && !m_mainWindowController && m_env.makeMainWindow; }, &m_status,
        [this](const std::string& text, const std::string& leftButton, const std::string& rightButton,
               std::function<void(int)> completionHandler) {
            // What the core reports comes unasked: a disconnection, an
            // invitation, a group's change.
            systemAlert(text, leftButton, rightButton, std::move(completionHandler), true);
        },
        [this](const std::string& discussId) { notification(KXDiscussDidQuit{discussId}); }});
    m_storeAlerts = std::make_unique<KXAppStoreAlerts>(KXAppStoreAlerts::Environment{
        m_env.alerts, m_env.defaults, [this] { return m_mainWindowController.get(); },
        [this](bool shouldTerminate) { replyToApplicationShouldTerminate(shouldTerminate); }});
    // Registered once all roles exist, because the forwards reached through these shared pointers
    // dereference them without a check.
    gKXAppDelegateShared = this;
    KXAppAlerts::setShared(this);
    KXAppStatusServices::setShared(this);
}

KXAppDelegate::~KXAppDelegate() {
    *m_alive = false;
    removeMonitorForMouseEvent();
    // The observers capture this delegate, so a notice posted after its end would reach a dead
    // object if they stayed.
    for (const auto token : m_observers) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // This token belongs to the service centre, not to the notification centre, and is therefore
    // kept apart from m_observers; 0 means it was never installed.
    if (m_kindObserver) serviceCenter().removeCurrentkindObserver(m_kindObserver);
    // The main window goes while the delegate is whole: its menus and views
    // take themselves off the delegate's lists as they go.
    m_mainWindowController.reset();
    // Cleared only while it still points here, so the end of one delegate does not unregister
    // another that took its place. The two shared pointers below follow the same rule.
    if (gKXAppDelegateShared == this) gKXAppDelegateShared = nullptr;
    if (KXAppAlerts::shared() == this) KXAppAlerts::setShared(nullptr);
    if (KXAppStatusServices::shared() == this) KXAppStatusServices::setShared(nullptr);
}

KXAppDelegate* KXAppDelegate::sharedDelegate() { return gKXAppDelegateShared; }

// m_loginWindow stays null until animationDidStop() moves m_mainWin into it or setLoginWindow()
// sets it; before that, this and reSigninLoginWindow() do nothing.
void KXAppDelegate::orderOutLoginWindow() {
    if (m_loginWindow) m_loginWindow->orderOut();
}

void KXAppDelegate::reSigninLoginWindow() {
    if (m_loginWindow) m_loginWindow->onReSignin();
}

platform::UserDefaults& KXAppDelegate::defaults() const {
    return m_env.defaults ? *m_env.defaults : platform::UserDefaults::standardUserDefaults();
}

KXServiceCenter& KXAppDelegate::serviceCenter() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

void KXAppDelegate::init() {
    m_loginUser.reset();
    std::error_code ignored;
    // Makes missing parent folders too. A failure is ignored, so start-up goes on without the
    // folder.
    std::filesystem::create_directories(KXServiceCenter::appSupportDirectory() + "/logs", ignored);
}

void KXAppDelegate::applicationDidFinishLaunching() {
    m_availability->setIsNeedReconn(false);
    // Before anything opens a store: what goes wrong with one reaches the person.
    m_storeAlerts->installStoreAlerts();
    KXCoreManager::sharedInstance();
    KXHostServices::sharedInstance();
    // Written only when no value is stored, so a value already there, even false, is kept.
    if (defaults().objectForKey("ApplePersistenceIgnoreState").isAbsent()) {
        defaults().setBool(true, "ApplePersistenceIgnoreState");
        synchronizeDefaultsSoon();
    }
    installApplicationReachability();
    installUserEventAndNotification();
    installProtocolsDelegate();
    setupAppBaseDirectory();
    // Comes after setupAppBaseDirectory(), which initialises the global cache path that this step
    // hands to GlobalConfig.
    installServerAndCachePath();
    setGlobalConfigVersion();
    hideStatusMenus();
    KXWatcherHandler::sharedHandler();  // made and installed on first use
    // Shown after the observers and the event router are in place, so a login from this window
    // finds its receivers.
    if (m_mainWin) m_mainWin->showWindow();
    insertMonitorForMouseEvent();
    m_quitSequence->setRestart(false);
}

void KXAppDelegate::installUserEventAndNotification() {
    auto& center = platform::NotificationCenter::defaultCenter();
    m_observers.push_back(platform::observe<KXAllTransfersStopped>(
        center, [this](const KXAllTransfersStopped&) { handlerCancelAllFileTransferFinished(); }));
    m_observers.push_back(
        platform::observe<KXLoginDidSucceed>(center, [this](const KXLoginDidSucceed&) { onLoginOk(); }));
    // Runs when the current kind changes: the status marks are refreshed first, then the
    // availability role learns which presence is shown.
    m_kindObserver = serviceCenter().addCurrentkindObserver([this](std::uint64_t kind) {
        loadStatus();
        m_availability->presenceShown(kind);
    });
}

void KXAppDelegate::setupAppBaseDirectory() { KXServiceCenter::initAppSupportAndGlobalCachePath(); }

KXAppDelegate::ServerSetting KXAppDelegate::resolveServerSetting(platform::UserDefaults& defaults) {
    const KXServerSetting shared = kxServerSettingFromDefaults(defaults);
    const std::optional<std::string> stored = defaults.stringForKey("server");
    // Only an absent or blank host is replaced in the defaults. One with white space around it is
    // used trimmed but stays stored as it was.
    if (!stored || kxServerTrim(*stored).empty()) defaults.setObject(platform::Value(shared.server), "server");
    const std::int64_t port = kxServerPortValue(defaults.objectForKey("port"));
    // Compared first so that a good port causes no write; a stored 70000 is out of range, so 5222
    // is used and written back.
    if (port != shared.port) defaults.setInteger(shared.port, "port");
    return ServerSetting{shared.server, shared.port};
}

void KXAppDelegate::installServerAndCachePath() {
    const ServerSetting setting = resolveServerSetting(defaults());
    // resolveServerSetting() only changes the defaults; this call gets those changes written, on
    // the next turn.
    synchronizeDefaultsSoon();
    kxInstallServerSetting(KXServerSetting{setting.server, setting.port, kxPictureServerFromDefaults(defaults())});
    GlobalConfig& config = GlobalConfig::instance();
    const std::string cache = KXServiceCenter::globalCacheDirectoryPath();
    // Large heads, small heads and application icons share one cache folder.
    config.setBigHeadPath(cache);
    config.setSmallHeadPath(cache);
    config.setAppIconPath(cache);
}

void KXAppDelegate::setGlobalConfigVersion() {
    // The build's product version and build number, as Qt's application
    // version and `kx --version` give them.
    GlobalConfig& config = GlobalConfig::instance();
    config.setBuildNumber(kKXBuildNumber);
    config.setClientVersion(kKXProductVersion);
}

void KXAppDelegate::synchronizeDefaultsSoon() {
    // Requests made while one is pending are folded into it: three calls in one turn post one task
    // and write once.
    if (m_syncPending) return;
    m_syncPending = true;
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive] {
        // The task may outlive the delegate. m_alive goes with it, so this check must come before
        // any member is touched.
        if (alive.expired()) return;
        // Cleared before the write, so a request raised during synchronize() posts a new task
        // instead of being lost.
        m_syncPending = false;
        defaults().synchronize();
    });
}

void KXAppDelegate::postCatching(std::function<void()> post) {
    // The catch is inside the task, so an exception is stopped on the later turn as well and does
    // not reach the main loop. One not derived from std::exception is dropped without a log line.
    auto caught = [post = std::move(post)] {
        try {
            post();
        } catch (const std::exception& error) {
            std::cerr << error.what() << '\n';
        } catch (...) {
        }
    };
    // On the main thread the observers have run by the time this returns; from another thread the
    // work is only queued.
    if (platform::MainLoop::instance().isMainThread())
        caught();
    else
        platform::MainLoop::instance().post(std::move(caught));
}

void KXAppDelegate::systemAlert(const std::string& text, const std::string& leftButton, const std::string& rightButton,
                                std::function<void(int)> completionHandler) {
    // Calls through the KXAppAlerts interface count as asked for; the router's callback passes
    // true instead.
    systemAlert(text, leftButton, rightButton, std::move(completionHandler), false);
}

void KXAppDelegate::systemAlert(const std::string& text, const std::string& leftButton, const std::string& rightButton,
                                std::function<void(int)> completionHandler, bool unasked) {
    std::weak_ptr<bool> alive = m_alive;
    // Posted even from the main thread, so the caller returns before a sheet appears. The texts
    // are captured as copies, because the caller's strings may be gone by then.
    platform::MainLoop::instance().post([this, alive, text, leftButton, rightButton, completionHandler, unasked] {
        // Without alerts the message is dropped and completionHandler is not called, so a caller
        // must not count on an answer.
        if (alive.expired() || !m_env.alerts) return;
        if (unasked)
            m_env.alerts->showUnaskedSheet(kxText("system Message"), text, rightButton, leftButton, completionHandler);
        else
            m_env.alerts->showSheetModalForWindow(kxText("system Message"), text, rightButton, leftButton,
                                                  completionHandler);
    });
}

void KXAppDelegate::onLoginOk() {
    // The stream can end between the sign-in's answer and this hand-over
    // (a line it cannot read, delivered at once): the window then shows
    // offline and the outage's notice, and the reconnection its end brought
    // goes on.
    const bool up = m_availability->availabilityCore().isLoggedIn();
    if (up) {
        // Clears three bits, sets bit 4 and leaves the others: a status of 19 (1, 2 and 16)
        // becomes 5. The connection's state is read once into up, so this step and the presence
        // step at the end agree.
        m_status &= ~std::int64_t(2 | 8 | 16);
        m_status |= 4;
        m_availability->connectionCameUp();
    }
    // The first login makes the main window and schedules its display; a later one finds the
    // window there and only refreshes the name, the held messages and the presence.
    if (!m_mainWindowController) {
        // Without a factory the pointer stays null, which is why the later uses check it.
        if (m_env.makeMainWindow) m_mainWindowController = m_env.makeMainWindow();
        m_storeAlerts->showStoreWarning();
        m_availability->showConnectionNotice();
        std::weak_ptr<bool> alive = m_alive;
        platform::MainLoop::instance().postDelayed(kKXShowMainWinDelay, [this, alive] {
            if (!alive.expired()) onShowMainWin();
        });
    } else {
        std::cerr << "KX relogin ok!" << '\n';
    }
    if (m_mainWindowController) m_mainWindowController->setSignedInName(serviceCenter().currentLoginUserName());
    // Must follow the making of the main window, whose controller stores these messages.
    m_eventRouter->announceHeldMessages();
    if (up)
        changeUserStatus(KXCoreManager::sharedInstance()->wantsPresence());
    else
        m_availability->showOffline();
}

void KXAppDelegate::onShowMainWin() {
    m_statusMenu->show();
    std::weak_ptr<bool> alive = m_alive;
    // A timer of no delay, not a post: the next turn of the loop, ahead of
    // the posted work that waits. Signed in to a large organisation, the
    // queue holds thousands of presence deliveries by now, and a post at its
    // back kept the window from showing for many seconds after the hand-over.
    platform::MainLoop::instance().postDelayed(std::chrono::milliseconds::zero(), [this, alive] {
        if (!alive.expired()) animationDidStop();
    });
}

void KXAppDelegate::animationDidStop() {
    // Only the first pass swaps the windows. When applicationShouldHandleReopen() brings control
    // here again, m_mainWin is null and the main window is just shown.
    if (m_mainWin) {
        m_mainWin->orderOut();
        // The login window is kept, hidden, so that reSigninLoginWindow() can use it later; the
        // delegate owns neither pointer.
        m_loginWindow = m_mainWin;
        m_mainWin = nullptr;
    }
    if (m_mainWindowController) m_mainWindowController->showWindow();
    // Group events that came while the login window was in front.
    m_eventRouter->drainHeldGroupEvents();
}

void KXAppDelegate::windowWillClose(bool isLoginWindow) {
    // Once a user name is known, closing the login window no longer ends the application.
    if (isLoginWindow && serviceCenter().currentLoginUserName().empty()) terminate();
}

bool KXAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) {
        // Makes the window if the login has not done so. A later onLoginOk() then finds it and
        // takes the branch for a repeated login.
        if (!m_mainWindowController && m_env.makeMainWindow) {
            m_mainWindowController = m_env.makeMainWindow();
            m_storeAlerts->showStoreWarning();
        }
        // After the window is made, for the same reason as in onLoginOk().
        m_eventRouter->announceHeldMessages();
        std::weak_ptr<bool> alive = m_alive;
        // Posted, so the answer to the reopen request is given before the window is shown.
        platform::MainLoop::instance().post([this, alive] {
            if (!alive.expired()) onShowMainWin();
        });
    }
    return true;
}

// ---- the end (KXAppQuitSequence) ----

void KXAppDelegate::terminate() { m_quitSequence->terminate(); }

// The quit sequence decides what to ask; the delegate only passes the kind of request on.
void KXAppDelegate::terminateBySignal() { m_quitSequence->terminateBySignal(); }

KXAppDelegate::TerminateReply KXAppDelegate::applicationShouldTerminate() {
    return m_quitSequence->applicationShouldTerminate();
}

// KXAppStoreAlerts answers through this as well, by the callback given to it in the constructor.
void KXAppDelegate::replyToApplicationShouldTerminate(bool shouldTerminate) {
    m_quitSequence->replyToApplicationShouldTerminate(shouldTerminate);
}

// Run by the KXAllTransfersStopped observer, which lets a quit sequence waiting for cancelled
// transfers go on.
void KXAppDelegate::handlerCancelAllFileTransferFinished() { m_quitSequence->handlerCancelAllFileTransferFinished(); }

void KXAppDelegate::switchAccount() { m_quitSequence->switchAccount(); }

// The quit sequence calls this through its callback, and the call goes back into it for the roster
// cache, so writeRosterCache() must not ask for termination again. The destructor removes the
// mouse monitor once more, which covers an end that did not come this way.
void KXAppDelegate::applicationWillTerminate() {
    removeMonitorForMouseEvent();
    m_quitSequence->writeRosterCache();
}
