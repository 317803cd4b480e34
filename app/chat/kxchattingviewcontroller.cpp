/*
 * Moves one conversation after another through a single log and input. setChatItem parks what the
 * panes hold in the old KXSessionItem, then showMessageWithItem clears the log and refills it from
 * the new one. The reload notice takes the same park and refill path when the log does not insert
 * the older page itself. Messages and tips are taken out of the item as they are shown, so parking
 * has to come before any refill, or the text on screen would be lost.
 */
#include "app/chat/kxchattingviewcontroller.h"

#include "app/common/kxnotificationobjects.h"
#include "app/storage/services/kxsessionitem.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

KXChattingViewController::KXChattingViewController() : KXChattingViewController(Services{}) {}

KXChattingViewController::KXChattingViewController(Services services)
    : m_services(std::move(services)),
      m_chatMemberCtrl(std::make_unique<KXChatMemberViewController>(m_services.memberServices)) {
    // The centre is settled first because the header's default and the observer below both use it.
    if (!m_services.center) m_services.center = &platform::NotificationCenter::defaultCenter();
    if (!m_services.toolBarServices.center) m_services.toolBarServices.center = m_services.center;
    m_toolBarCtrl = std::make_unique<KXToolBarController>(m_services.toolBarServices);
    m_typingLogicCtrl = std::make_unique<KXTypingLogicController>(m_services.isLoggedIn);
    m_reloadObserver = platform::observe<KXReloadMessageView>(
        *m_services.center, [this](const KXReloadMessageView& notice) { handleReloadMessageView(notice); });
}

KXChattingViewController::~KXChattingViewController() {
    *m_alive = false;
    // The observer's callback captures this, so it has to be gone before the members are. The
    // queued focus change cannot be withdrawn and checks its own copy of the flag instead.
    m_services.center->removeObserver(m_reloadObserver);
}

// With no log or no input attached, the matching values already in the item stay as they were.
void KXChattingViewController::parkSession(KXSessionItem& item) {
    if (m_messageCtrl) {
        // The anchor first: a log that parks its document starts over.
        item.setLastShowMsgDate(m_messageCtrl->lastMessageDate());
        item.setHistoryMessage(m_messageCtrl->saveCacheMessage());
    }
    if (m_inputPane) item.setInputHistory(m_inputPane->inputText());
}

void KXChattingViewController::setChatItem(std::shared_ptr<KXSessionItem> session) {
    // Fetched before the base class takes the new session, as chatItem() answers for the new one
    // afterwards. If both are the same item, its text is parked and then read back.
    const std::shared_ptr<KXSessionItem> old = chatItem();
    KXChattingPane::setChatItem(session);
    if (old) parkSession(*old);

    if (session && session->chatType() != 0) {
        onShowMember();
    } else if (m_chattingView && m_chattingView->hasMemberTab()) {
        m_chattingView->removeMemberTab();
    }
    showMessageWithItem(session, true);
    if (m_inputPane) m_inputPane->setinputHistroy(session ? session->inputHistory() : nullptr);
    // Focus moves on a later turn of the main loop. The pane is looked up again then, since it may
    // have been detached or replaced meanwhile.
    platform::MainLoop::instance().post([this, alive = m_alive] {
        if (*alive && m_inputPane) m_inputPane->focusMessageInputView();
    });
}

