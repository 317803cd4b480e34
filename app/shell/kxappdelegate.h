#pragma once
// The application delegate: start-up, the hand-over from the login window to
// the main window, the shell's way of posting notices, system
// alerts and every way the process ends. One per process (reachable through
// sharedDelegate() while it lives).
//
// Main thread only, except notification(), which may be
// called from any thread (off the main thread they post on a later turn of
// the main loop without waiting). Every delay goes through
// platform::MainLoop::instance(), so tests run it in virtual time.
//
// Quitting: every request (menu, closing the login window before a login,
// a change of account) goes through terminate(), SIGTERM and SIGINT through
// terminateBySignal(), which asks nobody; the sequence of the end is
// KXAppQuitSequence's (kxappquitsequence.h).
//
// Received messages: while the login window is the main window and the
// main window, whose controller stores them, is not made yet (the first
// sign-in, until its hand-over), they are held and then announced in
// arrival order, so the lines of a sign-in's first moments are stored too
// (their receipts wait for the history).
//
// The delegate composes its roles, each an object of its own that it makes
// and owns, and keeps their methods as forwards: the router of the core's
// events (KXAppEventRouter, which also holds the received messages and group
// events back), availability and reconnection (KXAppAvailability), the
// automatic status changes (KXAppAutoStatus), the status menu's model
// (KXAppStatusMenuModel), the update check (KXAppUpdateCheck), the quit
// sequence (KXAppQuitSequence) and the stores' faults (KXAppStoreAlerts).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/kxappalerts.h"
#include "app/common/kxappstatusservices.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxstatusmenu.h"
#include "app/shell/kxappquitsequence.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/object.h"
#include "platform/value.h"

class KXShellAlerts;
class KXLoginWindow;
class KXShellMainWindow;
class KXRelauncher;
class KXServiceCenter;
class KXSettingWindowController;
class KXAppAvailability;
class KXAppAvailabilityCore;
class KXAppAutoStatus;
class KXAppStatusMenuModel;
class KXAppStoreAlerts;
class KXAppUpdateCheck;
class KXAppEventRouter;
class KXAppGroupServices;
class KXAppWindowServices;
class KXLoginWindowView;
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
class Reachability;
struct InputEvent;
}  // namespace platform

