#pragma once
// The recent-session list: one row per conversation (one-to-one chat,
// discussion or group), the newest activity on top, an unread count per row.
//
// The controller owns the rows. Each row is a KXSessionItem of its own (a
// plain value; the item's detilNode is the only reference into the core, and
// the rows never read it for display), kept in display order in
// sessionIDList() and by JID in sessionsDic(); both always hold the same
// items, a JID at most once. The controller is also the rows' item model:
// a new row is an insert at 0, a raised row a move to 0, a changed row one
// dataChanged, a removal a remove; only loading the stored sessions resets
// the model.
//
// The selection lives here too (a view mirrors it through selectionChanged
// and reports the user's clicks with tableSelectionDidChange), so a session
// is selected by its JID and survives rows moving under it.
//
// The unread total is always the sum of the rows' counts, computed when it
// is reported; a count can only grow by one or return to 0.
//
// The right-click menu keeps the JID of the session clicked; its actions act
// on that session wherever its row has moved since, and do nothing once it
// is gone.
//
// Main thread only: the notifications observed are posted there, the core
// and store calls return at once (store writes are queued by the service),
// and the delegate's total, removals after a quit and reloads after a
// refresh run on a later turn of platform::MainLoop.
#include <QAbstractListModel>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxsessionitem.h"
#include "platform/notificationcenter.h"
#include "platform/value.h"

class KXContactData;
class KXContactService;
class KXMessageService;
class KXSessionDBService;
class KXShellAlerts;

// What the main window learns from the session list. Every operation has a
// default that does nothing, so an owner overrides only what it needs.
class KXSessionControllerDelegate {
public:
    virtual ~KXSessionControllerDelegate() = default;
    // The selected session, or null when no row is selected.
    virtual void sessionDidSelect(const std::shared_ptr<KXSessionItem>& session) { (void)session; }
    // The total of the rows' unread counts (never below 0).
    virtual void onchangeUnreadstatus(std::int64_t total) { (void)total; }
    // The right pane's status (1 sessions side, 3 chat, ...), read when a
    // session is removed: with 1 or 3 the row taking its place is opened.
    virtual std::int64_t sessionListStatusType() const { return 0; }
    // Whether the delegate takes sessionDidSelect: a delegate that does not
    // is not told, and selecting a row then leaves its count and stored row
    // unchanged.
    virtual bool respondsToSessionDidSelect() const { return true; }
};

// The requests the list makes of the core. The process's own forwards to
// XmppProxy; tests use a fake.
class KXSessionCore {
public:
    virtual ~KXSessionCore() = default;
    virtual void requestDiscussDetail(const std::string& discussId) = 0;
    virtual void requestGroupConfig(const std::string& groupId) = 0;
    virtual void quitDiscussion(const std::string& discussId) = 0;
    virtual void exitGroup(const std::string& groupId) = 0;
    // The role of the signed-in user in the group node held by a session
    // ("owner", ...); none when the node is not a group or has no role yet.
    virtual std::optional<std::string> groupRole(const platform::ObjectRef& detilNode) const;
};

// The right-click menu as built for one session.
struct KXSessionMenuItem {
    enum class Action { RemoveSession, Separator, QuitDiscuss, QuitGroup };
    Action action = Action::Separator;
    std::string title;
    // 100 on the leave items.
    int tag = 0;
    bool enabled = true;
};

struct KXSessionMenu {
    // The session the menu was opened on.
    std::string jid;
    std::vector<KXSessionMenuItem> items;
};

