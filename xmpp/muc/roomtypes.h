#pragma once

#include "xmpp/xml/jid.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace xmpp {

// An occupant's role in a room.
enum RoomRole : int32_t {
    RoleNone = 0,
    RoleVisitor = 1,
    RoleParticipant = 2,
    RoleModerator = 3,
};

// An occupant's affiliation with a room. Owner and admin are numbered out of
// rank order; the request numbers below follow the other order.
enum RoomAffiliation : int32_t {
    AffiliationNone = 0,
    AffiliationOutcast = 1,
    AffiliationMember = 2,
    AffiliationOwner = 3,
    AffiliationAdmin = 4,
};

// Properties of a room, learnt from status codes and room information. The
// three anonymity bits exclude each other.
enum RoomFlags : int32_t {
    RoomPasswordProtected = 0x1,
    RoomLoggingEnabled = 0x2,
    RoomHidden = 0x4,
    RoomMembersOnly = 0x8,
    RoomModerated = 0x10,
    RoomNonAnonymous = 0x20,
    RoomOpen = 0x40,
    RoomPersistent = 0x80,
    RoomPublic = 0x100,
    RoomSemiAnonymous = 0x200,
    RoomTemporary = 0x400,
    RoomUnmoderated = 0x800,
    RoomUnsecured = 0x1000,
    RoomFullyAnonymous = 0x2000,
};

// What history to ask for when joining; kinds above HistorySince ask for none.
enum HistoryRequest : int32_t {
    HistoryNone = 0,
    HistoryMaxChars = 1,
    HistoryMaxStanzas = 2,
    HistorySeconds = 3,
    HistorySince = 4,
};

// Marks on a room presence.
enum ParticipantFlags : int32_t {
    ParticipantSelf = 0x1,
    ParticipantNickChanged = 0x2,
    ParticipantKicked = 0x4,
    ParticipantBanned = 0x8,
    ParticipantAffiliationRemoved = 0x10,
    ParticipantRoomDestroyed = 0x20,
};

// The number a room request is tracked under and handed back with its reply.
enum RoomOperation : int32_t {
    RequestUniqueName = 0,
    ConfirmInstantRoom = 1,
    CancelNewRoom = 2,
    FetchRoomConfig = 3,
    DestroyRoom = 4,
    QueryRoomInfo = 5,
    QueryRoomItems = 6,
    SetRoleNone = 7,
    SetRoleVisitor = 8,
    SetRoleParticipant = 9,
    SetRoleModerator = 10,
    SetAffiliationNone = 11,
    SetAffiliationOutcast = 12,
    SetAffiliationMember = 13,
    SetAffiliationAdmin = 14,
    SetAffiliationOwner = 15,
    FetchVoiceList = 16,
    SaveVoiceList = 17,
    FetchBanList = 18,
    SaveBanList = 19,
    FetchMemberList = 20,
    SaveMemberList = 21,
    FetchModeratorList = 22,
    SaveModeratorList = 23,
    FetchOwnerList = 24,
    SaveOwnerList = 25,
    FetchAdminList = 26,
    SaveAdminList = 27,
};

// One room presence as the event handler sees it. The JIDs belong to the room
// and live only during the handler call; null where the presence names none.
struct RoomParticipant {
    const JID* nick = nullptr;  // the occupant's room JID (the presence's sender)
    RoomAffiliation affiliation = AffiliationNone;
    RoomRole role = RoleNone;
    const JID* jid = nullptr;  // the occupant's real JID
    int32_t flags = 0;         // ParticipantFlags
    std::string reason;
    const JID* actor = nullptr;
    std::string newNick;
    std::string status;
    const JID* alternate = nullptr;  // the room named by a destroy element
};

// One entry of an occupant list. A JID without server counts as none.
struct RoomListItem {
    JID jid;
    std::string nick;
    RoomAffiliation affiliation = AffiliationNone;
    RoomRole role = RoleNone;
    std::string reason;
};

using RoomListItemList = std::list<RoomListItem>;
// Room items by name: name -> JID text.
using RoomItemMap = std::map<std::string, std::string>;

}  // namespace xmpp