class KXAppDelegate : public KXAppAlerts, public KXAppStatusServices, public KXStatusMenuActions {
public:
    using TerminateReply = KXAppQuitSequence::TerminateReply;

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
        // The About window, the capture, the preview panel and the screens;
        // null: those actions do nothing.
        KXAppWindowServices* windowServices = nullptr;
        // Reconnects, quiet logouts and the connection state for the
        // availability and automatic status; null: the core's proxy.
        KXAppAvailabilityCore* availabilityCore = nullptr;
    };

    static constexpr std::int32_t kDefaultPort = 5222;

    explicit KXAppDelegate(Environment environment);
    ~KXAppDelegate() override;
    KXAppDelegate(const KXAppDelegate&) = delete;
    KXAppDelegate& operator=(const KXAppDelegate&) = delete;

    static KXAppDelegate* sharedDelegate();

    // ---- start-up ----
    // Makes the "logs" folder under the application folder.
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

    // ---- start-up steps: the base folders, the status menu, the input monitors, the presence ----
    void setupAppBaseDirectory();
    void hideStatusMenus();
    void insertMonitorForMouseEvent();
    void removeMonitorForMouseEvent();
    // Applies a presence the application asks for by itself (after login,
    // reconnection, idleness, sleep, lock): offline always applies; any
    // other goes through checkPresence() against the user's own choice, to
    // the main window's display and to the core.
    void changeUserStatus(std::int32_t kind);
    void loadStatus();

    // ---- notifications ----
    // Posts the notice on the default centre on the main thread: at once when
    // called there, else on a later turn without waiting. An exception an
    // observer throws is logged and dropped.
    template <platform::Notice T>
    void notification(T notice) {
        postCatching(
            [notice = std::move(notice)] { platform::post(platform::NotificationCenter::defaultCenter(), notice); });
    }
    // A system message on a later main-loop turn; right answers 1, left 0.
    void systemAlert(const std::string& text, const std::string& leftButton, const std::string& rightButton,
                     std::function<void(int)> completionHandler) override;
    // The same, raised by kx on its own (`unasked`): it takes no key of
    // someone typing.
    void systemAlert(const std::string& text, const std::string& leftButton, const std::string& rightButton,
                     std::function<void(int)> completionHandler, bool unasked);

    // ---- login to main window ----
    void onLoginOk();
    void onShowMainWin();
    void animationDidStop();
    // Any window closing; a login window closing before anyone is signed in
    // ends the application.
    void windowWillClose(bool isLoginWindow);
    // Dock-icon click stand-in (a second start of the program).
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;

    // ---- the end ----
    // The one way to ask the process to end.
    void terminate() override;
    // A quit signal's way: the same end, asking nobody, and never given up.
    void terminateBySignal();
    TerminateReply applicationShouldTerminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    void applicationWillTerminate();
    void handlerCancelAllFileTransferFinished();
    void switchAccount() override;
    KXAppQuitSequence& quitSequence() const { return *m_quitSequence; }

    // Synchronises the user defaults on the next main-loop turn (several
    // changes in one turn make one write).
    void synchronizeDefaultsSoon();

    // ---- core events (KXAppEventRouter) ----
    // Makes the delegate's router the receiver of eleven of the event
    // centre's families (all but login and custom query).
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
    // The update check's answers (KXAppUpdateCheck).
    void OnNeedUpdate(const std::optional<std::string>& address, bool force);
    void OnNoNeedUpdate();
    // End of the update alert: 1 ("update") opens the download address.
    void alertEnded(int returnCode);
    // A byte count as a size text with the localized unit names (kxFileSizeText).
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
    KXAppEventRouter& eventRouter() const { return *m_eventRouter; }

    // ---- availability and reconnection (KXAppAvailability) ----
    void installApplicationReachability();
    void reachabilityChanged(const platform::Reachability& watcher);
    void updateInterfaceWithReachability();
    void closeInterfaceWithReachability();
    void installLoginTestTimer(bool fromAlert);
    void uninstallLoginTestTimer();
    void loginTestTimerFunc();
    void onReconnectTimeout2();
    void afterAlertReconnectErrorMessage();
    void onReconnectFailed();
    void onReconnectSuccess();
    // The presence to apply for a request, given the presence the user chose.
    static std::int32_t checkPresence(std::uint64_t userKind, std::int32_t requested);
    std::int32_t checkPresence(std::int32_t requested) const { return checkPresence(m_userKind, requested); }
    const std::shared_ptr<platform::Reachability>& hostReachability() const;
    std::int64_t reconnectTime() const;
    bool reconnectSheetShown() const;
    // Where the automatic presence requests go (changeUserStatus when
    // empty); a test records them.
    void setPresenceRequestHandler(std::function<void(std::int32_t)> handler);
    // The service host's availability, as the watcher reports it.
    void setHostReachability(std::function<bool()> isReachable);
    KXAppAvailability& availability() const { return *m_availability; }
    // The update check (KXAppUpdateCheck): automatic ones (true) stay quiet
    // when no newer version exists; the menu's answers "current is latest
    // version" and says when no answer came.
    void checkUpdate(bool isAutoCheckUpdate);
    void checkVersionUpdate() override;
    KXAppUpdateCheck& updateCheck() const { return *m_updateCheck; }

    // ---- automatic status (KXAppAutoStatus) ----
    void monitorForEventsMatching(const platform::InputEvent& event);
    void installDisabledIdleTimer(bool ignored);
    void uninstallDisabledIdleTimer();
    void testIdleTimerDisabledFunc();
    void doCheckUserAwayState();
    void doCheckUserAvailableState();
    std::uint64_t idleTimerCount() const;
    std::uint64_t idleTimerCountNext() const;
    KXAppAutoStatus& autoStatus() const { return *m_autoStatus; }
    // Requests of the system events (KXWatcherHandler); main thread.
    void doOnlineClick();
    void doBusyClick();
    void doAwayClick();
    void doInvisibleClick();
    void doOfflineClick();
    void doClientLoginIn();
    // The user's own logout through the main window.
    void doClientLoginOut();

    // ---- the stores' faults (KXAppStoreAlerts) ----
    KXAppStoreAlerts& storeAlerts() const { return *m_storeAlerts; }

    // ---- the status menu, window actions, small services (kxappdelegate_status.cpp) ----
    // Views of the status menu (not owned); a new view is set to the
    // current state at once. Remove a view before it goes.
    void addStatusMenuView(KXStatusMenuView* view) override;
    void removeStatusMenuView(KXStatusMenuView* view) override;
    bool statusMenuHidden() const;
    int statusMenuItemState(KXStatusMenuItem item) const;
    // The status menu's model: its marks, enabled items and hidden menus.
    KXAppStatusMenuModel& statusMenu() const { return *m_statusMenu; }
    // The status menu's items: record the kind the user chose, then apply it.
    void onUserOnline() override;
    void onUserBusy() override;
    void onUserAway() override;
    void onUserHide() override;
    void onUserLogOut() override;
    void onUserOffline();
    // Apply one kind: the main window's handler (when there is a main
    // window), then the check marks.
    void toUserOnline();
    void toUserBusy();
    void toUserAway();
    void toUserHide();
    void toUserLogOut();
    // The main window when it is loaded, else null.
    KXShellMainWindow* mainWindow() const;
    void showMainWindow() override;
    void hideMainWindow();
    void closeMainWindow();
    void showSetttingWindow() {}
    void showPreferenceWindow() override;
    void showMenuAbout() override;
    void openmail() override;
    void openSelfMail();
    void onScreenCapture() override;
    void togglePreviewPanel();
    // The build's version as the program gives it out (Qt's application
    // version, `kx --version`): the product version and the build number.
    static std::string applicationVersion();
    // The login window's view while the login window is the main window.
    KXLoginWindowView* currentLoginCtrl() const;
    // Logs "screen pixels: WxH" of the last screen's visible area.
    void getScreenSize() const;
    // Makes the parent folder of `path` when it is missing (one level only).
    static void checkFileAtPath(const std::string& path);
    // Removes what lies at `path`; failures are ignored.
    static void removeFileAtPath(const std::string& path);

    // ---- fields ----
    std::int64_t status() const { return m_status; }
    bool isAutoCheckUpdate() const;
    std::uint64_t userKind() const { return m_userKind; }
    void setUserKind(std::uint64_t kind) override { m_userKind = kind; }
    const std::optional<std::string>& loginUser() const override { return m_loginUser; }
    void setLoginUser(std::optional<std::string> user) { m_loginUser = std::move(user); }
    KXLoginWindow* loginWindow() const { return m_loginWindow; }
    // The login window, when there is one: hidden, or asked to sign in again.
    void orderOutLoginWindow() override;
    void reSigninLoginWindow() override;
    void setLoginWindow(KXLoginWindow* window) { m_loginWindow = window; }

