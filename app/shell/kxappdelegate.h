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
#include <deque>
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
class KXShellMainWindow;
class KXRelauncher;
class KXServiceCenter;
class KXSettingWindowController;
class KXWatcherHandler;
class KXHostReachability;
class KXAppCoreDelegate;
class KXAppGroupServices;
class KXMessageData;
class BaseNode;
class GroupNode;
class GroupMember;
class DiscussNode;
class SAASAppNode;
class ChatMessage;
class FileMessageObject;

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

// A number as the object of a notification ("disconnect" carries the reason).
class KXNumberObject : public platform::Object {
public:
    explicit KXNumberObject(std::int64_t value) : m_value(value) {}
    std::int64_t value() const { return m_value; }

private:
    std::int64_t m_value;
};

// A text as the object of a notification (a group's or discussion's id).
class KXTextObject : public platform::Object {
public:
    explicit KXTextObject(std::string text) : m_text(std::move(text)) {}
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// A received message as the object or user-info value of a notification
// ("reviceFile", "reviceNewMessage").
class KXMessageDataObject : public platform::Object {
public:
    explicit KXMessageDataObject(std::shared_ptr<KXMessageData> message) : m_message(std::move(message)) {}
    const std::shared_ptr<KXMessageData>& message() const { return m_message; }

private:
    std::shared_ptr<KXMessageData> m_message;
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
        std::function<std::unique_ptr<KXShellMainWindow>()> makeMainWindow;
        // Ends the event loop (after everything else of the end has run).
        std::function<void()> quitApplication;
        // Closes the single-instance socket before a new instance starts.
        std::function<void()> releaseSingleInstance;
        // Group look-ups and invitation answers; null: the core's proxy.
        KXAppGroupServices* groupServices = nullptr;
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

    // ---- core events (kxappdelegate_events.cpp, kxappdelegate_roster.cpp) ----
    // Makes this delegate the receiver of eleven of the event centre's
    // families (all but login and custom query). The centre holds them
    // weakly; the receiver lives as long as this delegate.
    void installProtocolsDelegate();
    void uninstallProtocolsDelegate();
    // The text of an offline reason code (7: empty).
    static std::string reasonDescription(int code);

    void disconnected(int reason);
    void startReconnect();
    void ReconnectFailed();
    void ReconnectSuccess();

