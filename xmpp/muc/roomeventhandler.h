#pragma once

#include "xmpp/muc/roomtypes.h"
#include "xmpp/xml/stanza.h"

#include <memory>
#include <string>

namespace xmpp {

class DataForm;
class MUCRoom;

// Receives the events of a room. Stanzas and JIDs live only during the call.
class RoomEventHandler {
public:
    virtual ~RoomEventHandler() = default;

    // A room presence; presence is the stanza's show value.
    virtual void onParticipantPresence(MUCRoom* room, RoomParticipant participant, PresenceShow presence) = 0;
    // A room message with a body. history: delivered late (stamp is its
    // time); isPrivate: sent to the user alone.
    virtual void onRoomMessage(MUCRoom* room, const std::string& nick, const std::string& body,
                               const std::string& datetime, bool history, const std::string& stamp, bool isPrivate,
                               const Stanza* stanza) = 0;
    // The service has just created the room; true confirms it as an instant room.
    virtual bool onNewRoom(MUCRoom* room) = 0;
    virtual void onSubject(MUCRoom* room, const std::string& nick, const std::string& subject) = 0;
    virtual void onInviteDeclined(MUCRoom* room, const JID& decliner, const std::string& reason) = 0;
    // An error presence or error message with its stanza error condition.
    virtual void onRoomError(MUCRoom* room, StanzaErrorCondition condition) = 0;
    // Room information: flags (RoomFlags), the identity's name and the
    // extended-information form, which the handler now owns (null without one).
    virtual void onRoomInfo(MUCRoom* room, int32_t flags, const std::string& name, std::unique_ptr<DataForm> form) = 0;
    virtual void onRoomItems(MUCRoom* room, const RoomItemMap& items) = 0;
};

}  // namespace xmpp
