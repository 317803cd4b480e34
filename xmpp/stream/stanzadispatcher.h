#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xmpp {

class ClientBase;
class IqHandler;
class JID;
class MUCInvitationHandler;
class MessageHandler;
class MessageSession;
class MessageSessionHandler;
class PresenceHandler;
class Stanza;
class SubscriptionHandler;
class Tag;
class TagHandler;

// The handler registries of one stream and the dispatch of every incoming
// stanza that the stream and its subclass did not consume: iq handlers by
// namespace and tracked ids, message sessions (owned) and message handlers,
// presence handlers (general and by bare JID), subscription handlers, element
// handlers, the four new-session handlers and the group-chat invitation
// handler. ClientBase owns one and forwards its registry and dispatch
// operations to it.
//
// Threads: no lock; registration, removal and dispatch run on the thread that
// dispatches the stream. A handler may register further handlers while it is
// called.
class StanzaDispatcher {
public:
    // What the dispatcher uses of its stream.
    struct Environment {
        // The stream: the iq error replies go out through its send, and the
        // sessions made for new senders are made on it (they register
        // themselves through addMessageSession).
        ClientBase* stream = nullptr;
        // Tell the stream's discovery responder about a supported protocol,
        // or that it is no longer supported.
        std::function<void(const std::string& feature)> announceFeature;
        std::function<void(const std::string& feature)> withdrawFeature;
    };

    explicit StanzaDispatcher(Environment environment);
    ~StanzaDispatcher();
    StanzaDispatcher(const StanzaDispatcher&) = delete;
    StanzaDispatcher& operator=(const StanzaDispatcher&) = delete;

    // Registries.
    void addIqHandler(IqHandler* handler, const std::string& xmlns);
    void removeIqHandler(const std::string& xmlns);
    void trackId(IqHandler* handler, const std::string& id, int context);
    void forgetIdHandler(IqHandler* handler);
    void addMessageSession(MessageSession* session);
    void disposeMessageSession(MessageSession* session);
    void addMessageHandler(MessageHandler* handler);
    void removeMessageHandler(MessageHandler* handler);
    void addPresenceHandler(PresenceHandler* handler);
    void removePresenceHandler(PresenceHandler* handler);
    void addJidPresenceHandler(const JID& jid, PresenceHandler* handler);
    void removeJidPresenceHandler(const JID& jid, PresenceHandler* handler);
    void addSubscriptionHandler(SubscriptionHandler* handler);
    void removeSubscriptionHandler(SubscriptionHandler* handler);
    void addTagHandler(TagHandler* handler, const std::string& tag, const std::string& xmlns);
    void removeTagHandler(TagHandler* handler, const std::string& tag, const std::string& xmlns);
    void setMessageSessionHandler(MessageSessionHandler* handler, int types);
    void removeMessageSessionHandler(MessageSessionHandler* handler);
    void setMucInvitationHandler(MUCInvitationHandler* handler);
    void clearMucInvitationHandler();

    // Dispatch, one per stanza kind; the element handlers get the element as
    // the parser delivered it.
    void dispatchIq(Stanza* stanza);
    void dispatchMessage(Stanza* stanza);
    void dispatchPresence(Stanza* stanza);
    void dispatchSubscription(Stanza* stanza);
    void dispatchTag(Tag* tag);
    // Answers an iq of type get or set with an error of `type` (cancel,
    // modify, ...) and `condition` (a stanza error name); any other iq gets
    // nothing.
    void refuseIq(const Stanza& iq, const std::string& type, const std::string& condition);

    // Deletes every message session still registered (in registration order)
    // and the bare JIDs of the presence handlers by JID; the stream's
    // destructor calls it once the discovery responder is gone.
    void deleteOwned();

private:
    struct TrackedId {
        IqHandler* handler;
        int context;
    };
    struct JidPresenceHandler {
        std::unique_ptr<JID> jid;
        PresenceHandler* handler;
    };
    struct TagHandlerEntry {
        TagHandler* handler;
        std::string xmlns;
        std::string tag;
    };

    Environment m_env;
    std::map<std::string, IqHandler*> m_iqNSHandlers;
    std::map<std::string, TrackedId> m_iqIDHandlers;
    std::vector<MessageSession*> m_messageSessions;
    std::vector<MessageHandler*> m_messageHandlers;
    std::vector<PresenceHandler*> m_presenceHandlers;
    std::vector<JidPresenceHandler> m_presenceJidHandlers;
    std::vector<SubscriptionHandler*> m_subscriptionHandlers;
    std::vector<TagHandlerEntry> m_tagHandlers;
    MUCInvitationHandler* m_mucInvitationHandler = nullptr;
    MessageSessionHandler* m_messageSessionHandlerChat = nullptr;
    MessageSessionHandler* m_messageSessionHandlerGroupchat = nullptr;
    MessageSessionHandler* m_messageSessionHandlerHeadline = nullptr;
    MessageSessionHandler* m_messageSessionHandlerNormal = nullptr;
};

}  // namespace xmpp
