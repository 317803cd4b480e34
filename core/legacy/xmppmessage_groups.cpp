// XmppMessage: discussion and group messages: the makers and senders, the
// receivers with receipts, hold-back and duplicate suppression, the replays
// of held messages, and the group message ids.
#include <string>
#include <vector>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/legacy/kxxmppjid.h"
#include "core/legacy/xmppmessage.h"
#include "core/model/chatmessage.h"
#include "core/model/discussnode.h"
#include "core/model/filemessageobject.h"
#include "core/model/groupnode.h"
#include "core/utility/stringbridges.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

// A message with one of these subjects goes to handleGroupNotification and is never delivered as
// chat. The match is exact, so an empty or differently cased subject counts as ordinary chat. A
// subject added here also needs a branch there, or its messages end without effect.
bool xmppMessageGroupIsNotification(const std::string& subject) {
    return subject == "GROUP/JOIN" || subject == "GROUP/INFO" || subject == "GROUP/USER";
}

// A missing child and a child with empty text both give an empty string, so callers test only for
// empty.
std::string xmppMessageGroupChildText(const xmpp::Stanza& stanza, const std::string& name) {
    const xmpp::Tag* child = stanza.childNamed(name);
    return child ? child->text() : std::string();
}

// The message element with its five attributes in their order.
std::unique_ptr<xmpp::Tag> xmppMessageGroupHead(const char* type, const XmppMessageFields& fields,
                                                const std::string& id) {
    auto message = std::make_unique<xmpp::Tag>("message");
    message->setAttribute("type", type);
    message->setAttribute("from", fields.from);
    message->setAttribute("id", id);
    message->setAttribute("to", fields.to);
    // The id attribute is new for each send, while seq_id comes from the fields and identifies the
    // message itself. The receivers below confirm, hold and drop duplicates by seq_id.
    message->setAttribute("seq_id", fields.seqId);
    return message;
}

}  // namespace

// ---- discussions -----------------------------------------------------------------

bool XmppMessage::makeDiscussMessage(XmppMessageFields& fields, const std::string& discussId, const std::string& peer,
                                     const std::string& seqId, const std::string& bodyText,
                                     const std::string& spareText) {
    // The peer only has to be non-empty; it is not stored in the fields. On false the fields are
    // untouched.
    if (peer.empty() || discussId.empty()) return false;
    fields.type = "discussion";
    fields.conversationId = discussId;
    fields.bodyText = bodyText;
    fields.spareText = spareText;
    // The stanza is addressed to the service, so the discussion is named only by the "guid" child
    // that buildDiscussHead writes from conversationId.
    fields.to = xmpp::SERVICE_DOMAIN;
    fields.from = toolkit()->ownBareJid();
    // An id passed in is kept, so the same message can be made again under its old seq_id. Only an
    // empty one is replaced by a new UUID.
    fields.seqId = seqId.empty() ? KXCoreManager::generateUUID() : seqId;
    return true;
}

// Adds the children in a fixed order: guid, subject if any, resource, groupat if asked for, then
// the body. An empty text.text is filled from fields.bodyText, and because text is a reference the
// caller sees that change after sending.
void XmppMessage::buildDiscussHead(xmpp::Tag& message, const XmppMessageFields& fields, XmppMessageText& text,
                                   bool groupat) {
    new xmpp::Tag(&message, "guid", fields.conversationId);
    if (!fields.subject.empty()) new xmpp::Tag(&message, "subject", fields.subject);
    new xmpp::Tag(&message, "resource", kResource);
    if (groupat) new xmpp::Tag(&message, "groupat", std::string());
    if (text.text.empty()) text.text = fields.bodyText;
    message.adoptChild(makeBody(text).release());
}

// The one path behind the four public senders, which differ only in the type and in passing either
// pictures or a file. The result is that of sendTag.
bool XmppMessage::sendConversationMessage(const char* type, const XmppMessageFields& fields, XmppMessageText& text,
                                          const XmppPictureList* pictures, const XmppFileFields* file) {
    const auto kit = toolkit();
    // Tested before anything is built, so without a client the caller's text stays unchanged.
    if (!kit->hasClient()) return false;
    auto message = xmppMessageGroupHead(type, fields, kit->newStanzaId());
    // Wrapped in std::string because == on two char pointers would compare addresses. Any type
    // other than "discussion" gets the group layout, and "groupat" goes only into discussion
    // messages without a file.
    if (std::string(type) == "discussion")
        buildDiscussHead(*message, fields, text, file == nullptr);
    else
        buildGroupHead(*message, fields, text);
    if (pictures) attachPictures(*message, *pictures);
    if (file) {
        // If no element can be made from the file fields, the message still goes out with its body
        // alone.
        if (auto element = makeOfflineFileElement(*file)) message->adoptChild(element.release());
    }
    // release() gives the tag to sendTag whatever the result, so it must not be used here
    // afterwards.
    return kit->sendTag(message.release());
}

