#pragma once
// The application delegate: start-up, the hand-over from the login window to
// the main window, the shell's two ways of posting notifications, system
// alerts and every way the process ends. One per process (reachable through
// sharedDelegate() while it lives).
//
// Main thread only, except the two notification() posters, which may be
// called from any thread (off the main thread they post on a later turn of
// the main loop without waiting). Every delay goes through
// platform::MainLoop::instance(), so tests run it in virtual time.
//
// Quitting: every request (menu, closing the login window before a login,
// SIGTERM, SIGINT, a change of account) goes through terminate(), which asks
// applicationShouldTerminate(). With a transfer running (status 2) the quit
// sheet decides; otherwise the data is saved, the user defaults are
// synchronised, the roster cache is written, the reopen socket is closed, a
// new instance is started when one is wanted, and the event loop ends.
//
// The core-event handlers (installProtocolsDelegate), availability and
// reconnection, the status menu, the update check and the automatic status
// changes are declared here and filled in by their own files.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notificationcenter.h"
#include "platform/object.h"
#include "platform/value.h"

class KXShellAlerts;
class KXLoginWindow;
class KXMainWindow;
class KXRelauncher;
class KXServiceCenter;
class KXSettingWindowController;
class KXWatcherHandler;
class KXHostReachability;

namespace platform {
class UserDefaults;
}

// A boolean as the object of a notification ("cancelAllFileTransfer").
class KXBoolObject : public platform::Object {
public:
    explicit KXBoolObject(bool value) : m_value(value) {}
    bool value() const { return m_value; }

private:
    bool m_value;
};

class KXAppDelegate {
public:
    enum TerminateReply { TerminateCancel = 0, TerminateNow = 1, TerminateLater = 2 };

    struct Version {
        std::int64_t majorVersion = 0;
        std::int64_t minorVersion = 0;
        std::int64_t patchVersion = 0;
    };
    // The login host and port used, after the replacements of start-up.
    struct ServerSetting {
        std::string server;
        std::int32_t port = 0;
    };

    // What the delegate works with. Every pointer is not owned and outlives
    // the delegate; null ones fall back to the process's own (standard user
    // defaults, the service centre) or to nothing (no alerts, no relaunch).
    struct Environment {
        platform::UserDefaults* defaults = nullptr;
        KXServiceCenter* serviceCenter = nullptr;
        KXShellAlerts* alerts = nullptr;
        KXRelauncher* relauncher = nullptr;
        // Makes the main window; its Quit and Switch account actions call
        // terminate() and switchAccount().
        std::function<std::unique_ptr<KXMainWindow>()> makeMainWindow;
        // Ends the event loop (after everything else of the end has run).
        std::function<void()> quitApplication;
        // Closes the single-instance socket before a new instance starts.
        std::function<void()> releaseSingleInstance;
    };

    static constexpr std::int32_t kDefaultPort = 5222;

    explicit KXAppDelegate(Environment environment);
    ~KXAppDelegate();
    KXAppDelegate(const KXAppDelegate&) = delete;
    KXAppDelegate& operator=(const KXAppDelegate&) = delete;

    static KXAppDelegate* sharedDelegate();

    // ---- start-up ----
    // Records the system version and makes the "logs" folder under the
    // application folder.
    void init();
    // The login window that is the main window at launch (not owned).
    void setMainWin(KXLoginWindow* window) { m_mainWin = window; }
    KXLoginWindow* mainWin() const { return m_mainWin; }
    void applicationDidFinishLaunching();
    void installUserEventAndNotification();
    void installServerAndCachePath();
    void setGlobalConfigVersion();
    // "server" trimmed of white space; blank or absent: the default login
    // host, stored. "port" as a number (a text of digits counts); below 1 or
    // above 65535: 5222, stored. Stored changes are synchronised on the next
    // main-loop turn by the caller.
    static ServerSetting resolveServerSetting(platform::UserDefaults& defaults);

    // ---- steps filled in by other files (they do nothing yet) ----
    void installApplicationReachability() {}
    void installProtocolsDelegate() {}  // the core-event handlers
    void setupAppBaseDirectory();
    void hideStatusMenus() {}
    void showStatusMenus() {}
    void insertMonitorForMouseEvent() {}
    void removeMonitorForMouseEvent() {}
    void changeUserStatus(std::int32_t kind) { (void)kind; }
    void loadStatus() {}

