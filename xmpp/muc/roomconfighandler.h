#pragma once

#include "xmpp/muc/roomtypes.h"

namespace xmpp {

class DataForm;
class MUCRoom;

// Receives the outcomes of a room's owner and admin requests. Lists and forms
// belong to the room and live only during the call.
class RoomConfigHandler {
public:
    virtual ~RoomConfigHandler() = default;

    virtual void onOccupantList(MUCRoom* room, const RoomListItemList& items, RoomOperation operation) = 0;
    virtual void onConfigForm(MUCRoom* room, const DataForm& form) = 0;
    // The outcome of a request that has no other answer.
    virtual void onConfigResult(MUCRoom* room, bool success, RoomOperation operation) = 0;
    // A data form that arrived in a room message (a voice request, say).
    virtual void onRequestForm(MUCRoom* room, const DataForm& form) = 0;
};

}  // namespace xmpp
