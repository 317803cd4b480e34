#pragma once
// The main window's controller: one per process (shareMainWindowController),
// made at the first successful login and kept until the process ends. It
// makes the child controllers of the panes, observes the application's
// notifications and the presence kind of the service centre, keeps the
// presence across a disconnection, switches the panes and the right pane's
// status, and runs the spinner on the presence button while the shell
// reconnects. No widgets: the window is a KXMainWindowView.
//
// Files, one facet each:
//   kxmainwindowcontroller.cpp         construction, registrations, presence
//                                      kind, spinner, tabs, right pane, the
//                                      forwards to the parts below
//   kxmainwindowcontroller_events.cpp  received messages, chats, list
//                                      selections, tabs
//   kxmainwindowcontroller_setup.cpp   window set-up and pane geometry
// and the parts it owns, each an object of its own:
//   KXMainWindowSessions (kxmainwindowsessions.h)  what it does for the
//                                      session list, the unread total
//   KXMainWindowNotices (kxmainwindownotices.h)    file transfers, mail,
//                                      banners
//   KXMainWindowSending (kxmainwindowsending.h)    typed messages, file sends
//   KXMainWindowPresence (kxmainwindowpresence.h)  presence menu and status
//                                      actions
//
// Main thread only. Every delay goes through platform::MainLoop, so tests
// run it in virtual time. The observations are removed when the controller
// goes (the process's one is never destroyed).
//
// Presence kinds (KXServiceCenter::currentkind): 1 online, 3 and 5 away,
// 4 busy, 6 offline, 255 invisible.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/chat/kxchatnotices.h"
#include "app/chat/kxrichtextcontent.h"
#include "app/common/kxalivetoken.h"
#include "app/common/kxcommonnotices.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxsearchpane.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/main/kxmainnotices.h"
#include "app/main/kxmainrightview.h"
#include "app/main/kxmainwindownotices.h"
#include "app/main/kxmainwindowpresence.h"
#include "app/main/kxmainwindowsending.h"
#include "app/main/kxmainwindowsessions.h"
#include "app/main/kxmainwindowview.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/storage/kxstoragenotices.h"
#include "platform/notificationcenter.h"
#include "platform/object.h"
#include "platform/value.h"

class KXAppStatusServices;
class KXAppInfoPane;
class KXAppListController;
class KXBuddyInfoPane;
class KXChattingPane;
class KXContactData;
class KXFileTransfer;
class KXFiletransferWindowController;
class KXFriendListPane;
class KXGroupListPane;
class KXMainWindowCore;
class KXMainWindowParts;
class KXMainWindowStores;
class KXMemberListPane;
class KXMessageData;
class KXOrganzationPane;
class KXServiceCenter;
class KXSessionItem;
class KXSettingWindowServices;
class KXShellAlerts;
class KXSoundPlayer;
class KXUserInfoPane;
class RVCustomIqProtocol;

class KXUserNotification;

