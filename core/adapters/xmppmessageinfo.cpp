#include "core/adapters/xmppmessageinfo.h"

#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/servicedomain.h"

XmppMessageInfo::XmppMessageInfo(xmpp::MessageSession* session, xmpp::MessageEventFilter* eventFilter,
                                 xmpp::ChatStateFilter* chatStateFilter, bool manual)
    : m_manual(manual), m_session(session), m_eventFilter(eventFilter), m_chatStateFilter(chatStateFilter) {}

XmppMessageInfo::~XmppMessageInfo() {
    m_manual = false;
    m_session = nullptr;
    m_eventFilter = nullptr;
    m_chatStateFilter = nullptr;
}

bool XmppMessageInfo::matchesSession(const xmpp::MessageSession* session) const {
    return session != nullptr && m_session != nullptr && session == m_session;
}

namespace {

// The bare form of a JID text: the resource dropped; a text without a
// domain names a user of the service domain.
std::string bareOf(const std::string& text) {
    std::string bare = text.substr(0, text.find('/'));
    if (bare.find('@') == std::string::npos) bare += "@" + xmpp::SERVICE_DOMAIN;
    return bare;
}

}  // namespace

// Whole bare JIDs are compared: a text that is only part of the peer's JID
// ("b@D" against "ab@D") names someone else.
bool XmppMessageInfo::matchesJid(const std::string& text) const {
    if (text.empty() || m_session == nullptr) return false;
    const std::string bare = bareOf(text);
    if (bare.front() == '@') return false;
    return bare == m_session->peer().bare();
}

XmppMessageInfo* newXmppMessageInfo(xmpp::MessageSession* session, xmpp::MessageEventFilter* eventFilter,
                                    xmpp::ChatStateFilter* chatStateFilter, bool manual) {
    return new XmppMessageInfo(session, eventFilter, chatStateFilter, manual);
}
