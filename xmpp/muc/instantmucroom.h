#pragma once

#include "xmpp/muc/mucroom.h"

namespace xmpp {

// A room that accepts the service's default configuration whenever joining
// creates it. It has no configuration handler, so request outcomes and
// occupant lists reach no one.
class InstantMUCRoom : public MUCRoom {
public:
    InstantMUCRoom(ClientBase* client, const JID& nick, RoomEventHandler* eventHandler);
    ~InstantMUCRoom() override;

    bool confirmsNewRoom() override;
};

}  // namespace xmpp
