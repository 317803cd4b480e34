// The main window's part for the recent-session list: the list's calls, the
// selected session in the chat pane, the unread total.
#include "app/main/kxmainwindowsessions.h"

#include <utility>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxchattingpane.h"
#include "app/main/kxmainrightview.h"
#include "app/main/kxmainwindowview.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/storage/kxmessagedata.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

KXMainWindowSessions::KXMainWindowSessions(Environment environment) : m_env(std::move(environment)) {}

KXMainWindowView* KXMainWindowSessions::window() const { return m_env.window ? m_env.window() : nullptr; }

platform::NotificationCenter& KXMainWindowSessions::notificationCenter() const {
    return m_env.notificationCenter ? *m_env.notificationCenter : platform::NotificationCenter::defaultCenter();
}

// ---- the list ----

void KXMainWindowSessions::setListController(KXSessionListController* controller, bool windowLoaded) {
    if (m_listController && m_listController->delegate() == m_env.delegate) m_listController->setDelegate(nullptr);
    m_listController = controller;
    // A list set after the window has loaded is wired at once.
    if (m_listController && windowLoaded) m_listController->setDelegate(m_env.delegate);
}

void KXMainWindowSessions::attachDelegate() {
    if (m_listController) m_listController->setDelegate(m_env.delegate);
}

// ---- calls into the list ----

void KXMainWindowSessions::listMessage(const std::shared_ptr<KXMessageData>& message) {
    if (m_listController) m_listController->addMessageToArray(*message);
}

void KXMainWindowSessions::displaySession(const std::string& jid, const std::optional<std::string>& name,
                                          std::uint64_t chatType, const platform::ObjectRef& node) {
    if (m_listController) m_listController->displaySessionWithJID(jid, name, true, chatType, node);
}

void KXMainWindowSessions::openChatWithItem(const platform::ObjectRef& item) {
    if (auto person = std::dynamic_pointer_cast<BaseNode>(item)) {
        if (auto jid = person->jid()) displaySession(*jid, person->showname().value_or(""), 0, item);
    } else if (auto discuss = std::dynamic_pointer_cast<DiscussNode>(item)) {
        if (auto id = discuss->discussid()) displaySession(*id, discuss->discusstopic().value_or(""), 1, item);
    } else if (auto group = std::dynamic_pointer_cast<GroupNode>(item)) {
        if (auto id = group->groupid()) displaySession(*id, group->groupname().value_or(""), 2, item);
    }
}

void KXMainWindowSessions::addTipsMessage(const std::string& tip, const std::string& jid, std::int32_t chatType) {
    if (m_listController) m_listController->addTipsMessage(tip, jid, chatType);
}

std::string KXMainWindowSessions::sessionNameForMessage(const KXMessageData& message) const {
    return m_listController ? m_listController->sessionNameForMessage(message) : std::string();
}

// ---- what the list tells ----

void KXMainWindowSessions::sessionDidSelect(const std::shared_ptr<KXSessionItem>& session) {
    if (!session) {
        m_env.rightView->onShowBackView(1, true);
        return;
    }
    m_env.chattingViewController->setChatItem(session);
    m_env.rightView->setStatus(3);
    m_alive.postWhileAlive([this, session] { platform::post(notificationCenter(), KXReflushToolBox{session}); });
}

void KXMainWindowSessions::onchangeUnreadstatus(std::int64_t total) {
    m_unreadTotal = total;
    if (total < 1)
        m_dockBadgeLabel.clear();
    else
        m_dockBadgeLabel = total > 99 ? "99+" : std::to_string(total);
    if (KXMainWindowView* shown = window()) {
        shown->setSessionBadge(total > 0, total);
        shown->setDockBadgeLabel(m_dockBadgeLabel);
    }
}

void KXMainWindowSessions::onNewUnreadMessage() {
    if (KXMainWindowView* shown = window()) shown->setSessionBadge(true, m_unreadTotal);
}
