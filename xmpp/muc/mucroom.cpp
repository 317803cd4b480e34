// MUCRoom: construction, joining, nick and presence changes, leaving and the
// room's presences.
#include "xmpp/muc/mucroom.h"

#include "xmpp/im/mucmessagesession.h"
#include "xmpp/muc/roomeventhandler.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/disco.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

#include <optional>

namespace xmpp {

MUCRoom::MUCRoom(ClientBase* client, const JID& nick, RoomEventHandler* eventHandler, RoomConfigHandler* configHandler)
    : m_client(client), m_nick(nick), m_eventHandler(eventHandler), m_configHandler(configHandler) {}

// Leaving comes first, as it drops the presence handler and the sessions. Then the object is
// removed from disco and from the tracked ids, so that no late reply is delivered to a destroyed
// room.
MUCRoom::~MUCRoom() {
    if (m_joined) leaveRoom(std::string());
    if (!m_client) return;
    Disco* disco = m_client->disco();
    if (disco) {
        if (m_listed) disco->detachNodeHandler(this, NS_MUC_ROOMS);
        // Room information and items may still be on their way.
        disco->forgetPendingQueries(this);
    }
    m_client->forgetIdHandler(this);
}

JID MUCRoom::roomJid() const {
    JID room(m_nick);
    room.setResource(std::string());
    return room;
}

bool MUCRoom::fromThisRoom(const Stanza* stanza) const {
    // Compared as text: the stream's address rules read a resource-less
    // address of another domain as a user name.
    const std::string from = stanza->attributeValue("from");
    return from.substr(0, from.find('/')) == m_nick.bare();
}

// Does nothing when already joined, so a join registers its handler and sessions once. They are
// set up before the presence goes out, so the room's first answers already find them. m_joined
// means that the join was sent, not that the room accepted it; a refusal resets it through
// dropJoinState.
void MUCRoom::joinRoom() {
    if (m_joined || !m_client) return;
    const JID room = roomJid();
    m_client->addJidPresenceHandler(room, this);
    m_session = new MUCMessageSession(m_client, room);
    m_session->setMessageHandler(this);
    // Reading the bare text again may split it differently from the JID derived from m_nick. The
    // second session is opened only when the two differ, so that the same address does not get two
    // sessions.
    const JID address(room.bare());
    if (address.full() != room.full()) {
        m_addressSession = new MUCMessageSession(m_client, address);
        m_addressSession->setMessageHandler(this);
    }

    Stanza* presence = Stanza::buildPresence(m_nick, std::string(), PresenceAvailable);
    Tag* x = new Tag(presence, "x", "xmlns", NS_MUC);
    if (!m_password.empty()) new Tag(x, "password", m_password);
    switch (m_historyKind) {
    case HistoryMaxChars:
    case HistoryMaxStanzas:
    case HistorySeconds: {
        // The kind itself is the index, so the names must stay in the order of the HistoryRequest
        // values.
        static const char* const kAttributes[] = {"", "maxchars", "maxstanzas", "seconds"};
        Tag* history = new Tag(x, "history", std::string());
        history->setAttributeNumber(kAttributes[m_historyKind], m_historyValue);
        break;
    }
    case HistorySince: new Tag(x, "history", "since", m_historySince); break;
    default: break;
    }
    m_client->send(presence);
    m_joined = true;
}

// Shared by leaving and by a refused join. The client disposes of the sessions, so the pointers
// are cleared to keep the message methods from using them afterwards.
void MUCRoom::dropJoinState() {
    if (m_client) {
        m_client->removeJidPresenceHandler(roomJid(), this);
        m_client->disposeMessageSession(m_session);
        m_client->disposeMessageSession(m_addressSession);
    }
    m_session = nullptr;
    m_addressSession = nullptr;
    m_joined = false;
}

void MUCRoom::leaveRoom(const std::string& message) {
    if (!m_joined) return;
    if (m_client) {
        Stanza* presence = Stanza::buildPresence(m_nick, message, PresenceUnavailable);
        new Tag(presence, "x", "xmlns", NS_MUC);
        m_client->send(presence);
    }
    dropJoinState();
}

// While joined, the new nick is only asked for: m_nick keeps the old one until the room announces
// the change with status 303 and onPresence takes it over. Otherwise the nick is set at once and
// serves the next joinRoom.
void MUCRoom::changeNick(const std::string& nick) {
    if (m_joined && m_client) {
        m_pendingNick = nick;
        Tag* presence = new Tag("presence");
        presence->setAttribute("to", m_nick.bare() + "/" + nick);
        m_client->send(presence);
    } else {
        m_nick.setResource(nick);
    }
}

void MUCRoom::sendPresence(PresenceShow presence, const std::string& message) {
    if (!m_client || !m_joined || presence == PresenceUnavailable) return;
    m_client->send(Stanza::buildPresence(m_nick, message, presence));
}

// A limit and a start time exclude each other. Each setter resets the other's value, the last call
// wins, and the choice takes effect with the next joinRoom.
void MUCRoom::setHistoryLimit(int32_t value, HistoryRequest kind) {
    m_historyKind = kind;
    m_historyValue = value;
    m_historySince.clear();
}

void MUCRoom::setHistorySince(const std::string& since) {
    m_historyKind = HistorySince;
    m_historySince = since;
    m_historyValue = 0;
}

JID MUCRoom::jidFromAddress(const std::string& text) {
    JID jid;
    const size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    const size_t at = address.find('@');
    if (at != std::string::npos) jid.setUsername(address.substr(0, at));
    jid.setServer(at == std::string::npos ? address : address.substr(at + 1));
    if (slash != std::string::npos) jid.setResource(text.substr(slash + 1));
    return jid;
}

RoomRole MUCRoom::roleFromText(const std::string& text) {
    if (text == "moderator") return RoleModerator;
    if (text == "participant") return RoleParticipant;
    if (text == "visitor") return RoleVisitor;
    return RoleNone;
}

RoomAffiliation MUCRoom::affiliationFromText(const std::string& text) {
    if (text == "owner") return AffiliationOwner;
    if (text == "admin") return AffiliationAdmin;
    if (text == "member") return AffiliationMember;
    if (text == "outcast") return AffiliationOutcast;
    return AffiliationNone;
}

// The three anonymity flags exclude one another, so each mark method clears the other two and
// leaves the remaining bits of m_flags alone.
void MUCRoom::markNonAnonymous() { m_flags = (m_flags & ~(RoomSemiAnonymous | RoomFullyAnonymous)) | RoomNonAnonymous; }

void MUCRoom::markSemiAnonymous() {
    m_flags = (m_flags & ~(RoomNonAnonymous | RoomFullyAnonymous)) | RoomSemiAnonymous;
}

void MUCRoom::markFullyAnonymous() {
    m_flags = (m_flags & ~(RoomNonAnonymous | RoomSemiAnonymous)) | RoomFullyAnonymous;
}

// Asked on status 201: false leaves the decision to onNewRoom, while true in a subclass skips that
// call.
bool MUCRoom::confirmsNewRoom() { return false; }

bool MUCRoom::onIq(Stanza* stanza) {
    (void)stanza;
    return false;
}

void MUCRoom::onPresence(Stanza* stanza) {
    // Without an event handler the presence is not read at all, so the nick, the own role and
    // m_creating stay unchanged.
    if (!stanza || !m_eventHandler || !fromThisRoom(stanza)) return;

    if (stanza->subtype() == SubtypePresenceError) {
        if (m_pendingNick.empty())
            dropJoinState();  // the join was refused
        else
            m_pendingNick.clear();  // a refused nick change; still in the room
        m_eventHandler->onRoomError(this, stanza->errorCondition());
        return;
    }

    const Tag* x = stanza->childWithAttribute("x", "xmlns", NS_MUC_USER);
    if (!x) return;

    // The record's JIDs, owned here for the handler call.
    const JID sender = stanza->from();
    std::optional<JID> realJid;
    std::optional<JID> actor;
    std::optional<JID> alternate;
    RoomParticipant participant;
    participant.nick = &sender;

    for (const Tag* child : x->childList()) {
        const std::string& name = child->elementName();
        if (name == "item") {
            participant.affiliation = affiliationFromText(child->attributeValue("affiliation"));
            participant.role = roleFromText(child->attributeValue("role"));
            const std::string jid = child->attributeValue("jid");
            if (!jid.empty()) realJid = jidFromAddress(jid);
            if (const Tag* actorTag = child->childNamed("actor")) {
                const std::string actorJid = actorTag->attributeValue("jid");
                if (!actorJid.empty()) actor = jidFromAddress(actorJid);
            }
            if (const Tag* reason = child->childNamed("reason")) participant.reason = reason->text();
            participant.newNick = child->attributeValue("nick");
        } else if (name == "status") {
            const std::string code = child->attributeValue("code");
            if (code == "100") {
                markNonAnonymous();
            } else if (code == "110") {
                participant.flags |= ParticipantSelf;
                // Copies what has been read so far, so the item has to come before this status in
                // the element.
                m_ownRole = participant.role;
                m_ownAffiliation = participant.affiliation;
            } else if (code == "201") {
                // Set before confirming, since confirmInstantRoom returns at once while this is
                // false. If nobody confirms here, it stays set for a later confirmInstantRoom or
                // cancelNewRoom.
                m_creating = true;
                if (confirmsNewRoom() || m_eventHandler->onNewRoom(this)) confirmInstantRoom();
            } else if (code == "210") {
                // Status 210 says that the service assigned or changed the nick, so the one this
                // presence came from is taken over.
                m_nick.setResource(sender.resource());
            } else if (code == "301") {
                participant.flags |= ParticipantBanned;
            } else if (code == "303") {
                participant.flags |= ParticipantNickChanged;
            } else if (code == "307") {
                participant.flags |= ParticipantKicked;
            } else if (code == "321") {
                participant.flags |= ParticipantAffiliationRemoved;
            }
        } else if (name == "destroy") {
            const std::string jid = child->attributeValue("jid");
            if (!jid.empty()) alternate = jidFromAddress(jid);
            if (const Tag* reason = child->childNamed("reason")) participant.reason = reason->text();
            participant.flags |= ParticipantRoomDestroyed;
        }
    }

    // The user's own nick change is also recognised without status 110. With the nick ann and bea
    // pending, a 303 from ann that names bea gets the self flag; a change by another occupant does
    // not.
    if ((participant.flags & ParticipantNickChanged) && !participant.newNick.empty() &&
        sender.resource() == m_nick.resource() && participant.newNick == m_pendingNick)
        participant.flags |= ParticipantSelf;
    if ((participant.flags & ParticipantNickChanged) && (participant.flags & ParticipantSelf) &&
        !participant.newNick.empty())
        m_nick.setResource(participant.newNick);

    participant.status = stanza->statusText("default");
    // Null stands for an address that was not given. The pointers aim at locals of this method, so
    // the handler must copy what it wants to keep after the call.
    participant.jid = realJid ? &*realJid : nullptr;
    participant.actor = actor ? &*actor : nullptr;
    participant.alternate = alternate ? &*alternate : nullptr;
    m_eventHandler->onParticipantPresence(this, participant, stanza->show());
}

}  // namespace xmpp