class KXSessionListController : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        // The name shown: the session's nickName (the contact record's nick
        // when it has one, kept current by presence and refresh
        // notifications), carriage returns removed (also Qt::DisplayRole).
        NameRole = Qt::UserRole + 1,
        LastMessageRole,    // "" when none
        TimeRole,           // "HH:mm", "" when none
        UnreadRole,         // qulonglong
        PresenceRole,       // qlonglong: 1 for groups and discussions
        HeadImageRole,      // QImage, null when none
        HeadImageNameRole,  // the stand-in's name when the image is null
        JidRole,
        ChatTypeRole,  // qulonglong
        // A stranger's one-to-one row (kxsendername.h): the written part of
        // the name and the account of the mark after it, which the row
        // shows whole; for any other row the whole name and "".
        WrittenNameRole,
        StrangerAccountRole,
    };
    static constexpr int kRowHeight = 62;

    // Services default to the service centre's; core to XmppProxy.
    struct Services {
        KXSessionDBService* sessions = nullptr;
        KXMessageService* messages = nullptr;
        KXContactService* contacts = nullptr;
        std::shared_ptr<KXSessionCore> core;
        // Sheets on the main window; none: the application delegate's
        // systemAlert (nothing is shown while there is no delegate).
        KXShellAlerts* alerts = nullptr;
        // The presence kind the interface shows (6: offline); defaults to
        // the service centre's currentkind.
        std::function<std::uint64_t()> currentkind;
        // The contact record of a JID by chat type (null: none); defaults to
        // the contact service's getContactWithJid without a member.
        std::function<std::shared_ptr<KXContactData>(const std::string& jid, std::uint64_t chatType)> contactRecord;
    };

    // Registers the observers (default notification centre).
    explicit KXSessionListController(QObject* parent = nullptr);
    explicit KXSessionListController(Services services, QObject* parent = nullptr);
    ~KXSessionListController() override;

    // ---- what the main window calls ----
    // Not retained; null: nobody is told.
    void setDelegate(KXSessionControllerDelegate* delegate);
    KXSessionControllerDelegate* delegate() const { return m_delegate; }
    // A sent or received message: raises or creates its row, counts it
    // unless its session is selected (then "kHandleNewMessage" goes to the
    // chat view), updates the last text and time and stores the row. A line
    // the service held while kx was away (isOffline) goes into a session's
    // waiting lines at its place by the service's order (kxlineplace.h);
    // its row goes below the rows the stream brought live lines into, or,
    // when such a line came to its own conversation (heldBefore), keeps its
    // last message and place.
    void addMessageToArray(const KXMessageData& message);
    // Makes sure the session exists and is the top row; with isScrollSelect
    // also selects it. name is used when the contact record has no nick.
    void displaySessionWithJID(const std::string& jid, const std::optional<std::string>& name, bool isScrollSelect,
                               std::uint64_t chatType, const platform::ObjectRef& detilNode = nullptr);
    // A tip line (file-transfer notice): to the chat view for the selected
    // session ("kHandleNewTips"), else kept and counted without moving the
    // row (a new session is made on top).
    void addTipsMessage(const std::string& tip, const std::string& jid, std::int32_t chatType);
    // Removes the session and its stored row; nothing when there is none.
    void removeSessionWithJID(const std::string& jid);
    // The time of day, "HH:mm", in the local time zone.
    static std::string stringFromDate(platform::Date date);
    // The name a message's session row takes: the contact record's nick
    // (the group's name, the discussion's topic), else for a one-to-one
    // message its sender's name; "" when neither is known.
    std::string sessionNameForMessage(const KXMessageData& message) const;
    // The last-message text of a message: picture ids become "[picture]",
    // and group and discussion messages read "sender:text". None for an
    // empty text (the row keeps its previous one).
    static std::optional<std::string> sessionTextForMessage(const KXMessageData& message);

    // ---- the rows ----
    const std::vector<std::shared_ptr<KXSessionItem>>& sessionIDList() const { return m_sessionIDList; }
    const std::map<std::string, std::shared_ptr<KXSessionItem>>& sessionsDic() const { return m_sessionsDic; }
    // Row of the JID, or -1.
    int indexWithJID(const std::string& jid) const;
    std::shared_ptr<KXSessionItem> sessionWithJID(const std::string& jid) const;
    // The sum of the rows' unread counts.
    std::int64_t allunreadCount() const;
    // The unread count as a badge shows it: "" for 0, the number up to 99,
    // "99+" from 100.
    static std::string badgeText(std::uint64_t count);

    // ---- selection ----
    std::shared_ptr<KXSessionItem> selectedSessionID() const { return m_selected; }
    // The selected row, -1 for none.
    int selectedRow() const;
    // The view's selection moved to row (-1: none), by the user or by a
    // selectionChanged it mirrored.
    void tableSelectionDidChange(int row);

    // ---- the right-click menu ----
    // The row under a right click (-1: none). Builds the menu of that
    // session and answers it; null when the click hit no row.
    const KXSessionMenu* onRightMouseUp(int row);
    // The menu built last (null before the first right click).
    const KXSessionMenu* sessionMenu() const { return m_sessionMenu.get(); }
    // A sheet on the main window on the next turn: the message "system
    // Message", the text shown literally, the right button the default
    // (answers 1), no left button when leftButton is empty. A completion
    // arriving after the controller is gone is dropped.
    void systemAlert(const std::string& text, const std::string& leftButton, const std::string& rightButton,
                     std::function<void(int returnCode)> completionHandler);
    // The menu's actions, on the session of the last right click.
    void removeSession();
    void quitDiscuss();
    void QuitGroup();

    // ---- notification handlers (public for the tests' direct calls) ----
    void handleRecentSessionInfoListLoaded(const std::vector<KXSessionItem>& items);

    // ---- QAbstractListModel ----
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    // The selection the views show (-1: none); the view also scrolls to it.
    void selectionChanged(int row);
    // The total after a change, with its value at that moment: on a later
    // turn, once for all the changes made before it (like the delegate's
    // onchangeUnreadstatus).
    void unreadTotalChanged(qint64 total);
    // The menu built last changed its items' enabled state (disconnection,
    // reconnection).
    void sessionMenuChanged();

