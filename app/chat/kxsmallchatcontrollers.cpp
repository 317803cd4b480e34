#include "app/chat/kxsmallchatcontrollers.h"

platform::Array KXUnreadMsgController::sessionUnread() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessionUnread;
}

void KXUnreadMsgController::setSessionUnread(platform::Array list) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessionUnread = std::move(list);
}

platform::Array KXUnreadMsgController::mailUnread() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mailUnread;
}

void KXUnreadMsgController::setMailUnread(platform::Array list) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mailUnread = std::move(list);
}

KXMessageAlertController& KXMessageAlertController::sharedAlertController() {
    static KXMessageAlertController instance;
    return instance;
}