    // ---- notifications ----
    // Posted on the default centre on the main thread: at once when called
    // there, else on a later turn. An empty name posts nothing. The first
    // form logs and drops an exception an observer throws.
    void notification(const std::string& name, platform::ObjectRef object);
    void notification(const std::string& name, platform::ObjectRef object, platform::Dictionary userInfo);
    // A system message on a later main-loop turn; right answers 1, left 0.
    void systemAlert(const std::string& text, const std::string& leftButton, const std::string& rightButton,
                     std::function<void(int)> completionHandler);

    // ---- login to main window ----
    void onLoginOk();
    void onShowMainWin();
    void animationDidStop();
    // Any window closing; a login window closing before anyone is signed in
    // ends the application.
    void windowWillClose(bool isLoginWindow);
    // Dock-icon click stand-in (a second start of the program).
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // ---- the end ----
    // The one way to ask the process to end.
    void terminate();
    TerminateReply applicationShouldTerminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    void applicationWillTerminate();
    void handlerCancelAllFileTransferFinished();
    void switchAccount();
    bool terminationPending() const { return m_terminationPending; }

    // Synchronises the user defaults on the next main-loop turn (several
    // changes in one turn make one write).
    void synchronizeDefaultsSoon();

    // ---- fields ----
    std::int64_t status() const { return m_status; }
    std::uint64_t userKind() const { return m_userKind; }
    void setUserKind(std::uint64_t kind) { m_userKind = kind; }
    const std::optional<std::string>& loginUser() const { return m_loginUser; }
    void setLoginUser(std::optional<std::string> user) { m_loginUser = std::move(user); }
    const std::optional<std::string>& loginPass() const { return m_loginPass; }
    void setLoginPass(std::optional<std::string> pass) { m_loginPass = std::move(pass); }
    std::int32_t loginKind() const { return m_loginKind; }
    KXLoginWindow* loginWindow() const { return m_loginWindow; }
    void setLoginWindow(KXLoginWindow* window) { m_loginWindow = window; }
    bool restart() const { return m_restart; }
    KXMainWindow* mainWindowController() const { return m_mainWindowController.get(); }
    const Version& ver() const { return m_ver; }

private:
    platform::UserDefaults& defaults() const;
    KXServiceCenter& serviceCenter() const;
    void showQuitSheet();
    void finishTermination();
    void writeRosterCache();

    Environment m_env;
    std::vector<platform::NotificationCenter::ObserverToken> m_observers;
    std::uint64_t m_kindObserver = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_syncPending = false;
    bool m_terminationPending = false;
    bool m_terminated = false;

    // Fields of the delegate, in their given order.
    std::int64_t m_status = 0;
    std::uint64_t m_userKind = 0;
    KXWatcherHandler* m_watcher = nullptr;
    std::optional<std::string> m_loginUser;
    std::optional<std::string> m_loginPass;
    std::int32_t m_loginKind = 0;
    KXLoginWindow* m_loginWindow = nullptr;
    bool m_isAutoCheckUpdate = false;
    bool m_restart = false;
    std::uint64_t m_reconnectCount = 0;
    bool m_isNeedReconn = false;
    KXSettingWindowController* m_settingctrl = nullptr;
    std::string m_newVersionDownloadURLString;
    std::unique_ptr<KXMainWindow> m_mainWindowController;
    // The status menu and its items, and the capture item: no menus yet.
    void* m_statusMenu = nullptr;
    void* m_onlineMenu = nullptr;
    void* m_awayMenu = nullptr;
    void* m_busyMenu = nullptr;
    void* m_invisibleMenu = nullptr;
    void* m_offlineMenu = nullptr;
    KXLoginWindow* m_mainWin = nullptr;
    void* m_screenCaptureMenu = nullptr;
    void* m_mMonitorMlocal = nullptr;
    void* m_mMonitorGlocal = nullptr;
    void* m_alertTemp = nullptr;
    std::uint64_t m_idleTimer = 0;  // a platform::MainLoop timer id
    std::uint64_t m_idleTimerCount = 0;
    std::uint64_t m_idleTimerCountNext = 0;
    void* m_idleTimerRunLoop = nullptr;
    std::uint64_t m_loginTestTimer = 0;  // a platform::MainLoop timer id
    std::int64_t m_loginTestTimerCount = 0;
    void* m_loginTestRunLoop = nullptr;
    std::int64_t m_reconnectTime = 0;
    KXHostReachability* m_hostReachability = nullptr;
    KXHostReachability* m_internetReachability = nullptr;
    Version m_ver;
};
