/*
 * Sends a ping to the client's own server and reports the stored connection and mark through a
 * callback once it is answered. ask files both under a fresh id; onIqReply finds them by that id,
 * checks the sender and removes the entry, so one ping reports at most once.
 */
#include "core/bridge/lineanswerrequests.h"

#include <iterator>
#include <utility>

#include "xmpp/stream/clientbase.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

LineAnswerRequests::LineAnswerRequests(Answered answered) : m_answered(std::move(answered)) {}

LineAnswerRequests::~LineAnswerRequests() = default;

void LineAnswerRequests::ask(xmpp::ClientBase& client, std::uint64_t connection, std::uint64_t mark) {
    // Entries of other connections go first, so late replies to them match nothing: asked with
    // connection 7, entries from 6 are erased.
    for (auto it = m_asked.begin(); it != m_asked.end();)
        it = it->second.connection == connection ? std::next(it) : m_asked.erase(it);
    const std::string server = client.ownJid().server();
    const std::string id = client.newId();
    m_asked[id] = Asked{connection, mark, server};
    // Tracked before it goes: the answer may be read at once.
    client.trackId(this, id, 0);
    auto* iq = new xmpp::Tag("iq");
    iq->setAttribute("to", server);
    iq->setAttribute("id", id);
    iq->setAttribute("type", "get");
    new xmpp::Tag(iq, "ping", "xmlns", xmpp::NS_PING);
    client.send(iq);
}

bool LineAnswerRequests::onIq(xmpp::Stanza*) { return false; }

bool LineAnswerRequests::onIqReply(xmpp::Stanza* stanza, int) {
    if (!stanza) return false;
    const auto found = m_asked.find(stanza->id());
    if (found == m_asked.end()) return false;
    const auto subtype = stanza->subtype();
    // An error counts too, since it also proves the server replied.
    if (subtype != xmpp::SubtypeIqResult && subtype != xmpp::SubtypeIqError) return false;
    // The server answers from its own address (a stream's own server may
    // leave the address out).
    const xmpp::JID& from = stanza->from();
    if (!from.full().empty() && from.full() != found->second.server) return false;
    // Copied because erase destroys the entry; erasing first lets the callback call ask again.
    const Asked asked = found->second;
    m_asked.erase(found);
    if (m_answered) m_answered(asked.connection, asked.mark);
    return true;
}