bool XmppMessage::sendDiscussMessage(const XmppMessageFields& fields, XmppMessageText& text,
                                     const XmppPictureList& pictures) {
    return sendConversationMessage("discussion", fields, text, &pictures, nullptr);
}

bool XmppMessage::sendDiscussFileMessage(const XmppMessageFields& fields, XmppMessageText& text,
                                         const XmppFileFields& file) {
    return sendConversationMessage("discussion", fields, text, nullptr, &file);
}

// Knowing the discussion is not enough: it must also have members. Receiving and replaying both
// depend on this test, so a message for a discussion still without members is held.
bool XmppMessage::discussionReady(const std::string& discussId) const {
    if (discussId.empty()) return false;
    const auto node = toolkit()->findDiscussion(discussId);
    return node && node->hasMembers();
}

// Entry that also flushes what is held. The checks repeat those of processDiscussMessage because
// the replay must not be set off by an error stanza or one lacking seq_id or guid.
void XmppMessage::onDiscussMessage(const xmpp::Stanza* stanza) {
    if (!stanza || stanza->errorCondition() != xmpp::StanzaErrorNone) return;
    if (stanza->attributeValue("seq_id").empty()) return;
    const std::string discussId = xmppMessageGroupChildText(*stanza, "guid");
    if (discussId.empty()) return;
    // Held messages go first so that they reach the delegate before the newer one.
    if (discussionReady(discussId)) replayHeldDiscussMessages(discussId);
    processDiscussMessage(stanza, true);
}

// Processes one message without flushing the held ones first. It is still confirmed, and still
// held if the discussion is not ready.
void XmppMessage::handleDiscussMessage(const xmpp::Stanza* stanza) { processDiscussMessage(stanza, true); }

// Confirms, holds, drops or delivers one message, in that order. The replay passes receipt as
// false because the message was confirmed when it first arrived.
void XmppMessage::processDiscussMessage(const xmpp::Stanza* stanza, bool receipt) {
    if (!stanza || stanza->errorCondition() != xmpp::StanzaErrorNone) return;
    const std::string seqId = stanza->attributeValue("seq_id");
    if (seqId.empty()) return;
    // Done before the hold and duplicate checks, so a held or repeated message is confirmed too.
    if (receipt) confirmReceived(stanza);
    const std::string version = xmppMessageGroupChildText(*stanza, "version");
    const std::string discussId = xmppMessageGroupChildText(*stanza, "guid");
    if (discussId.empty()) return;
    // Holding must come before markReceived. If the id were recorded now, the later replay would
    // take the held message for a duplicate and drop it.
    if (!discussionReady(discussId)) {
        holdDiscussionMessage(discussId, seqId, stanza);
        return;
    }
    if (!markReceived(seqId, stanza->toXml())) return;  // a duplicate

    auto message = ChatMessage::init();
    message->setVersion(toNSString(version));
    message->setDiscussid(toNSString(discussId));
    readServerTime(stanza, message.get());
    readCommonFields(stanza, message.get());
    readBody(stanza, message.get());
    readAttachments(stanza, *message);
    auto* center = imXmppDelegateCenter::instance();
    if (center->messageDelegate()) center->OnDiscussMsgRecved(std::move(message));
}

// True means only that the id was not empty, not that anything was replayed.
bool XmppMessage::replayDiscussMessages(const std::string& discussId) {
    if (discussId.empty()) return false;
    replayHeldDiscussMessages(discussId);
    return true;
}

// The ready test protects the held messages: without it processDiscussMessage would hold each one
// again, and replayHeldMessages would then remove it undelivered.
void XmppMessage::replayHeldDiscussMessages(const std::string& discussId) {
    if (discussId.empty() || !discussionReady(discussId)) return;
    replayHeldMessages(true, discussId);
}

