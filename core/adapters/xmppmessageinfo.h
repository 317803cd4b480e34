#pragma once
// The record behind the earlier message-session class: the session it
// belongs to and that session's filters, none of them owned.
#include <string>

namespace xmpp {
class ChatStateFilter;
class MessageEventFilter;
class MessageSession;
}  // namespace xmpp

class XmppMessageInfo {
public:
    XmppMessageInfo(xmpp::MessageSession* session, xmpp::MessageEventFilter* eventFilter,
                    xmpp::ChatStateFilter* chatStateFilter, bool manual);
    virtual ~XmppMessageInfo();
    XmppMessageInfo(const XmppMessageInfo&) = delete;
    XmppMessageInfo& operator=(const XmppMessageInfo&) = delete;

    // True when both the argument and the record's session are set and the same.
    bool matchesSession(const xmpp::MessageSession* session) const;
    // True when the text names the session's peer: its bare form (resource
    // dropped; a text without "@" is a user of the service domain) equals the
    // bare JID of the peer. A record without a session matches nothing.
    bool matchesJid(const std::string& text) const;

    bool m_manual;
    xmpp::MessageSession* m_session;
    xmpp::MessageEventFilter* m_eventFilter;
    xmpp::ChatStateFilter* m_chatStateFilter;
};

// A new record with these four values; the caller owns it.
XmppMessageInfo* newXmppMessageInfo(xmpp::MessageSession* session, xmpp::MessageEventFilter* eventFilter,
                                    xmpp::ChatStateFilter* chatStateFilter, bool manual);
