#pragma once
// The earlier handler's wrapper of one library message session with its
// event and chat-state filters, through an XmppMessageInfo record that it
// owns. Neither owns the session (the stream's) nor the filters (their
// session's). Kept in the toolkit's message-session map under the peer's
// bare JID; takes no lock of its own.
#include <memory>
#include <string>

class XmppMessageInfo;

namespace xmpp {
class ChatStateFilter;
class Client;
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

    // The client whose stream holds the session, when known: once that
    // client is gone, so are the session and its filters.
    void setStream(const std::shared_ptr<xmpp::Client>& client) {
        m_stream = client;
        m_streamKnown = client != nullptr;
    }
    bool streamGone() const { return m_streamKnown && m_stream.expired(); }

private:
    XmppMessageInfo* m_info = nullptr;
    std::weak_ptr<xmpp::Client> m_stream;
    bool m_streamKnown = false;
};
