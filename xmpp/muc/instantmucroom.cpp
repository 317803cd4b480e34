/*
 * Builds a room without a configuration handler that confirms a newly created room without asking.
 */
#include "xmpp/muc/instantmucroom.h"

namespace xmpp {

InstantMUCRoom::InstantMUCRoom(ClientBase* client, const JID& nick, RoomEventHandler* eventHandler)
    : MUCRoom(client, nick, eventHandler, nullptr) {}

InstantMUCRoom::~InstantMUCRoom() = default;

bool InstantMUCRoom::confirmsNewRoom() { return true; }

}  // namespace xmpp