class KXMainWindowController : public KXSearchControllerDelegate,
                               public KXSessionControllerDelegate,
                               public KXTypingLogicDelegate {
public:
    // What the controller works with. Null pointers fall back to the
    // process's own: the service centre, the core on its proxy queue, the
    // stores of the service centre, the application delegate, the sound
    // helper's player.
    struct Environment {
        KXServiceCenter* serviceCenter = nullptr;
        KXMainWindowCore* core = nullptr;
        KXMainWindowStores* stores = nullptr;
        KXAppStatusServices* appDelegate = nullptr;
        KXSoundPlayer* soundPlayer = nullptr;
        platform::NotificationCenter* notificationCenter = nullptr;
        // The small head image of an account name; empty: the local file
        // (KXHeadImageHelper, which also asks for a newer copy).
        std::function<QImage(const std::string& name)> headImage;
        // Registers the global hot keys; run when the window is wired.
        std::function<void()> enableHotkeys;
        // Becomes the custom-query receiver of the core's event centre
        // (the unread mail count); off in tests that do not want it.
        bool installCustomIqDelegate = true;
        // Makes the child controllers of the contacts side and the right
        // pane; null: the stand-ins of the kit (app/common).
        std::shared_ptr<KXMainWindowParts> parts;
        // The sheets of refused file sends; null: none shown.
        KXShellAlerts* alerts = nullptr;
        // The settings window (the shell's settings controller); null: a
        // stand-in that keeps the mode and shows nothing.
        KXSettingWindowServices* settings = nullptr;
    };

    static constexpr std::int32_t kLeftPaneWidth = 280;
    static constexpr std::int32_t kRightPaneMinWidth = 520;
    static constexpr std::int32_t kDividerWidth = 1;
    static constexpr std::int32_t kTitleBarHeight = 40;
    static constexpr std::int32_t kSearchFieldHeight = 22;
    static constexpr std::int32_t kSearchFieldY = 8;
    // From the set-up to the mail and vCard requests.
    static constexpr std::chrono::milliseconds kMailAndVCardDelay{2000};

    // The process's controller, made on the first call with the
    // environment given to setSharedEnvironment (or the process's own).
    static KXMainWindowController& shareMainWindowController();
    // The process's controller when it was made, else null.
    static KXMainWindowController* existingMainWindowController();
    // Before the first shareMainWindowController().
    static void setSharedEnvironment(Environment environment);

    // Construction: the child controllers, the transfer lists loaded, the
    // settings window with all its pages, the "currentkind" observation, the
    // 25 notification observations, the account folder as the core's
    // chat-picture folder.
    KXMainWindowController();
    explicit KXMainWindowController(Environment environment);
    ~KXMainWindowController() override;
    KXMainWindowController(const KXMainWindowController&) = delete;
    KXMainWindowController& operator=(const KXMainWindowController&) = delete;

    // ---- the window (kxmainwindowcontroller_setup.cpp) ----
    // The window shown by this controller (not owned; null: none). Setting
    // one wires the panes (awakeFromNib); windowDidLoad does the rest.
    void setWindow(KXMainWindowView* window);
    KXMainWindowView* window() const { return m_window; }
    void awakeFromNib();
    // Once per window: the side bar's look, the search field, delegates,
    // the first loads (contacts, stored sessions, mail count and own vCard
    // 2 s later), the login window's animation ended.
    void windowDidLoad();
    bool isWindowLoaded() const { return m_windowLoaded; }
    // Loads the window when it is not loaded, then shows it.
    void showWindow();
    // The split view keeps the left pane 280 wide and the right pane at
    // least 520: the divider's limits for a proposed position, and the
    // panes' widths after a resize (left, right) for a split width.
    static int splitViewConstrainMinCoordinate(int proposedMinimum, int dividerIndex);
    static int splitViewConstrainMaxCoordinate(int proposedMaximum, int dividerIndex, int subviewCount);
    static std::pair<int, int> splitViewDidResizeSubviews(int splitWidth);

    // ---- fields ----
    std::uint64_t lastKind() const { return m_lastKind; }
    void setLastKind(std::uint64_t kind) { m_lastKind = kind; }
    std::int64_t selectTabIndex() const { return m_selectTabIndex; }
    bool isIndicatorStart() const { return m_isIndicatorStart; }
    KXMainRightView& mainRightView() { return m_mainRightView; }
    KXMainWindowView::LeftPane leftPane() const { return m_leftPane; }
    // The unread total as the launcher and the tray show it ("" for none).
    const std::string& dockBadgeLabel() const { return m_sessions->dockBadgeLabel(); }
    std::int64_t unreadTotal() const { return m_sessions->unreadTotal(); }

    KXMemberListPane& memberListCtrl() { return *m_memberListCtrl; }
    KXBuddyInfoPane& buddyInfoViewCtrl() { return *m_buddyInfoViewCtrl; }
    KXChattingPane& chattingViewController() { return *m_chattingViewController; }
    KXAppInfoPane& appInfoCtrl() { return *m_appInfoCtrl; }
    KXUserInfoPane& userInfoCtrl() { return *m_userInfoCtrl; }
    KXFiletransferWindowController& fileTransferWindowCtrl() { return *m_fileTransferWindowCtrl; }
    KXOrganzationPane& organzationCtrl() { return *m_organzationCtrl; }
    KXGroupListPane& groupsCtrl() { return *m_groupsCtrl; }
    KXFriendListPane& friendsCtrl() { return *m_friendsCtrl; }
    KXSearchPane& userSearchCtrl() { return *m_userSearchCtrl; }
    KXSettingWindowServices& preferCtrl() { return *m_preferCtrl; }
    // Not owned; set by whoever makes the lists (null until then). The
    // controller becomes its delegate when the window loads.
    KXSessionListController* sessionListController() const { return m_sessions->listController(); }
    void setSessionListController(KXSessionListController* controller);
    KXAppListController* appListCtrl() const { return m_appListCtrl; }
    void setAppListCtrl(KXAppListController* controller) { m_appListCtrl = controller; }

    // ---- presence kind, reconnection, spinner (kxmainwindowcontroller.cpp) ----
    // The observer of the service centre's "currentkind": presence button,
    // own picture, the core's presence or (offline) the transfers stopped.
    void observeValueForKeyPath(std::uint64_t newKind);
    // Posts "cancelAllFileTransfer", not for the quit, when a transfer runs.
    void checkAndCancelAllFileTransfer();
    // Queues a reconnection of the core and returns at once.
    void onReconnect();
    // A repeated start or stop is ignored.
    void startStatusBtnAnimation();
    void stopStatusBtnAnimation();
    int statusType() const { return m_mainRightView.statusType(); }
    void onOrganationTabChange(std::int64_t index);
    void showFiletransferWindow();
    // The own picture on the user button (rounded, or "geren").
    void reloadUserHeadImage();

    // ---- notification handlers (kxmainwindowcontroller.cpp) ----
    void HandleOpenChat(const KXOpenChat& notice);
    void Handledisconnect(const KXDidDisconnect& notice);
    void HandleReconnectSuccess(const KXReconnectDidSucceed& notice);
    void handleAppSelectChange(const KXAppSelectionDidChange& notice);
    void handleHeadPicDidDownload(const KXHeadPicDidDownload& notice);
    void handletabItemSelectChange(const KXTabItemSelectionDidChange& notice);
    void HandleShowfileTransferWindowNotification(const KXShowFileTransferWindow& notice);

    // ---- event handlers (kxmainwindowcontroller_events.cpp) ----
    void handleReviceNewMessage(const KXMessageDidArrive& notice);
    void handleGroupListSelectChange(const KXGroupListSelectionDidChange& notice);
    void handleFriendListSelectChange(const KXFriendListSelectionDidChange& notice);
    void handleOrganzationListSelectChange(const KXOrganzationListSelectionDidChange& notice);
    void handleContactListhasChange(const KXContactListDidChange& notice);
    void handleGroupListhasChange(const KXGroupListDidChange& notice);
    // File sending from the chat pane (forwards to the sending).
    void handleSendFile(const KXSendFiles& notice);
    void handleuploadFinished(const KXUploadFinished& notice);
    void loadContactData();
    void loadgroupData();
    // The conversation of the chat pane's item, opened in the session list.
    void onOpenChat();
    // Session list delegate (the session list's part does the work): the
    // selected session (null: none), the total.
    void sessionDidSelect(const std::shared_ptr<KXSessionItem>& session) override;
    void onchangeUnreadstatus(std::int64_t total) override;
    std::int64_t sessionListStatusType() const override { return statusType(); }
    // Search delegate.
    void onSelectItem() override {}
    void willShowSearchResult() override;
    // Tabs.
    void onShowSessionList();
    void onShowOrganzationList();
    void switchTab();
    void onSetting();
    void OnRoster() {}
    void showSession() {}
    void onNewUnreadMessage();
    void updateSessionUnread() {}
    void onDisconnect() {}

    // ==== presence (forwards to KXMainWindowPresence) ====
    // The presence menu at the presence button, the full presence actions
    // (the user's choice: delegate, core, wanted presence) and their quiet
    // twins (only what the window shows), signing in again, the own profile.
    void setupStatusMenu();
    void showStatusMenu();
    void onUserOnline();
    void onUserBusy();
    void onUserAway();
    void onUserHide();
    void onUserOffline();
    void onUserLogOut();
    void doUserOnline();
    void doUserBusy();
    void doUserAway();
    void doUserHide();
    void doUserOffline();
    void onUserLogIn();
    void showUserInfo();
    // ==== end of the presence ====

    // ==== notices (forwards to KXMainWindowNotices) ====
    // Tips and the transfer window for offline files, the mail badge and
    // webmail, desktop banners and their replies.
    void handleReviceFile(const KXFileMessageDidArrive& notice);
    void handleNewMailRecved(const KXMailDidArrive& notice);
    void handleOfflineFileReceived(const KXOfflineFileDelivered& notice);
    void handledownloadFinishedNotification(const KXDownloadFinished& notice);
    void handleuUploadError(const KXUploadFailed& notice);
    void handleuUploadNotExistError(const KXUploadFileMissing& notice);
    void handleUploadCancel(const KXUploadCancelled& notice);
    void handleUploadFinished(const KXUploadFinished& notice);
    void handleDownloadCancel(const KXDownloadCancelled& notice);
    void handleDownloadError(const KXDownloadFailed& notice);
    // The core's unread mail count (custom-query event).
    void OnUnReadMailNum(std::int64_t count);
    void openSelfMail();
    // The end of an alert shown with this controller as its delegate: 1
    // opens the webmail. No alert names the controller; nothing calls it.
    void alertEnded(int returnCode);
    using BannerEvent = KXMainWindowNotices::BannerEvent;
    // kind: 0, 1, 2 chat kinds, 4 file, 5 mail; the notice that carried the
    // event.
    void showUserNotificationCenter(int kind, const BannerEvent& event);
    // A reply typed into a banner, sent to that conversation.
    void onReplyMessage(const std::string& text, const std::string& jid, std::uint64_t chatType);
    // A banner clicked or answered (as the banner centre's delegate does).
    void didActivateUserNotification(const KXUserNotification& notification);
    // ==== end of the notices ====

    // ==== sending (forwards to KXMainWindowSending) ====
    // Typed messages from the typing logic, files chosen or dropped in the
    // chat pane, file messages after their upload.
    bool onSendMessage(const KXRichTextContent& text) override;
    void onshowMessageTips(const std::string& text) override;
    std::optional<std::string> convertMessage(const KXRichTextContent& text, std::vector<std::string>& piclist);
    void makeFilesMessage(std::vector<std::string> files, std::shared_ptr<KXContactData> contact);
    void onSendFile(const KXFileTransfer& transfer);
    // ==== end of the sending ====

    // ---- what the facets share ----
    const Environment& environment() const { return m_env; }
    KXServiceCenter& serviceCenter() const;
    KXMainWindowCore& core() const;
    KXAppStatusServices* appDelegate() const;
    platform::NotificationCenter& notificationCenter() const;
    // The parts the controller owns.
    KXMainWindowPresence& presence() { return *m_presence; }
    KXMainWindowSessions& sessions() { return *m_sessions; }
    KXMainWindowNotices& notices() { return *m_notices; }
    KXMainWindowSending& sending() { return *m_sending; }

private:
    void installAppDelegateProtocolsNotification();
    void uninstallAppDelegateProtocolsNotification();
    // The parts, made once the child controllers are.
    void makeParts();
    platform::ObjectRef appListSelectedItem() const;
    // The person's card in the right pane; none: the contacts placeholder.
    void showContactCard(const platform::ObjectRef& person);
    void playMessageSound();
    QImage ownHeadImage() const;

    Environment m_env;
    std::unique_ptr<KXMainWindowStores> m_ownStores;
    KXMainWindowView* m_window = nullptr;
    bool m_windowLoaded = false;
    std::vector<platform::NotificationCenter::ObserverToken> m_observers;
    std::uint64_t m_kindObserver = 0;
    std::shared_ptr<RVCustomIqProtocol> m_customIqDelegate;
    KXAliveToken m_alive;

    // Fields, in their given order (outlets of widgets live in the window).
    KXMainRightView m_mainRightView;
    KXMainWindowView::LeftPane m_leftPane = KXMainWindowView::LeftPane::Sessions;
    bool m_isIndicatorStart = false;
    std::unique_ptr<KXOrganzationPane> m_organzationCtrl;
    std::unique_ptr<KXGroupListPane> m_groupsCtrl;
    std::unique_ptr<KXFriendListPane> m_friendsCtrl;
    std::unique_ptr<KXMemberListPane> m_memberListCtrl;
    std::unique_ptr<KXBuddyInfoPane> m_buddyInfoViewCtrl;
    std::unique_ptr<KXSearchPane> m_userSearchCtrl;
    std::unique_ptr<KXChattingPane> m_chattingViewController;
    KXAppListController* m_appListCtrl = nullptr;
    std::unique_ptr<KXAppInfoPane> m_appInfoCtrl;
    std::unique_ptr<KXUserInfoPane> m_userInfoCtrl;
    KXSettingWindowServices* m_preferCtrl = nullptr;
    std::unique_ptr<KXSettingWindowServices> m_ownPreferCtrl;
    std::unique_ptr<KXFiletransferWindowController> m_fileTransferWindowCtrl;
    std::uint64_t m_lastKind = 0;
    std::int64_t m_selectTabIndex = 0;

    std::unique_ptr<KXMainWindowPresence> m_presence;
    std::unique_ptr<KXMainWindowSessions> m_sessions;
    std::unique_ptr<KXMainWindowNotices> m_notices;
    std::unique_ptr<KXMainWindowSending> m_sending;
};