    void OnMessageRecved(const std::shared_ptr<ChatMessage>& message);
    void OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& message);
    void OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& message);
    void OnMailRecved(const std::optional<std::string>& sender, const std::optional<std::string>& topic,
                      const std::optional<std::string>& mailid);
    void OnOfflinefileRecved(const std::optional<std::string>& jid, const std::optional<std::string>& fileName);
    void OnHeadPicDownload(const std::optional<std::string>& id, std::int64_t pictype);
    void OnPicDownload(const std::optional<std::string>& picture, const std::optional<std::string>& type,
                       std::int64_t code);
    void OnVcard(const std::shared_ptr<BaseNode>& node);
    void OnNeedUpdate(const std::optional<std::string>& address, bool force);
    void OnNoNeedUpdate();
    // End of the update alert: 1 ("update") opens the download address.
    void alertEnded(int returnCode);

    // The record of a received message (chatType 0 one-to-one, 1
    // discussion, 2 group); an offline file gets its download address and
    // the notice text. An unreadable send time dates it `received`.
    static std::shared_ptr<KXMessageData> messageRecord(const ChatMessage& message, std::uint64_t chatType,
                                                        const std::string& offlinePassword,
                                                        double receivedSecondsSinceReference);
    // "http://host[:port]/?ver=..&check=..&fid=..[&suffix=..]" with every
    // value percent-encoded; nullopt when the address is not a host with
    // an optional port.
    static std::optional<std::string> offlineFileDownloadAddress(const FileMessageObject& file,
                                                                 const std::string& offlinePassword);
    // A byte count as a size text with the localized unit names.
    static std::string fileSizeText(std::uint64_t bytes);

    void OnRoster(const std::vector<std::shared_ptr<BaseNode>>& groups);
    void OnPresenceChange(const std::shared_ptr<BaseNode>& node, bool flush);
    void OnGroupList(const std::vector<std::shared_ptr<GroupNode>>& groups);
    void OnGroupDetails(const std::shared_ptr<GroupNode>& group);
    void OnInvited(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                   const std::optional<std::string>& jidinviter, const std::optional<std::string>& nickinviter);
    void OnRemoved(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                   const std::optional<std::string>& jidinviter, const std::optional<std::string>& nickinviter);
    void OnGroupDroped(const std::shared_ptr<GroupNode>& group);
    void OnNewMember(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& memberNode);
    void OnMemberExit(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& memberNode);
    void OnRoleModify(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                      const std::optional<std::string>& fromid, const std::optional<std::string>& fromnick,
                      const std::optional<std::string>& toid, const std::optional<std::string>& tonick,
                      const std::optional<std::string>& newrole);
    void OnGroupNameModify(const std::shared_ptr<GroupNode>& group);
    void OnGroupPublicModify(const std::shared_ptr<GroupNode>& group);
    void OnDiscussList(const std::vector<std::shared_ptr<DiscussNode>>& discusses);
    void OnDiscussDetails(const std::shared_ptr<DiscussNode>& discuss);
    void OnNewDiscussNode(const std::shared_ptr<DiscussNode>& discuss);
    void OnQuit(const std::optional<std::string>& discussid, const std::optional<std::string>& member);
    void OnTopicModified(const std::shared_ptr<DiscussNode>& discuss);
    void OnAppList(const std::vector<std::shared_ptr<SAASAppNode>>& apps);
    void OnVelaAppList(const std::vector<std::shared_ptr<SAASAppNode>>& apps);

    // Whether the login window is still what the user sees.
    bool loginWindowInFront() const;
    // Group events held back while the login window is in front.
    std::size_t heldGroupEventCount() const { return m_heldGroupEvents.size(); }

    // ---- availability and reconnection (filled in by their own file) ----
    void installLoginTestTimer(bool fromAlert) { (void)fromAlert; }
    void uninstallLoginTestTimer() {}
    void onReconnectFailed() {}
    void onReconnectSuccess() {}
    void updateInterfaceWithReachability() {}
    // The service host's availability as the watcher reports it; empty
    // until the watcher is installed (nothing is known then).
    void setHostReachability(std::function<bool()> isReachable) { m_hostIsReachable = std::move(isReachable); }

    // ---- fields ----
    std::int64_t status() const { return m_status; }
    std::uint64_t reconnectCount() const { return m_reconnectCount; }
    bool isNeedReconn() const { return m_isNeedReconn; }
    bool isAutoCheckUpdate() const { return m_isAutoCheckUpdate; }
    void setIsAutoCheckUpdate(bool value) { m_isAutoCheckUpdate = value; }
    const std::string& newVersionDownloadURLString() const { return m_newVersionDownloadURLString; }
    bool updateAlertShown() const { return m_updateAlertShown; }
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
    KXShellMainWindow* mainWindowController() const { return m_mainWindowController.get(); }
    const Version& ver() const { return m_ver; }

    // Banners and their reply box are always there.
    static bool isOnMountainLionOrNewer() { return true; }
    static bool isOnMavericksOrNewer() { return true; }

private:
    platform::UserDefaults& defaults() const;
    KXServiceCenter& serviceCenter() const;
    void showQuitSheet();
    void finishTermination();
    void writeRosterCache();
    void announceMessage(const std::shared_ptr<ChatMessage>& message, std::uint64_t chatType);
    KXAppGroupServices& groupServices() const;
    // Runs `event` now, or once the login window has gone (in arrival order).
    void holdBackGroupEvent(std::function<void()> event);
    void drainHeldGroupEvents();
    void showRoleChange(const std::optional<std::string>& groupid, const std::optional<std::string>& groupname,
                        const std::optional<std::string>& fromid, const std::optional<std::string>& fromnick,
                        const std::optional<std::string>& toid, const std::optional<std::string>& newrole);
    bool isSignedInUser(const std::optional<std::string>& jid) const;
    // Queues `task` on the main loop while this delegate lives.
    void postWhileAlive(std::function<void()> task);

    Environment m_env;
    std::vector<platform::NotificationCenter::ObserverToken> m_observers;
    std::uint64_t m_kindObserver = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::shared_ptr<KXAppCoreDelegate> m_coreDelegate;
    std::deque<std::function<void()>> m_heldGroupEvents;
    bool m_drainingHeldGroupEvents = false;
    std::function<bool()> m_hostIsReachable;
    // Set while an update offer is shown, and kept after "cancel" so that
    // later offers of this run are dropped.
    bool m_updateAlertShown = false;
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
    std::unique_ptr<KXShellMainWindow> m_mainWindowController;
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
