// MUCRoom: room messages, invitations, voice requests and occupant changes.
#include "xmpp/forms/dataform.h"
#include "xmpp/forms/dataformfield.h"
#include "xmpp/im/mucmessagesession.h"
#include "xmpp/muc/mucroom.h"
#include "xmpp/muc/roomconfighandler.h"
#include "xmpp/muc/roomeventhandler.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

// The delay element carries the given sender and time, so receivers can show the body as an older
// message from that address. The stamp goes out as given, without a check of its format.
void MUCRoom::sendStampedMessage(const std::string& body, const JID& from, const std::string& stamp) {
    if (!m_client || !m_joined) return;
    Tag* message = new Tag("message", "to", m_nick.bare());
    message->setAttribute("type", "groupchat");
    new Tag(message, "body", body);
    Tag* x = new Tag(message, "x", "xmlns", NS_X_DELAY);
    x->setAttribute("from", from.full());
    x->setAttribute("stamp", stamp);
    m_client->send(message);
}

// m_session is null while the room is not joined, so a call from outside the room is dropped
// silently.
void MUCRoom::sendThroughSession(const std::string& body, const std::string& extra, const std::string& seqId) {
    if (m_joined && m_session) m_session->sendGroupChat(body, extra, seqId);
}

void MUCRoom::setSubjectThroughSession(const std::string& subject) {
    if (m_joined && m_session) m_session->setSubject(subject);
}

void MUCRoom::handleMessageWithoutBody(Stanza* stanza, MessageSession* session) {
    // The room's sessions pass every message to handleMessage.
    (void)stanza;
    (void)session;
}

// Tries the kinds of message in a fixed order and stops at the first match: error, declined
// invitation or request form, subject, body. Status codes do not stop it: they change m_flags and
// reading goes on. Both room sessions deliver here.
void MUCRoom::handleMessage(Stanza* stanza, MessageSession* session) {
    (void)session;
    if (!stanza || !m_eventHandler) return;
    if (stanza->subtype() == SubtypeMessageError) {
        m_eventHandler->onRoomError(this, stanza->errorCondition());
        return;
    }

    if (const Tag* x = stanza->childWithAttribute("x", "xmlns", NS_MUC_USER)) {
        for (const Tag* child : x->childList()) {
            const std::string& name = child->elementName();
            if (name == "status") {
                const std::string code = child->attributeValue("code");
                // These codes announce changed room settings, so m_flags follows them without a
                // new queryRoomInfo.
                if (code == "100" || code == "172")
                    markNonAnonymous();
                else if (code == "170")
                    m_flags |= RoomLoggingEnabled;
                else if (code == "171")
                    m_flags &= ~RoomLoggingEnabled;
                else if (code == "173")
                    markSemiAnonymous();
                else if (code == "174")
                    markFullyAnonymous();
            } else if (name == "decline") {
                const JID decliner = jidFromAddress(child->attributeValue("from"));
                const Tag* reason = child->childNamed("reason");
                // A missing reason is reported as an empty string. Whatever else the message holds
                // is not read after a decline.
                m_eventHandler->onInviteDeclined(this, decliner, reason ? reason->text() : std::string());
                return;
            }
        }
    } else if (m_configHandler) {
        // Looked for only when there is no muc#user element. Without a configuration handler, a
        // message with a form goes on to the subject and body checks like an ordinary one.
        if (const Tag* formTag = stanza->childWithAttribute("x", "xmlns", NS_X_DATA)) {
            const DataForm form(formTag);
            m_configHandler->onRequestForm(this, form);
            return;
        }
    }

    const std::string subject = stanza->subjectText("default");
    // The subject wins over the body: a message that has both is reported as a subject change
    // only.
    if (!subject.empty()) {
        m_eventHandler->onSubject(this, stanza->from().resource(), subject);
        return;
    }

    const std::string body = stanza->bodyText("default");
    // Messages without text, such as pure status notes, end here after their codes have been
    // applied.
    if (body.empty()) return;
    bool history = false;
    std::string stamp;
    // Either delay element marks the message as history. NS_X_DELAY is looked for first, so its
    // stamp is used when both are present.
    if (const Tag* delay = stanza->childWithAttribute("x", "xmlns", NS_X_DELAY)) {
        history = true;
        stamp = delay->attributeValue("stamp");
    } else if (const Tag* delayed = stanza->childWithAttribute("delay", "xmlns", NS_DELAY)) {
        // Both servers mark history with this element only.
        history = true;
        stamp = delayed->attributeValue("stamp");
    }
    // The subtypes are tested as bits, so one mask covers both kinds; a groupchat message gives
    // false.
    const bool isPrivate = (stanza->subtype() & (SubtypeMessageChat | SubtypeMessageNormal)) != 0;
    const Tag* datetimeTag = stanza->childNamed("datetime");
    const std::string datetime = datetimeTag ? datetimeTag->text() : std::string();
    m_eventHandler->onRoomMessage(this, stanza->from().resource(), body, datetime, history, stamp, isPrivate, stanza);
}