void KXChattingViewController::showMessageWithItem(const std::shared_ptr<KXSessionItem>& item, bool isBottom) {
    if (!m_messageCtrl) return;
    KXChatLogPane& log = *m_messageCtrl;
    log.clearAllMessage();
    // The log learns its conversation before any message goes in. Without an item it stays empty,
    // with no jid and type 0.
    log.setChatWithjid(item ? item->jid() : std::nullopt);
    log.setChatType(item ? item->chatType() : 0);
    if (!item) {
        if (isBottom) log.scrollToBottom();
        return;
    }
    const auto restoreCached = [&] {
        if (!item->historyMessage()) return;
        log.insertHistoryMessage(item->historyMessage());
        log.setLastMessageDate(item->lastShowMsgDate());
    };
    const auto loadPending = [&] {
        // Taken out first: a log that reports back into the item sees it empty.
        std::vector<KXMessageData> pending = std::move(item->messageArray());
        // A moved-from vector is only promised to be valid, so clear() is what makes it empty.
        item->messageArray().clear();
        // The log builds only the newest of them (a bounded amount of text)
        // and hands the others back to the history.
        log.loadPendingMessages(pending, item->jid(), item->chatType());
    };
    if (isBottom) {
        restoreCached();
        loadPending();
        // Tips are taken out like the messages, so each shows once; values that are not strings
        // are dropped.
        platform::Array tips = std::move(item->tipsMessage());
        item->tipsMessage().clear();
        for (const platform::Value& tip : tips) {
            if (const std::string* text = tip.asString()) log.addMessageProptips(*text);
        }
        log.scrollToBottom();
    } else {
        // The older page goes in before the cached text, with the scroll in between, so the view
        // is sent to the end of the page just loaded. restoreCached then sets the date anchor back
        // to that of the cached text.
        loadPending();
        log.scrollToBottom();
        restoreCached();
    }
}

void KXChattingViewController::handleReloadMessageView(const KXReloadMessageView& notice) {
    const std::shared_ptr<KXSessionItem> item = chatItem();
    if (!item || !item->jid() || *item->jid() != notice.jid || !m_messageCtrl) return;
    // When the log takes the page, the item's list is emptied, or the same messages would be
    // loaded again at the next switch.
    if (m_messageCtrl->insertOlderPage(item->messageArray(), item->jid(), item->chatType())) {
        item->messageArray().clear();
        return;
    }
    // The log is saved first because showMessageWithItem clears it; the date is read before
    // saving, as in parkSession.
    item->setLastShowMsgDate(m_messageCtrl->lastMessageDate());
    item->setHistoryMessage(m_messageCtrl->saveCacheMessage());
    showMessageWithItem(item, false);
}

void KXChattingViewController::addMessagePropTips(const std::string& tip) {
    if (tip.empty() || !m_messageCtrl) return;
    m_messageCtrl->addMessageProptips(tip);
    m_messageCtrl->scrollToBottom();
}

void KXChattingViewController::setTypingLogicDelegate(KXTypingLogicDelegate* delegate) {
    KXChattingPane::setTypingLogicDelegate(delegate);
    m_typingLogicCtrl->setDelegate(delegate);
}

void KXChattingViewController::scrollToBottom() {
    if (m_messageCtrl) m_messageCtrl->scrollToBottom();
}

platform::ObjectRef KXChattingViewController::inputText() { return m_inputPane ? m_inputPane->inputText() : nullptr; }

void KXChattingViewController::putBackInput(const std::shared_ptr<KXSessionItem>& session,
                                            const platform::ObjectRef& text) {
    if (!session || !text) return;
    // Text for the shown session goes into the live input; for another session it waits in the
    // item until setChatItem shows it.
    if (session == chatItem()) {
        if (!m_inputPane) return;
        m_inputPane->setinputHistroy(m_inputPane->joinedInput(text, m_inputPane->inputText()));
        m_inputPane->focusMessageInputView();
        return;
    }
    session->setInputHistory(m_inputPane ? m_inputPane->joinedInput(text, session->inputHistory()) : text);
}

void KXChattingViewController::onShowMember() {
    if (m_chattingView && !m_chattingView->hasMemberTab()) m_chattingView->showMemberTab();
    const std::shared_ptr<KXSessionItem> item = chatItem();
    m_chatMemberCtrl->setItem(item ? item->detilNode() : nullptr);
}

// Divider 0 with a proposed minimum of 0 stops at 160; later dividers keep their proposal.
double KXChattingViewController::constrainMinCoordinate(double proposedMinimum, int index) {
    return index == 0 ? proposedMinimum + kMinimumPaneHeight : proposedMinimum;
}

// Three panes have dividers 0 and 1, so only index 1 is limited: 600 becomes 440. With two panes,
// divider 0 is both first and last and gets both limits.
double KXChattingViewController::constrainMaxCoordinate(double proposedMaximum, int index, int count) {
    return index == count - 2 ? proposedMaximum - kMinimumPaneHeight : proposedMaximum;
}
