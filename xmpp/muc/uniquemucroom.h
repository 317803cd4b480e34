#pragma once

#include "xmpp/muc/instantmucroom.h"

namespace xmpp {

// An instant room whose name the chat service chooses: joining first asks
// the service (the server of the nick JID) for a unique name and enters the
// room when the answer arrives. Refused, the room takes a name of its own:
// the SHA-1 of the own JID and a fresh stream id, in hexadecimal.
class UniqueMUCRoom : public InstantMUCRoom {
public:
    UniqueMUCRoom(ClientBase* client, const JID& nick, RoomEventHandler* eventHandler);
    ~UniqueMUCRoom() override;

    void joinRoom() override;
    bool onIqReply(Stanza* stanza, int context) override;

    using MUCRoom::setRoomName;
};

}  // namespace xmpp
