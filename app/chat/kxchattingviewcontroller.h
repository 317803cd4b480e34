#pragma once
// The chat pane: one conversation (a KXSessionItem) at a time in one chat
// log and one input, reused for every conversation. Leaving a session parks
// the log's text, its date-row anchor and the unsent input in the session's
// item; entering one rebuilds log and input from its item and adds the
// messages and tips that arrived meanwhile. An older history page of the
// shown conversation ("reloadMessageView") is put above the shown text.
// Group and discussion chats get a member tab.
//
// Main thread only. The log, the input and the view are not owned and may
// be attached later; while one is missing its steps are skipped.
#include <functional>
#include <memory>
#include <string>

#include "app/chat/kxchatnotices.h"
#include "app/chat/kxchatpanes.h"
#include "app/chat/kxtoolbarcontroller.h"
#include "app/chat/kxtypinglogiccontroller.h"
#include "app/common/kxchattingpane.h"
#include "app/contacts/kxchatmemberviewcontroller.h"
#include "platform/notificationcenter.h"

class KXSessionItem;

class KXChattingViewController : public KXChattingPane {
public:
    struct Services {
        // Defaults to the process's centre.
        platform::NotificationCenter* center = nullptr;
        // For the member tab's list.
        KXChatMemberViewController::Services memberServices;
        // For the header (its centre defaults to `center`).
        KXToolBarController::Services toolBarServices;
        // Whether the core is connected, for the typing logic; empty: the core's.
        std::function<bool()> isLoggedIn;
    };

    KXChattingViewController();
    explicit KXChattingViewController(Services services);
    ~KXChattingViewController() override;
    KXChattingViewController(const KXChattingViewController&) = delete;
    KXChattingViewController& operator=(const KXChattingViewController&) = delete;

    void setLogPane(KXChatLogPane* log) { m_messageCtrl = log; }
    void setInputPane(KXChatInputPane* input) { m_inputPane = input; }
    void setChattingWindow(KXChattingWindow* window) { m_chattingView = window; }
    KXChatLogPane* logPane() const { return m_messageCtrl; }
    KXChatInputPane* inputPane() const { return m_inputPane; }

    // Every assignment, also of the session shown or of none, parks the old
    // session and shows the new one.
    void setChatItem(std::shared_ptr<KXSessionItem> session) override;

    // Rebuilds the log from the item: bottom for a session switch (cached
    // text, then pending messages and tips, scrolled to the end), not bottom
    // after an older page arrived (pending messages, scrolled to their end,
    // then the cached text; tips stay pending).
    void showMessageWithItem(const std::shared_ptr<KXSessionItem>& item, bool isBottom);
    // A non-empty tip as a tip line at the end of the log, scrolled there.
    void addMessagePropTips(const std::string& tip) override;
    void scrollToBottom() override;
    platform::ObjectRef inputText() override;
    void putBackInput(const std::shared_ptr<KXSessionItem>& session, const platform::ObjectRef& text) override;
    // What Return does in the input; the main window hears it.
    KXTypingLogicController& typingLogicCtrl() { return *m_typingLogicCtrl; }
    void setTypingLogicDelegate(KXTypingLogicDelegate* delegate) override;
    // Adds the member tab when missing and shows the session's group or
    // discussion in it.
    void onShowMember();

    KXChatMemberViewController& chatMemberCtrl() { return *m_chatMemberCtrl; }
    KXToolBarController& toolBarCtrl() { return *m_toolBarCtrl; }

    // The log pane may not be made shorter than this with the divider, nor
    // the input pane.
    static constexpr int kMinimumPaneHeight = 160;
    // Divider limits for a split view of `count` panes: the proposed
    // minimum or maximum of divider `index`, moved by the minimum height for
    // the first (minimum) and the last (maximum) divider.
    static double constrainMinCoordinate(double proposedMinimum, int index);
    static double constrainMaxCoordinate(double proposedMaximum, int index, int count);

private:
    void handleReloadMessageView(const KXReloadMessageView& notice);
    void parkSession(KXSessionItem& item);

    Services m_services;
    KXChatLogPane* m_messageCtrl = nullptr;
    KXChatInputPane* m_inputPane = nullptr;
    KXChattingWindow* m_chattingView = nullptr;
    std::unique_ptr<KXChatMemberViewController> m_chatMemberCtrl;
    std::unique_ptr<KXToolBarController> m_toolBarCtrl;
    std::unique_ptr<KXTypingLogicController> m_typingLogicCtrl;
    platform::NotificationCenter::ObserverToken m_reloadObserver = 0;
    // Cleared on destruction: the queued focus change then does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
