/*
 * Ties one library message session to an owned info record and answers whether a JID text or a
 * session pointer belongs to it, leaving both comparisons to the record.
 */
#include "core/legacy/xmppmessagesession.h"

#include "core/adapters/xmppmessageinfo.h"

XmppMessageSession::XmppMessageSession(xmpp::MessageSession* session, xmpp::MessageEventFilter* eventFilter,
                                       xmpp::ChatStateFilter* chatState, bool manual)
    : m_info(newXmppMessageInfo(session, eventFilter, chatState, manual)) {}

XmppMessageSession::~XmppMessageSession() {
    // The member is emptied before the delete, so it never points at a deleted record.
    XmppMessageInfo* info = m_info;
    m_info = nullptr;
    delete info;
}

bool XmppMessageSession::isHitJidString(const std::string& jid) const {
    // A session that went with its client's stream is not read.
    if (jid.empty() || m_info == nullptr || streamGone()) return false;
    return m_info->matchesJid(jid);
}

bool XmppMessageSession::isHitSessionPointer(const xmpp::MessageSession* session) const {
    if (session == nullptr || m_info == nullptr) return false;
    return m_info->matchesSession(session);
}
