/*
 * Answers discovery and version requests from the stored identity, features and node handlers, and
 * matches replies to the queries sent from here. onIq chooses by stanza type and then by
 * namespace. sendQuery files the caller's handler and context in m_pending under the query id, and
 * onIqReply takes that entry out again before it calls the handler. The handler pointers are not
 * owned, so a handler must be removed and its queries forgotten before it is destroyed. No lock
 * guards the containers; calls from several threads have to be serialised outside.
 */
#include "xmpp/stream/disco.h"

#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/discohandler.h"
#include "xmpp/stream/disconodehandler.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <algorithm>
#include <cstdio>

namespace xmpp {

Disco::Disco(ClientBase* parent) : m_parent(parent) {
    // These three come first in the feature list and match the namespaces registered below, so
    // what is announced is also answered.
    announceFeature(NS_VERSION);
    announceFeature(NS_DISCO_INFO);
    announceFeature(NS_DISCO_ITEMS);
    if (m_parent) {
        m_parent->addIqHandler(this, NS_DISCO_INFO);
        m_parent->addIqHandler(this, NS_DISCO_ITEMS);
        m_parent->addIqHandler(this, NS_VERSION);
    }
}

Disco::~Disco() {
    std::fputs("~Disco\n", stdout);
    if (m_parent) {
        m_parent->removeIqHandler(NS_DISCO_INFO);
        m_parent->removeIqHandler(NS_DISCO_ITEMS);
        m_parent->removeIqHandler(NS_VERSION);
        // sendQuery gives this object's address to the parent with each tracked id, so that link
        // has to be cut as well. The parent must still be usable when this destructor runs.
        m_parent->forgetIdHandler(this);
    }
}

void Disco::announceFeature(const std::string& feature) { m_features.push_back(feature); }

void Disco::withdrawFeature(const std::string& feature) { (void)feature; }

void Disco::setSoftwareVersion(const std::string& name, const std::string& version, const std::string& os) {
    m_versionName = name;
    m_version = version;
    m_os = os;
}

void Disco::setClientIdentity(const std::string& category, const std::string& type) {
    m_identityCategory = category;
    m_identityType = type;
}

void Disco::addDiscoHandler(DiscoHandler* handler) { m_discoHandlers.push_back(handler); }

// Removes every entry equal to handler, so one call undoes repeated adds. Node attachments and
// pending queries are separate and stay.
void Disco::removeDiscoHandler(DiscoHandler* handler) { m_discoHandlers.remove(handler); }

void Disco::forgetPendingQueries(DiscoHandler* handler) {
    // The map is keyed by query id, so finding a handler means checking each entry. The ids stay
    // tracked by the parent; a late reply then finds no entry in onIqReply and is ignored.
    std::erase_if(m_pending, [handler](const auto& entry) { return entry.second.handler == handler; });
}

void Disco::attachNodeHandler(DiscoNodeHandler* handler, const std::string& node) {
    m_nodeHandlers[node].push_back(handler);
}

void Disco::detachNodeHandler(DiscoNodeHandler* handler, const std::string& node) {
    auto it = m_nodeHandlers.find(node);
    if (it == m_nodeHandlers.end()) return;
    it->second.remove(handler);
    // Dropping the empty list keeps the map to nodes that have at least one handler.
    if (it->second.empty()) m_nodeHandlers.erase(it);
}

// Asked of the parent for each stanza instead of being cached, so a changed JID shows up in the
// next one.
std::string Disco::ownJid() const { return m_parent ? m_parent->ownJid().full() : std::string(); }

bool Disco::onIq(Stanza* stanza) {
    if (!stanza) return false;
    switch (stanza->subtype()) {
    case SubtypeIqGet: {
        // Only a get that was answered counts as handled: otherwise the
        // dispatcher sends service-unavailable instead of leaving the asker
        // waiting for a reply that never comes.
        const std::string& xmlns = stanza->xmlns();
        if (xmlns == NS_VERSION) return answerVersion(stanza);
        if (xmlns == NS_DISCO_INFO) return answerInfo(stanza);
        if (xmlns == NS_DISCO_ITEMS) return answerItems(stanza);
        return false;
    }
    case SubtypeIqSet: {
        bool handled = false;
        // Copy: a handler may add or remove handlers while being asked.
        const std::list<DiscoHandler*> handlers = m_discoHandlers;
        // Every handler is asked, even after one has taken the request. The copy protects the
        // iteration, not the objects: a handler must not destroy another one from inside this
        // call.
        for (DiscoHandler* handler : handlers) {
            if (handler && handler->onDiscoSet(stanza)) handled = true;
        }
        return handled;
    }
    default: return false;
    }
}

bool Disco::answerVersion(const Stanza* stanza) {
    if (!m_parent) return false;
    Tag* iq = new Tag("iq");
    // The asker matches the reply by this id, so it is copied unchanged, and the sender becomes
    // the recipient.
    iq->setAttribute("id", stanza->id());
    iq->setAttribute("from", ownJid());
    iq->setAttribute("to", stanza->from().full());
    iq->setAttribute("type", "result");
    Tag* query = new Tag(iq, "query", "xmlns", NS_VERSION);
    new Tag(query, "name", m_versionName);
    new Tag(query, "version", m_version);
    new Tag(query, "os", m_os);
    // Nothing here deletes iq after this call, so send has to take over the whole tree, child tags
    // included.
    m_parent->send(iq);
    return true;
}

bool Disco::answerInfo(const Stanza* stanza) {
    const Tag* request = stanza->childNamed("query");
    // Returning false here leaves the request unanswered by this object, and the dispatcher then
    // replies with the error.
    if (!request || !m_parent) return false;
    const std::string node = request->attributeValue("node");

    Tag* iq = new Tag("iq");
    iq->setAttribute("id", stanza->id());
    iq->setAttribute("from", ownJid());
    iq->setAttribute("to", stanza->from().full());
    iq->setAttribute("type", "result");
    Tag* query = new Tag(iq, "query", "xmlns", NS_DISCO_INFO);

    // Without a node the question is about the entity itself and is answered from the stored
    // identity and features; node handlers are not consulted.
    if (node.empty()) {
        Tag* identity = new Tag(query, "identity", "category", m_identityCategory);
        identity->setAttribute("type", m_identityType);
        identity->setAttribute("name", m_versionName);
        for (const std::string& feature : m_features) new Tag(query, "feature", "var", feature);
    } else {
        query->setAttribute("node", node);
        new Tag(query, "feature", "var", NS_DISCO_INFO);
        // An unknown node is no error: the reply then holds just the node and the disco#info
        // feature.
        auto it = m_nodeHandlers.find(node);
        if (it != m_nodeHandlers.end()) {
            // One name for the whole reply: a handler that does not set it
            // keeps the previous handler's value.
            std::string name;
            const std::list<DiscoNodeHandler*> handlers = it->second;
            for (DiscoNodeHandler* handler : handlers) {
                if (!handler) continue;
                // The map is keyed by category, so one handler can give only one type per
                // category; a second "client" identity has to come from another handler.
                const StringMap identities = handler->nodeIdentities(node, name);
                for (const auto& [category, type] : identities) {
                    Tag* identity = new Tag(query, "identity", "category", category);
                    identity->setAttribute("type", type);
                    identity->setAttribute("name", name);
                }
                for (const std::string& feature : handler->nodeFeatures(node))
                    new Tag(query, "feature", "var", feature);
            }
        }
    }
    m_parent->send(iq);
    return true;
}

bool Disco::answerItems(const Stanza* stanza) {
    const Tag* request = stanza->childNamed("query");
    if (!request || !m_parent) return false;
    const std::string node = request->attributeValue("node");
    const std::string own = ownJid();

    Tag* iq = new Tag("iq");
    iq->setAttribute("id", stanza->id());
    iq->setAttribute("to", stanza->from().full());
    iq->setAttribute("from", own);
    iq->setAttribute("type", "result");
    Tag* query = new Tag(iq, "query", "xmlns", NS_DISCO_ITEMS);
    query->setAttribute("node", node);

    // An empty node is looked up like any other, so the entity's own top-level items come from
    // handlers attached under the empty name. With no handler the reply is an empty list.
    auto it = m_nodeHandlers.find(node);
    if (it != m_nodeHandlers.end()) {
        const std::list<DiscoNodeHandler*> handlers = it->second;
        for (DiscoNodeHandler* handler : handlers) {
            if (!handler) continue;
            for (const DiscoNodeItem& item : handler->nodeItems(node)) {
                Tag* entry = new Tag(query, "item", "jid", item.jid.empty() ? own : item.jid);
                entry->setAttribute("node", item.node);
                entry->setAttribute("name", item.name);
            }
        }
    }
    m_parent->send(iq);
    return true;
}

void Disco::queryInfo(const JID& to, const std::string& node, DiscoHandler* handler, int context,
                      const std::string& id) {
    sendQuery(to, node, handler, context, id, QueryInfo);
}

void Disco::queryItems(const JID& to, const std::string& node, DiscoHandler* handler, int context,
                       const std::string& id) {
    sendQuery(to, node, handler, context, id, QueryItems);
}

void Disco::sendQuery(const JID& to, const std::string& node, DiscoHandler* handler, int context, const std::string& id,
                      QueryKind kind) {
    // Without a parent the query is dropped silently and the handler is never called.
    if (!m_parent) return;
    const std::string queryId = id.empty() ? m_parent->newId() : id;

    Tag* iq = new Tag("iq");
    iq->setAttribute("id", queryId);
    iq->setAttribute("to", to.full());
    iq->setAttribute("from", ownJid());
    iq->setAttribute("type", "get");
    Tag* query = new Tag(iq, "query", "xmlns", kind == QueryInfo ? NS_DISCO_INFO : NS_DISCO_ITEMS);
    query->setAttribute("node", node);

    // Filed before sending, so that a reply finds its entry however soon it arrives. Reusing an id
    // that is still pending overwrites the older entry, whose handler then hears nothing.
    m_pending[queryId] = PendingQuery{handler, context};
    // Two contexts are in play: the parent hands kind back to onIqReply, while the caller's own
    // context waits in m_pending. For queryItems with context 7, the reply comes in with context 1
    // and the handler gets onDiscoItems with 7.
    m_parent->trackId(this, queryId, kind);
    m_parent->send(iq);
}

bool Disco::onIqReply(Stanza* stanza, int context) {
    if (!stanza) return false;
    auto it = m_pending.find(stanza->id());
    if (it == m_pending.end()) return false;
    // Copied and erased before the callback, since the handler may send new queries or forget its
    // pending ones, which changes the map. It also means a second reply with the same id is
    // ignored.
    const PendingQuery pending = it->second;
    m_pending.erase(it);
    // A null handler is allowed when querying: the request is sent and its reply discarded.
    if (!pending.handler) return false;

    switch (stanza->subtype()) {
    case SubtypeIqResult:
        if (context == QueryInfo)
            pending.handler->onDiscoInfo(stanza, pending.context);
        else if (context == QueryItems)
            pending.handler->onDiscoItems(stanza, pending.context);
        break;
    // The same callback serves both kinds of query, so a handler that needs to tell them apart
    // must do it by the context it chose.
    case SubtypeIqError: pending.handler->onDiscoError(stanza, pending.context); break;
    default: break;
    }
    return false;
}

}  // namespace xmpp