// Shared replay loop for discussions and groups. Each stored XML text is parsed back into a stanza
// and sent through the normal processing without a receipt, so duplicate suppression still
// applies.
void XmppMessage::replayHeldMessages(bool discussion, const std::string& key) {
    const auto ids = discussion ? heldDiscussionIds(key) : heldGroupIds(key);
    if (!ids) return;
    for (const std::string& seqId : *ids) {
        const auto xml = discussion ? heldDiscussionXml(key, seqId) : heldGroupXml(key, seqId);
        if (xml && !xml->empty()) {
            // The stanza is built on a pointer that tag owns, so tag has to outlive it.
            if (const auto tag = tagFromXml(*xml)) {
                xmpp::Stanza stanza(tag.get());
                if (discussion)
                    processDiscussMessage(&stanza, false);
                else
                    processGroupMessage(&stanza, false);
            }
        }
        // Removal comes after processing and also covers entries whose XML is missing or does not
        // parse, so these are not tried again at every replay.
        if (discussion)
            removeHeldDiscussionMessage(key, seqId);
        else
            removeHeldGroupMessage(key, seqId);
    }
}

// ---- groups -------------------------------------------------------------------------

std::string XmppMessage::groupAddressOf(const std::string& groupId, const std::string& peer) {
    // The peer must be non-empty but takes no part in the address: group "g1" gives "g1@" plus the
    // group service domain.
    if (peer.empty() || groupId.empty()) return std::string();
    return groupId + "@" + xmpp::GROUP_SERVICE_DOMAIN;
}

// For group "g1", name "Ann" and own user "ann" the part after the domain is "/Ann::ann"; an empty
// name gives "/noname::ann". The readers split at the same "/" and "::", so both sides must change
// together.
std::string XmppMessage::groupSenderAddressOf(const std::string& groupId, const std::string& ownBareJid,
                                              const std::string& displayName) const {
    if (ownBareJid.empty() || groupId.empty()) return std::string();
    return groupId + "@" + xmpp::GROUP_SERVICE_DOMAIN + "/" + (displayName.empty() ? "noname" : displayName) +
           "::" + toolkit()->bareUserOf(ownBareJid);
}

// Unlike a discussion message, this one is addressed to the group itself and carries the sender's
// name in "from". On false the fields are untouched.
bool XmppMessage::makeGroupMessage(XmppMessageFields& fields, const std::string& groupId, const std::string& peer,
                                   const std::string& seqId, const std::string& bodyText,
                                   const std::string& spareText) {
    if (peer.empty() || groupId.empty()) return false;
    const auto kit = toolkit();
    fields.type = "groupchat";
    fields.conversationId = groupId;
    fields.bodyText = bodyText;
    fields.spareText = spareText;
    fields.to = groupAddressOf(groupId, peer);
    fields.from = groupSenderAddressOf(groupId, kit->ownBareJid(), kit->ownDisplayName());
    fields.seqId = seqId.empty() ? KXCoreManager::generateUUID() : seqId;
    return true;
}

// No guid is written, since the "to" address already names the group. As with discussions, an
// empty text.text is filled from the fields for the caller to see.
void XmppMessage::buildGroupHead(xmpp::Tag& message, const XmppMessageFields& fields, XmppMessageText& text) {
    new xmpp::Tag(&message, "resource", kResource);
    if (!fields.subject.empty()) new xmpp::Tag(&message, "subject", fields.subject);
    if (text.text.empty()) text.text = fields.bodyText;
    message.adoptChild(makeBody(text).release());
}

bool XmppMessage::sendGroupMessage(const XmppMessageFields& fields, XmppMessageText& text,
                                   const XmppPictureList& pictures) {
    return sendConversationMessage("groupchat", fields, text, &pictures, nullptr);
}

bool XmppMessage::sendGroupFileMessage(const XmppMessageFields& fields, XmppMessageText& text,
                                       const XmppFileFields& file) {
    return sendConversationMessage("groupchat", fields, text, nullptr, &file);
}

// Flushes the group's held messages before the new one, but only once the group is cached; until
// then the new one joins them in processGroupMessage.
void XmppMessage::onGroupMessage(xmpp::Stanza* stanza) {
    if (!stanza || stanza->errorCondition() != xmpp::StanzaErrorNone) return;
    const std::string groupId = groupIdOf(stanza);
    if (!groupId.empty() && toolkit()->findGroup(groupId)) replayHeldGroupMessages(groupId);
    processGroupMessage(stanza, true);
}

void XmppMessage::handleGroupMessage(xmpp::Stanza* stanza) { processGroupMessage(stanza, true); }

