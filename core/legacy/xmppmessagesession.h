#pragma once
// The earlier handler's wrapper of one library message session with its
// event and chat-state filters, through an XmppMessageInfo record that it
// owns. Neither owns the session (the stream's) nor the filters (their
// session's). Kept in the toolkit's message-session map under the peer's
// bare JID; takes no lock of its own.
#include <string>

class XmppMessageInfo;

namespace xmpp {
class ChatStateFilter;
class MessageEventFilter;
class MessageSession;
}  // namespace xmpp

class XmppMessageSession {
public:
    // Makes the record from the four values (null pointers kept as they are).
    XmppMessageSession(xmpp::MessageSession* session, xmpp::MessageEventFilter* eventFilter,
                       xmpp::ChatStateFilter* chatState, bool manual);
    // Deletes the record, never the session or the filters.
    ~XmppMessageSession();
    XmppMessageSession(const XmppMessageSession&) = delete;
    XmppMessageSession& operator=(const XmppMessageSession&) = delete;

    // Whether the text names this session's peer (false for the empty
    // text and without a record).
    bool isHitJidString(const std::string& jid) const;
    // Whether the record holds this very session (false for null).
    bool isHitSessionPointer(const xmpp::MessageSession* session) const;

    XmppMessageInfo* info() const { return m_info; }
    // Takes the new record; the replaced one is not deleted (its holder's).
    void setInfo(XmppMessageInfo* info) { m_info = info; }

private:
    XmppMessageInfo* m_info = nullptr;
};