// The invitation is sent to the room, which passes it on to the invitee. The continue element
// tells the invitee that the room carries on an existing one-to-one chat.
void MUCRoom::inviteUser(const JID& invitee, const std::string& reason, bool cont) {
    if (!m_client || !m_joined) return;
    Tag* message = new Tag("message", "to", m_nick.bare());
    Tag* x = new Tag(message, "x", "xmlns", NS_MUC_USER);
    Tag* invite = new Tag(x, "invite", "to", invitee.bare());
    if (!reason.empty()) new Tag(invite, "reason", reason);
    if (cont) new Tag(invite, "continue", std::string());
    m_client->send(message);
}

// Static, because an invited user can decline without ever having had a MUCRoom for that room. The
// stanza is neither sent nor freed here, so the caller takes it over.
Stanza* MUCRoom::buildDeclineMessage(const JID& room, const JID& inviter, const std::string& reason) {
    Stanza* message = new Stanza("message");
    message->setAttribute("to", room.bare());
    Tag* x = new Tag(message, "x", "xmlns", NS_MUC_USER);
    Tag* decline = new Tag(x, "decline", "to", inviter.bare());
    if (!reason.empty()) new Tag(decline, "reason", reason);
    return message;
}

Stanza* MUCRoom::buildFormMessage(const JID& room, const DataForm& form) {
    Stanza* message = new Stanza("message");
    message->setAttribute("to", room.bare());
    message->adoptChild(form.toTag());
    return message;
}

void MUCRoom::requestVoice() {
    if (!m_client || !m_joined) return;
    // FORM_TYPE tells the room which form this is, and the role asked for is fixed to participant.
    // No id is tracked for this message: a granted request shows as a later presence with the new
    // role.
    DataForm form(FormTypeSubmit, std::string());
    form.appendField(new DataFormField("FORM_TYPE", NS_MUC_REQUEST, std::string(), FieldUntyped));
    form.appendField(new DataFormField("muc#role", "participant", "Requested role", FieldTextSingle));
    Tag* message = new Tag("message", "to", m_nick.bare());
    message->adoptChild(form.toTag());
    m_client->send(message);
}

// Kicking is a change of the role to none. The room announces it with status 307, which onPresence
// turns into ParticipantKicked.
void MUCRoom::kickOccupant(const std::string& nick, const std::string& reason) {
    changeOccupant(nick, RoleNone, "role", reason);
}

void MUCRoom::revokeVoice(const std::string& nick, const std::string& reason) {
    changeOccupant(nick, RoleVisitor, "role", reason);
}

void MUCRoom::grantVoice(const std::string& nick, const std::string& reason) {
    changeOccupant(nick, RoleParticipant, "role", reason);
}

// A ban goes by affiliation and not by role, so it lasts after the occupant is gone, whereas a
// kicked user may come back.
void MUCRoom::banOccupant(const std::string& nick, const std::string& reason) {
    changeOccupant(nick, AffiliationOutcast, "affiliation", reason);
}

void MUCRoom::setOccupantRole(const std::string& nick, RoomRole role, const std::string& reason) {
    changeOccupant(nick, role, "role", reason);
}

void MUCRoom::setOccupantAffiliation(const std::string& nick, RoomAffiliation affiliation, const std::string& reason) {
    changeOccupant(nick, affiliation, "affiliation", reason);
}

// Kicks, bans, voice and the general setters all end here. The attribute picks the table: role
// reads the value as a RoomRole, other text as a RoomAffiliation. banOccupant, for example, passes
// AffiliationOutcast, which is written as outcast and tracked as SetAffiliationOutcast; that
// operation returns as the context of onIqReply.
void MUCRoom::changeOccupant(const std::string& nick, int32_t value, const std::string& attribute,
                             const std::string& reason) {
    if (!m_client || !m_joined || nick.empty() || attribute.empty()) return;
    struct Entry {
        const char* text;
        RoomOperation operation;
    };
    // Indexed by the RoomRole value, so the rows must keep the order of that enum.
    static const Entry kRoles[] = {{"none", SetRoleNone},
                                   {"visitor", SetRoleVisitor},
                                   {"participant", SetRoleParticipant},
                                   {"moderator", SetRoleModerator}};
    // Indexed by the affiliation value: admin (4) is request 14, owner (3) 15.
    static const Entry kAffiliations[] = {{"none", SetAffiliationNone},
                                          {"outcast", SetAffiliationOutcast},
                                          {"member", SetAffiliationMember},
                                          {"owner", SetAffiliationOwner},
                                          {"admin", SetAffiliationAdmin}};
    std::string text;
    RoomOperation operation = SetRoleNone;
    if (attribute == "role") {
        // The bound is the number of rows in kRoles and has to change together with the table.
        if (value >= 0 && value < 4) {
            text = kRoles[value].text;
            operation = kRoles[value].operation;
        }
    } else if (value >= 0 && value < 5) {
        text = kAffiliations[value].text;
        operation = kAffiliations[value].operation;
    }

    Tag* item = new Tag("item", "nick", nick);
    item->setAttribute(attribute, text);
    if (!reason.empty()) new Tag(item, "reason", reason);
    // The id is needed twice: in the stanza and as the key under which the reply finds its
    // operation.
    const std::string id = m_client->newId();
    sendTracked(Stanza::buildIq(roomJid(), id, SubtypeIqSet, NS_MUC_ADMIN, item), id, operation);
}

}  // namespace xmpp
