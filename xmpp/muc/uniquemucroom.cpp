/*
 * Entering the room takes two steps: joinRoom only sends a tracked query, and onIqReply settles
 * the room name before it runs the base class's join.
 */
#include "xmpp/muc/uniquemucroom.h"

#include "xmpp/stream/clientbase.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/sha.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

UniqueMUCRoom::UniqueMUCRoom(ClientBase* client, const JID& nick, RoomEventHandler* eventHandler)
    : InstantMUCRoom(client, nick, eventHandler) {}

UniqueMUCRoom::~UniqueMUCRoom() {
    // The client tracks this object by pointer, so a reply arriving after destruction must find no
    // entry.
    if (client()) client()->forgetIdHandler(this);
}

void UniqueMUCRoom::joinRoom() {
    if (!client() || joined()) return;
    const std::string id = client()->newId();
    Tag* iq = new Tag("iq", "id", id);
    iq->setAttribute("to", nickJid().server());
    iq->setAttribute("type", "get");
    new Tag(iq, "unique", "xmlns", NS_MUC_UNIQUE);
    // Tracked before sending, so the handler is registered before an answer can arrive.
    client()->trackId(this, id, RequestUniqueName);
    client()->send(iq);
}

bool UniqueMUCRoom::onIqReply(Stanza* stanza, int context) {
    // Only the name answer leads into the room: a late reply to another
    // request must not re-enter a room the user has left.
    if (!stanza || context != RequestUniqueName) return false;
    if (stanza->subtype() == SubtypeIqResult) {
        const Tag* unique = stanza->childWithAttribute("unique", "xmlns", NS_MUC_UNIQUE);
        // A result without a name keeps the current one, and the join below still goes ahead.
        if (unique && !unique->text().empty()) setRoomName(unique->text());
    } else if (stanza->subtype() == SubtypeIqError) {
        SHA sha;
        sha.feed(client()->ownJid().full() + client()->newId());
        sha.finalize();
        setRoomName(sha.hexDigest());
    } else {
        return false;
    }
    // The qualified call matters: plain joinRoom() would send the name query again.
    MUCRoom::joinRoom();
    return false;
}

}  // namespace xmpp
