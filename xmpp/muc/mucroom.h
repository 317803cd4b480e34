#pragma once

#include "xmpp/muc/roomtypes.h"
#include "xmpp/stream/discohandler.h"
#include "xmpp/stream/disconodehandler.h"
#include "xmpp/stream/iqhandler.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/presencehandler.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/stanza.h"

#include <string>

namespace xmpp {

class ClientBase;
class DataForm;
class MUCMessageSession;
class RoomConfigHandler;
class RoomEventHandler;
class Tag;

// The client side of one multi-user chat room: joins under a nick, keeps the
// user's own role and affiliation and the room's flags, turns the room's
// presences and messages into RoomEventHandler calls and sends occupant,
// moderator, admin and owner requests (their outcomes reach the
// RoomConfigHandler). Requests are tracked with the stream under their
// RoomOperation number.
//
// Without a client nothing is sent. Everything runs on the thread that drives
// the stream; the room takes no lock. The client must outlive the room.
//
// mucroom.cpp holds joining and presences, mucroom_messages.cpp messages and
// occupant changes, mucroom_owner.cpp owner requests, lists and discovery.
class MUCRoom : public DiscoHandler,
                public PresenceHandler,
                public IqHandler,
                public MessageHandler,
                public DiscoNodeHandler {
public:
    // nick: the user's room JID (user name the room, server the chat
    // service, resource the nick). The handlers may be null.
    MUCRoom(ClientBase* client, const JID& nick, RoomEventHandler* eventHandler, RoomConfigHandler* configHandler);
    ~MUCRoom() override;

    MUCRoom(const MUCRoom&) = delete;
    MUCRoom& operator=(const MUCRoom&) = delete;

    // Joining, leaving and presence.
    virtual void joinRoom();
    void leaveRoom(const std::string& message);
    void changeNick(const std::string& nick);
    // Unavailable (PresenceUnavailable) sends nothing: leave instead.
    void sendPresence(PresenceShow presence, const std::string& message);
    void setHistoryLimit(int32_t value, HistoryRequest kind);
    void setHistorySince(const std::string& since);
    void setPassword(const std::string& password) { m_password = password; }

    // Messages, invitations and occupant changes; sent only while joined.
    void sendStampedMessage(const std::string& body, const JID& from, const std::string& stamp);
    void sendThroughSession(const std::string& body, const std::string& extra, const std::string& seqId);
    void setSubjectThroughSession(const std::string& subject);
    void inviteUser(const JID& invitee, const std::string& reason, bool cont);
    static Stanza* buildDeclineMessage(const JID& room, const JID& inviter, const std::string& reason);
    static Stanza* buildFormMessage(const JID& room, const DataForm& form);
    void requestVoice();
    void kickOccupant(const std::string& nick, const std::string& reason);
    void grantVoice(const std::string& nick, const std::string& reason);
    void revokeVoice(const std::string& nick, const std::string& reason);
    void banOccupant(const std::string& nick, const std::string& reason);
    void setOccupantRole(const std::string& nick, RoomRole role, const std::string& reason);
    void setOccupantAffiliation(const std::string& nick, RoomAffiliation affiliation, const std::string& reason);
    void changeOccupant(const std::string& nick, int32_t value, const std::string& attribute,
                        const std::string& reason);

    // Owner requests and occupant lists.
    void confirmInstantRoom();
    void cancelNewRoom();
    void fetchRoomConfig();
    // alternate may be null.
    void destroyRoom(const std::string& reason, const JID* alternate, const std::string& password);
    void fetchOccupantList(RoomOperation fetch);
    void saveOccupantList(const RoomListItemList& items, RoomOperation save);

    // Room information and items (need a client, not a join).
    void queryRoomInfo();
    void queryRoomItems();
    // Lists the room in the user's own muc#rooms disco node.
    void setListedInDisco(bool listed, bool withNick);

    // An address as the room writes it (user@server/resource, each part
    // optional): the stream's own reading of a resource-less address on
    // another domain keeps it whole as a user name, which a room cannot use
    // for real JIDs, actors and other rooms.
    static JID jidFromAddress(const std::string& text);
    static RoomRole roleFromText(const std::string& text);
    static RoomAffiliation affiliationFromText(const std::string& text);
    void markNonAnonymous();
    void markSemiAnonymous();
    void markFullyAnonymous();

    // State.
    const std::string& name() const { return m_nick.username(); }
    const std::string& service() const { return m_nick.server(); }
    const std::string& nick() const { return m_nick.resource(); }
    const JID& nickJid() const { return m_nick; }
    bool joined() const { return m_joined; }
    RoomRole ownRole() const { return m_ownRole; }
    RoomAffiliation ownAffiliation() const { return m_ownAffiliation; }
    int32_t flags() const { return m_flags; }
    bool creating() const { return m_creating; }
    const std::string& password() const { return m_password; }

    // DiscoHandler
    void onDiscoInfo(Stanza* stanza, int context) override;
    void onDiscoItems(Stanza* stanza, int context) override;
    void onDiscoError(Stanza* stanza, int context) override;
    // PresenceHandler
    void onPresence(Stanza* stanza) override;
    // MessageHandler: every message of the room arrives here, body or not.
    void handleMessage(Stanza* stanza, MessageSession* session) override;
    void handleMessageWithoutBody(Stanza* stanza, MessageSession* session) override;
    // IqHandler: a room answers no request.
    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;
    // DiscoNodeHandler
    StringList nodeFeatures(const std::string& node) override;
    StringMap nodeIdentities(const std::string& node, std::string& name) override;
    DiscoNodeItemList nodeItems(const std::string& node) override;

    // Whether a new room is confirmed without asking the event handler.
    virtual bool confirmsNewRoom();

protected:
    ClientBase* client() const { return m_client; }
    void setRoomName(const std::string& name) { m_nick.setUsername(name); }
    // The room's address without resource.
    JID roomJid() const;

private:
    bool handleIqResult(Stanza* stanza, int context);
    bool handleIqError(Stanza* stanza, int context);
    void sendTracked(Stanza* iq, const std::string& id, RoomOperation operation);
    void sendOwnerRequest(Tag* child, StanzaSubtype subtype, RoomOperation operation);
    void dropJoinState();
    bool fromThisRoom(const Stanza* stanza) const;

    ClientBase* m_client;
    JID m_nick;
    bool m_joined = false;
    RoomEventHandler* m_eventHandler;
    RoomConfigHandler* m_configHandler;
    MUCMessageSession* m_session = nullptr;
    // Receives what the room sends from its own address (status notes,
    // forwarded declines and voice requests): the stream's address rules read
    // a resource-less address of another domain differently from a room JID
    // with a resource, so the session of the room JID never sees them.
    MUCMessageSession* m_addressSession = nullptr;
    std::string m_password;
    std::string m_pendingNick;
    RoomAffiliation m_ownAffiliation = AffiliationNone;
    RoomRole m_ownRole = RoleNone;
    HistoryRequest m_historyKind = HistoryNone;
    std::string m_historySince;
    int32_t m_historyValue = 0;
    int32_t m_flags = 0;
    bool m_creating = false;
    bool m_listedWithNick = false;
    bool m_listed = false;
};

}  // namespace xmpp