private:
    // Runs `post` on the main thread (at once when called there), logging and
    // dropping what it throws.
    static void postCatching(std::function<void()> post);
    platform::UserDefaults& defaults() const;
    KXServiceCenter& serviceCenter() const;

    Environment m_env;
    std::vector<platform::NotificationCenter::ObserverToken> m_observers;
    std::uint64_t m_kindObserver = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_syncPending = false;

    // Fields of the delegate, in their given order.
    std::int64_t m_status = 0;
    std::uint64_t m_userKind = 0;
    std::optional<std::string> m_loginUser;
    KXLoginWindow* m_loginWindow = nullptr;
    KXSettingWindowController* m_settingctrl = nullptr;
    std::unique_ptr<KXShellMainWindow> m_mainWindowController;
    // The roles (made by the constructor, in this order).
    std::unique_ptr<KXAppStatusMenuModel> m_statusMenu;
    std::unique_ptr<KXAppUpdateCheck> m_updateCheck;
    std::unique_ptr<KXAppQuitSequence> m_quitSequence;
    std::unique_ptr<KXAppAvailability> m_availability;
    std::unique_ptr<KXAppAutoStatus> m_autoStatus;
    std::unique_ptr<KXAppEventRouter> m_eventRouter;
    std::unique_ptr<KXAppStoreAlerts> m_storeAlerts;
    KXLoginWindow* m_mainWin = nullptr;
};