// Like processDiscussMessage, except that seq_id may be missing and that notifications branch off
// before delivery. The stanza is not const because an id may have to be written into it.
void XmppMessage::processGroupMessage(xmpp::Stanza* stanza, bool receipt) {
    if (!stanza || stanza->errorCondition() != xmpp::StanzaErrorNone) return;
    std::string seqId = stanza->attributeValue("seq_id");
    if (!seqId.empty() && receipt) confirmReceived(stanza);
    const std::string groupId = groupIdOf(stanza);
    if (groupId.empty()) return;
    const std::string version = xmppMessageGroupChildText(*stanza, "version");
    const std::string subject = xmppMessageGroupChildText(*stanza, "subject");
    if (!toolkit()->findGroup(groupId)) {
        // Held messages are keyed by id, so one is made if missing. ensureSeqId writes it into the
        // stanza before the hold, which keeps the key and the stanza's own seq_id equal.
        if (seqId.empty()) seqId = ensureSeqId(stanza);
        holdGroupMessage(groupId, seqId, stanza);
        return;
    }
    // Messages without an id are never recorded, so never suppressed.
    if (!seqId.empty() && !markReceived(seqId, stanza->toXml())) return;

    auto message = ChatMessage::init();
    message->setGroupid(toNSString(groupId));
    message->setVersion(toNSString(version));
    fillGroupMessage(stanza, message.get());
    // Placed after the hold and duplicate checks: a notification for an unknown group waits for
    // the group, and a repeat with the same seq_id is not applied twice.
    if (xmppMessageGroupIsNotification(subject)) {
        handleGroupNotification(stanza, message.get());
        return;
    }
    const std::string fromnick = stanza->attributeValue("fromnick");
    // The attribute is only a fallback; a nick found in the "from" address wins. An unset and an
    // empty nick count alike.
    if (!fromnick.empty() && message->fromnick().value_or(std::string()).empty())
        message->setFromnick(toNSString(fromnick));
    readServerTime(stanza, message.get());
    readBody(stanza, message.get());
    readAttachments(stanza, *message);
    auto* center = imXmppDelegateCenter::instance();
    if (center->messageDelegate()) center->OnGroupMsgRecved(std::move(message));
}

// Takes the sender from the address: "g1@host/Ann::ann@srv" gives nick "Ann" and member "ann@srv".
// A further "/" in the member part yields the resource.
void XmppMessage::fillGroupMessage(const xmpp::Stanza* stanza, ChatMessage* message) const {
    if (!stanza || !message) return;
    message->setGuid(toNSString(stanza->attributeValue("seq_id")));
    message->setGroupid(toNSString(groupIdOf(stanza)));
    message->setVersion(toNSString(xmppMessageGroupChildText(*stanza, "version")));
    const std::string from = stanza->attributeValue("from");
    std::string member, nick, resource;
    // Without a "/" the address names no member, so member, nick and resource stay empty.
    if (from.find('/') != std::string::npos) {
        const std::string rest = textAfter(from, "/");
        member = textAfter(rest, "::");
        nick = textBefore(rest, "::");
        if (member.find('/') != std::string::npos) resource = textAfter(member, "/");
    }
    message->setFromgid(KXXmppJID::checkBare(member));
    message->setFromgidfull(KXXmppJID::checkFull(member));
    message->setFromnick(toNSString(nick));
    message->setResource(toNSString(resource));
    message->setPicserver(toNSString(stanza->attributeValue("picserver")));
    // The presence of the child decides; its content is not read.
    message->setIsOffline(stanza->childNamed("msg-offline") != nullptr);
}

bool XmppMessage::replayGroupMessages(const std::string& groupId) {
    if (groupId.empty()) return false;
    replayHeldGroupMessages(groupId);
    return true;
}

// The group must be cached first; otherwise each message would be held again and then removed by
// the replay loop without being delivered.
void XmppMessage::replayHeldGroupMessages(const std::string& groupId) {
    if (groupId.empty() || !toolkit()->findGroup(groupId)) return;
    replayHeldMessages(false, groupId);
}

// ---- ids -----------------------------------------------------------------------------

std::string XmppMessage::ensureSeqId(xmpp::Stanza* stanza) {
    if (!stanza) return std::string();
    // An id already present is kept, so a second call returns the same one.
    if (stanza->attributeValue("seq_id").empty()) stanza->setAttribute("seq_id", KXCoreManager::generateUUID());
    return stanza->attributeValue("seq_id");
}

// Takes the part of "from" before "@", and turns to "to" if that is empty or the service domain.
// This covers notifications sent by the service instead of by the group address.
std::string XmppMessage::groupIdOf(const xmpp::Stanza* stanza) const {
    if (!stanza) return std::string();
    const std::string from = stanza->attributeValue("from");
    std::string id = textBefore(from, "@");
    if (id.empty() || id == xmpp::SERVICE_DOMAIN) id = textBefore(stanza->attributeValue("to"), "@");
    // A "from" on the group service always wins, even where the line above has just switched to
    // "to".
    if (from.find("@" + xmpp::GROUP_SERVICE_DOMAIN) != std::string::npos) id = textBefore(from, "@");
    return id;
}
