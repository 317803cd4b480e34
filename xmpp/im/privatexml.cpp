/*
 * Wraps elements in "query" requests to private storage and routes each reply to the handler that
 * asked. A request gets a new id from the stream, and sendRequest() records that id with its
 * handler and its kind before sending. When the reply comes, onIqReply() looks up the id, removes
 * the entry and uses the kind to choose the callback.
 */
#include "xmpp/im/privatexml.h"

#include "xmpp/stream/clientbase.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <memory>

namespace xmpp {

PrivateXML::PrivateXML(ClientBase* client) : m_parent(client) {
    if (m_parent) m_parent->addIqHandler(this, NS_PRIVATE_XML);
}

PrivateXML::~PrivateXML() {
    // Both registrations hold a pointer to this object, so they must be withdrawn before it goes
    // away.
    if (m_parent) {
        m_parent->removeIqHandler(NS_PRIVATE_XML);
        m_parent->forgetIdHandler(this);
    }
}

std::string PrivateXML::fetchElement(const std::string& tag, const std::string& xmlns, PrivateXMLHandler* handler) {
    if (!m_parent) return std::string();
    const std::string id = m_parent->newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("id", id);
    iq->setAttribute("type", "get");
    Tag* query = new Tag(iq, "query", "xmlns", NS_PRIVATE_XML);
    new Tag(query, tag, "xmlns", xmlns);
    return sendRequest(iq, id, handler, ContextFetch);
}

std::string PrivateXML::storeElement(Tag* element, PrivateXMLHandler* handler) {
    // Ownership is taken at once, so the element is also freed when there is no client. Otherwise
    // release() below hands it to the query.
    std::unique_ptr<Tag> owned(element);
    if (!m_parent) return std::string();
    const std::string id = m_parent->newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("id", id);
    iq->setAttribute("type", "set");
    Tag* query = new Tag(iq, "query", "xmlns", NS_PRIVATE_XML);
    query->adoptChild(owned.release());
    return sendRequest(iq, id, handler, ContextStore);
}

std::string PrivateXML::sendRequest(Tag* iq, const std::string& id, PrivateXMLHandler* handler, Context context) {
    // Without a handler there is nobody to answer, so the reply is not awaited.
    if (handler) {
        // Recorded before sending, so that a reply handled during send() already finds its entry.
        m_track[id] = handler;
        m_parent->trackId(this, id, context);
    }
    m_parent->send(iq);
    return id;
}

bool PrivateXML::onIq(Stanza*) { return false; }

bool PrivateXML::onIqReply(Stanza* stanza, int context) {
    if (!stanza) return false;
    const auto it = m_track.find(stanza->id());
    // An id not in the map was never tracked here or has been answered already, so a repeated
    // reply reaches no handler.
    if (it == m_track.end()) return false;
    PrivateXMLHandler* handler = it->second;
    // The entry goes before the handler runs: a handler may issue a new
    // request or destroy this object from inside the call.
    const std::string id = it->first;
    m_track.erase(it);

    switch (stanza->subtype()) {
    case SubtypeIqResult:
        if (context == ContextFetch) {
            const Tag* query = stanza->childNamed("query");
            if (query && !query->childList().empty()) {
                // Only the first child of the query is delivered; it lives inside the stanza, so a
                // handler must copy what it wants to keep.
                const Tag* element = query->childList().front();
                handler->onPrivateXML(element->elementName(), element);
            }
        } else if (context == ContextStore) {
            handler->onPrivateXMLResult(id, PrivateXMLStoreOk);
        }
        // From the callback on, only locals may be used, since the handler may have destroyed this
        // object.
        return true;
    case SubtypeIqError:
        // An error reply has no element to deliver, so a failed fetch arrives through the result
        // callback with its own code.
        if (context == ContextFetch)
            handler->onPrivateXMLResult(id, PrivateXMLRequestError);
        else if (context == ContextStore)
            handler->onPrivateXMLResult(id, PrivateXMLStoreError);
        return false;
    default: return false;
    }
}

}  // namespace xmpp
