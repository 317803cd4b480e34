/*
 * Turns requests about the server's offline store into stanzas and their replies into listener
 * calls. Support, count and header requests go through the stream's discovery object and return in
 * onDiscoInfo() or onDiscoItems(). Fetching and removing share sendItems() and return in
 * onIqReply(). The context number given with each request tells replies of the same kind apart,
 * and replies that arrive while no listener is set are dropped.
 */
#include "xmpp/extensions/flexibleoffline.h"

#include "xmpp/forms/dataform.h"
#include "xmpp/forms/dataformfield.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/disco.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

namespace {

// Built from the parts: parsing the text would read an account on another
// domain as a user name on the service domain.
JID flexibleOfflineOwnBare(const ClientBase& stream) {
    JID bare;
    bare.setUsername(stream.ownJid().username());
    bare.setServer(stream.ownJid().server());
    return bare;
}

}  // namespace

FlexibleOffline::FlexibleOffline(ClientBase* stream) : m_stream(stream) {}

FlexibleOffline::~FlexibleOffline() {
    if (!m_stream) return;
    // Replies can be pending in two places: fetches and removals in the stream's id table, the
    // other requests in the discovery object. Both are cleared.
    m_stream->forgetIdHandler(static_cast<IqHandler*>(this));
    if (Disco* disco = m_stream->disco()) disco->forgetPendingQueries(this);
}

void FlexibleOffline::checkSupport() {
    JID server;
    server.setServer(m_stream->ownJid().server());
    m_stream->disco()->queryInfo(server, std::string(), this, ContextSupport);
}

void FlexibleOffline::requestMessageCount() {
    // The servers answer the offline node only at the account itself.
    m_stream->disco()->queryInfo(flexibleOfflineOwnBare(*m_stream), NS_OFFLINE, this, ContextCount);
}

void FlexibleOffline::requestHeaders() {
    m_stream->disco()->queryItems(flexibleOfflineOwnBare(*m_stream), NS_OFFLINE, this, ContextHeaders);
}

// Builds both stanzas, with fetch choosing the words. Nodes "a" and "b" with fetch set give a
// "get" with two items of action "view"; without it, a "set" with action "remove". No "to" is
// written, so the server handles the request on behalf of the account itself.
void FlexibleOffline::sendItems(const std::list<std::string>& nodes, bool fetch) {
    const std::string id = m_stream->newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", fetch ? "get" : "set");
    iq->setAttribute("id", id);
    Tag* offline = new Tag(iq, "offline", "xmlns", NS_OFFLINE);
    // An empty list means the whole store, not nothing: with fetch unset this purges every stored
    // message.
    if (nodes.empty()) {
        new Tag(offline, fetch ? "fetch" : "purge", std::string());
    } else {
        for (const std::string& node : nodes) {
            Tag* item = new Tag(offline, "item", "action", fetch ? "view" : "remove");
            item->setAttribute("node", node);
        }
    }
    m_stream->trackId(this, id, fetch ? ContextFetch : ContextRemove);
    m_stream->send(iq);
}

void FlexibleOffline::fetchMessages(const std::list<std::string>& nodes) { sendItems(nodes, true); }

void FlexibleOffline::removeMessages(const std::list<std::string>& nodes) { sendItems(nodes, false); }

void FlexibleOffline::onDiscoInfo(Stanza* stanza, int context) {
    if (!m_listener || !stanza) return;
    const Tag* query = stanza->childNamed("query");
    if (context == ContextSupport) {
        m_listener->onSupport(query && query->childWithAttribute("feature", "var", NS_OFFLINE));
    } else if (context == ContextCount) {
        // Stays -1 when the reply has no such field, so that a missing count differs from an empty
        // store, which is 0.
        int count = -1;
        const DataForm form(query ? query->childNamed("x") : nullptr);
        if (form.containsField("number_of_messages")) {
            const DataFormField* field = form.findField("number_of_messages");
            count = field ? leadingNumber(field->firstValue()) : -1;
        }
        m_listener->onMessageCount(count);
    }
}

void FlexibleOffline::onDiscoItems(Stanza* stanza, int context) {
    if (context != ContextHeaders || !m_listener || !stanza) return;
    const Tag* query = stanza->childNamed("query");
    // Besides the namespace, the node must be the offline one, so an item list of some other node
    // is not taken for message headers.
    if (!query || query->attributeValue("xmlns") != NS_DISCO_ITEMS || query->attributeValue("node") != NS_OFFLINE)
        return;
    std::map<std::string, std::string> headers;
    // Keyed by node, the value that fetchMessages() and removeMessages() expect back. A repeated
    // node keeps its last name.
    for (const Tag* child : query->childList()) headers[child->attributeValue("node")] = child->attributeValue("name");
    m_listener->onHeaders(headers);
}

// A refused support, count or header request causes no listener call. Errors are passed on only
// for fetches and removals, in onIqReply().
void FlexibleOffline::onDiscoError(Stanza* stanza, int context) {
    (void)stanza;
    (void)context;
}

bool FlexibleOffline::onIqReply(Stanza* stanza, int context) {
    if (!m_listener || !stanza) return false;
    if (context != ContextFetch && context != ContextRemove) return false;
    if (stanza->subtype() == SubtypeIqResult) {
        m_listener->onResult(context == ContextFetch ? OfflineFetched : OfflineRemoved);
    } else if (stanza->subtype() == SubtypeIqError) {
        // Only these two conditions have outcomes of their own; the rest are folded into
        // OfflineUnknownError.
        switch (stanza->errorCondition()) {
        case StanzaErrorForbidden: m_listener->onResult(OfflineForbidden); break;
        case StanzaErrorItemNotFound: m_listener->onResult(OfflineItemNotFound); break;
        default: m_listener->onResult(OfflineUnknownError); break;
        }
    }
    return false;
}

bool FlexibleOffline::onIq(Stanza* stanza) {
    (void)stanza;
    return false;
}

}  // namespace xmpp
