// StanzaDispatcher: the handler registries and the dispatch of incoming stanzas to them.
#include "xmpp/stream/stanzadispatcher.h"

#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/iqhandler.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/stream/messagesessionhandler.h"
#include "xmpp/stream/mucinvitationhandler.h"
#include "xmpp/stream/presencehandler.h"
#include "xmpp/stream/subscriptionhandler.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <algorithm>
#include <utility>

namespace xmpp {

// Routes each incoming stanza to the handlers registered for it and holds those registries. An iq,
// a presence, a subscription or a raw element goes to its matching handlers, while a message takes
// the first route that accepts it: an invitation, an existing session, a new session, then the
// plain message handlers. Handlers are raw pointers that are not deleted here, so each must be
// removed before it dies. Message sessions are deleted here, through disposeMessageSession or
// deleteOwned. Registration during a handler call is expected, which is why the dispatch methods
// copy what they need before calling out.
StanzaDispatcher::StanzaDispatcher(Environment environment) : m_env(std::move(environment)) {}

// Deletes no message session: m_messageSessions holds raw pointers, so deleteOwned has to run
// before this. It is defined here because destroying the unique_ptr<JID> entries needs the full
// JID type, which the header only declares.
StanzaDispatcher::~StanzaDispatcher() = default;

void StanzaDispatcher::deleteOwned() {
    // A session's destructor must not add or remove sessions here, since this loop is iterating
    // over the vector. Clearing afterwards leaves no dangling pointers, so a second call does
    // nothing.
    for (MessageSession* session : m_messageSessions) delete session;
    m_messageSessions.clear();
    m_presenceJidHandlers.clear();
}

// ---------------------------------------------------------------------------
// Registries

void StanzaDispatcher::addIqHandler(IqHandler* handler, const std::string& xmlns) {
    if (!handler || xmlns.empty()) return;
    // There is one handler per namespace, so a later registration replaces the earlier one without
    // telling it.
    m_iqNSHandlers[xmlns] = handler;
}

void StanzaDispatcher::removeIqHandler(const std::string& xmlns) {
    if (xmlns.empty()) return;
    m_iqNSHandlers.erase(xmlns);
}

// Remembers who waits for the reply with this id. The context is handed back unchanged to
// onIqReply, so one handler can tell its requests apart. Tracking an id again replaces the earlier
// record.
void StanzaDispatcher::trackId(IqHandler* handler, const std::string& id, int context) {
    if (!handler || id.empty()) return;
    m_iqIDHandlers[id] = TrackedId{handler, context};
}

// Drops every id the handler still waits for, whatever the context. A handler that goes away with
// requests outstanding needs this, or a late reply would be dispatched through a dangling pointer.
void StanzaDispatcher::forgetIdHandler(IqHandler* handler) {
    std::erase_if(m_iqIDHandlers, [handler](const auto& entry) { return entry.second.handler == handler; });
}

void StanzaDispatcher::addMessageSession(MessageSession* session) {
    if (session) m_messageSessions.push_back(session);
}

// Deletes the session only if it is still registered. The search compares addresses and never
// dereferences the pointer, so a session that was already disposed of is ignored and not deleted
// twice.
void StanzaDispatcher::disposeMessageSession(MessageSession* session) {
    if (!session) return;
    const auto it = std::find(m_messageSessions.begin(), m_messageSessions.end(), session);
    if (it == m_messageSessions.end()) return;
    // Unregistered before the delete, so that code run by the session's destructor no longer finds
    // it in the list.
    m_messageSessions.erase(it);
    delete session;
}

// Duplicates are kept: a handler added twice is called twice per message, and one
// removeMessageHandler call drops both entries. The presence and subscription lists work the same
// way.
void StanzaDispatcher::addMessageHandler(MessageHandler* handler) {
    if (handler) m_messageHandlers.push_back(handler);
}

void StanzaDispatcher::removeMessageHandler(MessageHandler* handler) {
    if (handler) std::erase(m_messageHandlers, handler);
}

void StanzaDispatcher::addPresenceHandler(PresenceHandler* handler) {
    if (handler) m_presenceHandlers.push_back(handler);
}

void StanzaDispatcher::removePresenceHandler(PresenceHandler* handler) {
    if (handler) std::erase(m_presenceHandlers, handler);
}

void StanzaDispatcher::addJidPresenceHandler(const JID& jid, PresenceHandler* handler) {
    // An address without a server is dropped silently.
    if (!handler || !jid.hasServer()) return;
    // A copy without the resource, not a JID parsed again from the bare text:
    // parsing "user@other.domain" without a resource gives a different address
    // under the service's rules, and the entry would never match.
    auto bare = std::make_unique<JID>(jid);
    bare->setResource(std::string());
    m_presenceJidHandlers.push_back(JidPresenceHandler{std::move(bare), handler});
}

// Matches on the bare address, so the resource in jid plays no part. A null handler removes every
// handler registered for that address.
void StanzaDispatcher::removeJidPresenceHandler(const JID& jid, PresenceHandler* handler) {
    const std::string& bare = jid.bare();
    std::erase_if(m_presenceJidHandlers, [&](const JidPresenceHandler& entry) {
        return entry.jid->bare() == bare && (!handler || entry.handler == handler);
    });
}

void StanzaDispatcher::addSubscriptionHandler(SubscriptionHandler* handler) {
    if (handler) m_subscriptionHandlers.push_back(handler);
}

void StanzaDispatcher::removeSubscriptionHandler(SubscriptionHandler* handler) {
    if (handler) std::erase(m_subscriptionHandlers, handler);
}

// An empty xmlns is accepted, an empty tag name is not. Removal needs the same handler, tag and
// xmlns as were given here.
void StanzaDispatcher::addTagHandler(TagHandler* handler, const std::string& tag, const std::string& xmlns) {
    if (!handler || tag.empty()) return;
    m_tagHandlers.push_back(TagHandlerEntry{handler, xmlns, tag});
}

void StanzaDispatcher::removeTagHandler(TagHandler* handler, const std::string& tag, const std::string& xmlns) {
    if (!handler) return;
    std::erase_if(m_tagHandlers, [&](const TagHandlerEntry& entry) {
        return entry.handler == handler && entry.tag == tag && entry.xmlns == xmlns;
    });
}

// Types is a bit mask of message subtypes, and 0 means all four slots. Chat and normal bits
// together set those two slots and leave the group-chat and headline ones as they were. A null
// handler is stored too, which clears the chosen slots.
void StanzaDispatcher::setMessageSessionHandler(MessageSessionHandler* handler, int types) {
    if (types == 0 || (types & SubtypeMessageChat)) m_messageSessionHandlerChat = handler;
    if (types == 0 || (types & SubtypeMessageNormal)) m_messageSessionHandlerNormal = handler;
    if (types == 0 || (types & SubtypeMessageGroupchat)) m_messageSessionHandlerGroupchat = handler;
    if (types == 0 || (types & SubtypeMessageHeadline)) m_messageSessionHandlerHeadline = handler;
}

// Empties each slot that holds this handler, as one handler may fill several. Null empties all
// four.
void StanzaDispatcher::removeMessageSessionHandler(MessageSessionHandler* handler) {
    for (MessageSessionHandler** slot : {&m_messageSessionHandlerChat, &m_messageSessionHandlerNormal,
                                         &m_messageSessionHandlerGroupchat, &m_messageSessionHandlerHeadline}) {
        if (!handler || *slot == handler) *slot = nullptr;
    }
}

// Announcing the feature goes with having a handler, so a null handler is ignored here and
// clearMucInvitationHandler is the way to remove one. The callbacks are tested first because
// calling an empty std::function throws.
void StanzaDispatcher::setMucInvitationHandler(MUCInvitationHandler* handler) {
    if (!handler) return;
    m_mucInvitationHandler = handler;
    if (m_env.announceFeature) m_env.announceFeature(NS_MUC);
}

void StanzaDispatcher::clearMucInvitationHandler() {
    m_mucInvitationHandler = nullptr;
    if (m_env.withdrawFeature) m_env.withdrawFeature(NS_MUC);
}

// ---------------------------------------------------------------------------
// Dispatch
//
// Handlers may register and remove handlers while they are called, so the
// loops below walk by index (or over a snapshot of keys) and never hold an
// iterator across a handler call.

void StanzaDispatcher::dispatchIq(Stanza* stanza) {
    bool handled = false;

    // The keys are copied because a handler may change the map during its call. A namespace added
    // meanwhile is first looked at for the next iq.
    std::vector<std::string> namespaces;
    namespaces.reserve(m_iqNSHandlers.size());
    for (const auto& entry : m_iqNSHandlers) namespaces.push_back(entry.first);
    for (const std::string& ns : namespaces) {
        const auto it = m_iqNSHandlers.find(ns);
        // Looked up again for each key, so a handler removed by an earlier one in this loop is not
        // called. An iq with children in several registered namespaces reaches each of their
        // handlers.
        if (it == m_iqNSHandlers.end() || !stanza->hasChildByAttribute("xmlns", ns)) continue;
        if (it->second->onIq(stanza)) handled = true;
    }

    const std::string id = stanza->id();
    const auto tracked = m_iqIDHandlers.find(id);
    if (tracked != m_iqIDHandlers.end()) {
        // Copied before the call, since the handler may track or forget ids and so invalidate the
        // map entry.
        const TrackedId record = tracked->second;
        if (record.handler->onIqReply(stanza, record.context)) handled = true;
        // A reply ends the tracking, and so does a get with that id; after a set the record stays,
        // so the reply can still arrive. Erasing by key and not by iterator holds even if the
        // handler has already removed the entry.
        if (stanza->subtype() != SubtypeIqSet) m_iqIDHandlers.erase(id);
    }

    // Reached when no handler returned true, including when none matched. For a result or an error
    // refuseIq sends nothing.
    if (!handled) refuseIq(*stanza, "cancel", "service-unavailable");
}

void StanzaDispatcher::refuseIq(const Stanza& iq, const std::string& type, const std::string& condition) {
    const StanzaSubtype subtype = iq.subtype();
    // Only requests are answered. Answering a result or an error could make two sides send errors
    // back and forth.
    if (subtype != SubtypeIqGet && subtype != SubtypeIqSet) return;
    Tag* reply = new Tag("iq");
    reply->setAttribute("type", "error");
    reply->setAttribute("id", iq.id());
    reply->setAttribute("to", iq.from().full());
    // The error element goes inside the reply and the condition inside the error. An iq nobody
    // handled thus gets an error of type cancel holding service-unavailable, under the request's
    // own id and addressed to its sender.
    Tag* error = new Tag(reply, "error", "type", type);
    new Tag(error, condition, "xmlns", NS_XMPP_STANZAS);
    m_env.stream->send(reply);
}

void StanzaDispatcher::dispatchMessage(Stanza* stanza) {
    // An invitation is looked for before any session, so it never opens or reaches a chat session.
    // Without an invitation handler the same stanza takes the ordinary route below.
    if (m_mucInvitationHandler) {
        const Tag* x = stanza->childWithAttribute("x", "xmlns", NS_MUC_USER);
        if (x && x->childNamed("invite")) {
            const Tag* invite = x->childNamed("invite");
            const JID inviter(invite->attributeValue("from"));
            const Tag* reasonTag = invite->childNamed("reason");
            const Tag* passwordTag = x->childNamed("password");
            const std::string reason = reasonTag ? reasonTag->text() : std::string();
            const std::string password = passwordTag ? passwordTag->text() : std::string();
            const std::string body = stanza->bodyText("default");
            const bool cont = invite->childNamed("continue") != nullptr;
            m_mucInvitationHandler->handleMUCInvitation(stanza->from(), inviter, reason, body, password, cont);
            return;
        }
    }

    const std::string type = stanza->attributeValue("type");
    const int subtype = stanza->subtype();
    const JID& from = stanza->from();
    // A message without a thread fits any session; one with a thread fits only the session with
    // that same thread id.
    auto threadMatches = [stanza](const MessageSession* session) {
        return stanza->thread().empty() || stanza->thread() == session->threadId();
    };
    // A mask of 0 accepts every subtype; otherwise the message's bit must be set in it.
    auto maskMatches = [subtype](const MessageSession* session) {
        return session->subtypeMask() == 0 || (session->subtypeMask() & subtype) != 0;
    };

    MessageSession* target = nullptr;
    for (MessageSession* session : m_messageSessions) {
        if ((session->peer().full() == from.full() && threadMatches(session) && maskMatches(session)) ||
            type == "error") {
            target = session;
            break;
        }
    }
    // The second pass ignores the resource. With a session for user@host/a, a message from
    // user@host/b fails the full comparison above and is matched here. Running it second lets an
    // exact match win even when a bare match was registered earlier.
    if (!target) {
        for (MessageSession* session : m_messageSessions) {
            if (session->peer().bare() == from.bare() && threadMatches(session) && maskMatches(session)) {
                target = session;
                break;
            }
        }
    }
    if (target) {
        target->handleMessage(stanza);
        return;
    }

    // A message that matched no session and has a child element named type with the text groupchat
    // is dropped: it opens no session and reaches no message handler.
    if (const Tag* typeChild = stanza->childNamed("type"); typeChild && typeChild->text() == "groupchat") return;

    MessageSessionHandler* handler = nullptr;
    // Any other subtype leaves the handler null, as does an empty slot, and the message goes on to
    // the plain message handlers.
    switch (subtype) {
    case SubtypeMessageChat: handler = m_messageSessionHandlerChat; break;
    case SubtypeMessageGroupchat: handler = m_messageSessionHandlerGroupchat; break;
    case SubtypeMessageHeadline: handler = m_messageSessionHandlerHeadline; break;
    case SubtypeMessageNormal: handler = m_messageSessionHandlerNormal; break;
    default: break;
    }
    if (handler) {
        // Registers itself with the stream, and so here, which owns it from now on.
        auto* session = new MessageSession(m_env.stream, from, true, subtype);
        // The handler sees the session before its first message, so it can set the session up in
        // time to receive that message below.
        handler->handleMessageSession(session);
        // The handler may have disposed of the session already.
        if (std::find(m_messageSessions.begin(), m_messageSessions.end(), session) != m_messageSessions.end())
            session->handleMessage(stanza);
        return;
    }

    // The last route: every message handler gets the stanza, and a cut one goes to
    // handleOversizedMessage instead of handleMessage.
    for (size_t i = 0; i < m_messageHandlers.size(); ++i) {
        if (stanza->isCut())
            m_messageHandlers[i]->handleOversizedMessage(stanza, nullptr);
        else
            m_messageHandlers[i]->handleMessage(stanza, nullptr);
    }
}

// Handlers registered for the sender's bare address come first. If at least one was called, the
// general presence handlers do not see the stanza.
void StanzaDispatcher::dispatchPresence(Stanza* stanza) {
    bool handled = false;
    const std::string& bare = stanza->from().bare();
    for (size_t i = 0; i < m_presenceJidHandlers.size(); ++i) {
        const JidPresenceHandler& entry = m_presenceJidHandlers[i];
        if (entry.handler && entry.jid->bare() == bare) {
            // Copied out of the entry, because a registration during the call can reallocate the
            // vector and leave the reference dangling.
            PresenceHandler* handler = entry.handler;
            handler->onPresence(stanza);
            handled = true;
        }
    }
    if (handled) return;
    for (size_t i = 0; i < m_presenceHandlers.size(); ++i) {
        if (m_presenceHandlers[i]) m_presenceHandlers[i]->onPresence(stanza);
    }
}

void StanzaDispatcher::dispatchSubscription(Stanza* stanza) {
    for (size_t i = 0; i < m_subscriptionHandlers.size(); ++i) m_subscriptionHandlers[i]->onSubscription(stanza);
}

// Calls every entry whose element name matches. The namespace is compared only when hasNamespace
// is set; otherwise the name alone decides.
void StanzaDispatcher::dispatchTag(Tag* tag) {
    const bool hasNamespace = tag->hasAttributeValue("xmlns", "");
    const std::string xmlns = hasNamespace ? tag->attributeValue("xmlns") : std::string();
    for (size_t i = 0; i < m_tagHandlers.size(); ++i) {
        const TagHandlerEntry& entry = m_tagHandlers[i];
        if (entry.tag != tag->elementName()) continue;
        if (hasNamespace && entry.xmlns != xmlns) continue;
        // Taken out of the entry before the call, which may grow the vector and invalidate the
        // reference.
        TagHandler* handler = entry.handler;
        handler->handleTag(tag);
    }
}

}  // namespace xmpp
