#pragma once
// What the main window does for the recent-session list
// (KXSessionListController): the list it was given, the messages it lists
// and the conversations it opens there, the tips it adds, the session the
// list selects shown in the chat pane, and the unread total as the sessions
// button, the launcher and the tray show it.
//
// The main window controller owns one and stays the list's delegate; its
// delegate calls forward here. Without a list every call that would reach it
// does nothing. Main thread only; the later turns go through
// platform::MainLoop and are dropped once this object is gone.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/kxalivetoken.h"
#include "platform/value.h"

class KXChattingPane;
class KXMainRightView;
class KXMainWindowView;
class KXMessageData;
class KXSessionControllerDelegate;
class KXSessionItem;
class KXSessionListController;

namespace platform {
class NotificationCenter;
}

class KXMainWindowSessions {
public:
    // What the session list's part works with (given by its owner).
    struct Environment {
        // The window shown, read at each call; empty or null: none.
        std::function<KXMainWindowView*()> window;
        // The right pane's state and the chat pane a selected session
        // goes to.
        KXMainRightView* rightView = nullptr;
        KXChattingPane* chattingViewController = nullptr;
        // Where "reflushTooLBox" is posted; null: the process's default
        // centre.
        platform::NotificationCenter* notificationCenter = nullptr;
        // The list's delegate once the window has loaded (the main window
        // controller).
        KXSessionControllerDelegate* delegate = nullptr;
    };

    explicit KXMainWindowSessions(Environment environment);
    KXMainWindowSessions(const KXMainWindowSessions&) = delete;
    KXMainWindowSessions& operator=(const KXMainWindowSessions&) = delete;

    // ---- the list (not owned; null until whoever makes it sets it) ----
    KXSessionListController* listController() const { return m_listController; }
    // The delegate leaves the list it had; a new list gets it at once when
    // `windowLoaded`.
    void setListController(KXSessionListController* controller, bool windowLoaded);
    // The window has loaded: the list gets its delegate.
    void attachDelegate();

    // ---- calls into the list ----
    // A message sent or received goes into its conversation's row.
    void listMessage(const std::shared_ptr<KXMessageData>& message);
    // The conversation opened at the top of the list and selected; `name`
    // is used when no contact name is known (none: the list's own).
    void displaySession(const std::string& jid, const std::optional<std::string>& name, std::uint64_t chatType,
                        const platform::ObjectRef& node);
    // The conversation of a person, discussion or group node, opened as
    // above; nothing for any other item or none.
    void openChatWithItem(const platform::ObjectRef& item);
    // A tip line in a conversation.
    void addTipsMessage(const std::string& tip, const std::string& jid, std::int32_t chatType);
    // The name a received message's row keeps ("" without a list).
    std::string sessionNameForMessage(const KXMessageData& message) const;

    // ---- what the list tells (the delegate's calls) ----
    // The chat pane shows the selected session (status 3), its tool box
    // refreshed on a later turn; none: "no selected session".
    void sessionDidSelect(const std::shared_ptr<KXSessionItem>& session);
    // The total on the sessions button and outside the window ("99+" above
    // 99, nothing at 0 or below).
    void onchangeUnreadstatus(std::int64_t total);
    // The sessions button's badge shown with the last total.
    void onNewUnreadMessage();
    const std::string& dockBadgeLabel() const { return m_dockBadgeLabel; }
    std::int64_t unreadTotal() const { return m_unreadTotal; }

private:
    KXMainWindowView* window() const;
    platform::NotificationCenter& notificationCenter() const;

    Environment m_env;
    KXSessionListController* m_listController = nullptr;
    std::int64_t m_unreadTotal = 0;
    std::string m_dockBadgeLabel;
    KXAliveToken m_alive;
};