private:
    std::shared_ptr<KXContactData> contactRecord(const std::string& jid, std::uint64_t chatType) const;
    // The record's nick when it has one, else `name`.
    static std::optional<std::string> sessionName(const std::shared_ptr<KXContactData>& record,
                                                  const std::optional<std::string>& name);
    void insertSessionToTop(const std::shared_ptr<KXSessionItem>& session);
    void jumpToTop(const std::shared_ptr<KXSessionItem>& session);
    void reloadRow(const std::string& jid);
    void setSelectedRow(int row);
    void updateSelectedRow();
    void noteSelectedRowDidChange();
    void storeSession(const KXSessionItem& session);
    void onSetItemHeadImage(KXSessionItem& session) const;
    // The size of a history page, and the most messages a session not shown
    // keeps for its log with how many more it takes before the oldest go
    // back to the history (a group talking all day in a session nobody
    // opens); its log pages them in again.
    static constexpr std::size_t kHistoryPageSize = 15;
    static constexpr std::size_t kHeldMessages = 400;
    static constexpr std::size_t kTrimBatch = 100;

    // The conversation's next history page, waited for (in
    // kxsessionlistcontroller_pages.cpp with the other pages).
    std::vector<KXMessageData> historyPage(const std::string& jid, std::uint64_t chatType);
    // Where a held line goes among a session's waiting lines.
    static std::size_t heldLinePlace(const std::vector<KXMessageData>& lines, const KXMessageData& message);
    // Moves the row of a session whose newest line is a held one below the
    // rows the stream brought live lines into.
    void placeHeldSession(const std::shared_ptr<KXSessionItem>& session);
    // The first history page of a session that has none yet, read on the
    // history's queue without waiting for it (it holds the line that asked
    // for it: a new conversation's first line of 10 MB kept the window
    // waiting for its write, its read and its deciphering). It goes before
    // the lines that came meanwhile, or above the log when the session is
    // shown by then.
    void requestFirstPage(const std::shared_ptr<KXSessionItem>& session, std::uint64_t chatType);
    void firstPageDidLoad(const std::shared_ptr<KXSessionItem>& session, std::vector<KXMessageData> page);
    // Past kHeldMessages + kTrimBatch messages a session not shown keeps
    // its newest kHeldMessages; the others go back to the history.
    void trimPending(KXSessionItem& session);
    void setUnreadnum(KXSessionItem& session, std::uint64_t value);
    void postUnreadTotal();
    // Removes the row of session at row, then selects by the rule of the
    // caller (reopen: select the row taking its place).
    void removeRow(int row, bool reopen);
    void setLeaveItemsEnabled(bool enabled);

    Services m_services;
    KXSessionControllerDelegate* m_delegate = nullptr;
    std::vector<std::shared_ptr<KXSessionItem>> m_sessionIDList;
    std::map<std::string, std::shared_ptr<KXSessionItem>> m_sessionsDic;
    // JIDs whose messageArray holds a history page or received messages
    // (an empty vector cannot tell "loaded, nothing there" from "never
    // loaded").
    std::set<std::string> m_messageCache;
    // JIDs whose first page is on its way (requestFirstPage).
    std::set<std::string> m_firstPageAsked;
    // Pages this list read itself whose notices are still to come, per JID:
    // such a notice must not refill a conversation the chat pane has
    // emptied (its pull would show that page a second time).
    std::map<std::string, int> m_ownPageNotices;
    std::shared_ptr<KXSessionItem> m_selected;
    // The session selected in the view; the row follows it.
    std::string m_selectedJid;
    std::unique_ptr<KXSessionMenu> m_sessionMenu;
    std::vector<platform::NotificationCenter::ObserverToken> m_observers;
    // A report of the total is waiting on the main loop.
    bool m_unreadTotalPosted = false;
    // Guards posted tasks against a controller that is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
