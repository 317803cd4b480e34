// im_message_slot: the reader of group messages, chat lines and the group
// service's notifications (group properties, member properties, members
// joining and leaving).
#include <string>
#include <vector>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_groupiq.h"
#include "core/handlers/im_message_slot.h"
#include "core/model/basenode.h"
#include "core/model/chatmessage.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/services/curlproxy.h"
#include "core/utility/stringbridges.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

// A subject must equal one of these three texts exactly to count as a notification. A missing
// subject reads as empty text and, like an unknown one, sends the stanza to the chat line reader.
constexpr const char* kGroupInfoSubject = "GROUP/INFO";
constexpr const char* kGroupUserSubject = "GROUP/USER";
constexpr const char* kGroupJoinSubject = "GROUP/JOIN";

// The text of the first "value" child of a field; empty when there is none.
std::string groupFieldValue(const xmpp::Tag& field) {
    const xmpp::Tag* value = field.childNamed("value");
    return value ? value->text() : std::string();
}

// The first item's first field of a form; null when either is missing.
const xmpp::Tag* groupFormField(const xmpp::Tag& form) {
    const xmpp::Tag* item = form.childNamed("item");
    return item ? item->childNamed("field") : nullptr;
}

// Null unless a group delegate is set and it responds to this event. Callers use the result only
// as a yes or no and raise the event through the center.
std::shared_ptr<RVGroupProtocol> groupDelegateFor(RVEvent event) {
    auto* center = imXmppDelegateCenter::instance();
    auto delegate = center->groupDelegate();
    return delegate && center->respondsTo(event) ? delegate : nullptr;
}

// The display name between the first "/" and the first "::" of a member's
// address ("group@domain/name::node"); the rest after the "/" when the "::"
// comes first; empty when either is missing.
std::string groupSenderName(const std::string& from) {
    // For "12@grp/Ann::ann1" the slash is at 6 and the colons at 10, so the last return takes 3
    // characters from position 7: "Ann".
    const auto slash = from.find('/');
    const auto colons = from.find("::");
    if (slash == std::string::npos || colons == std::string::npos) return std::string();
    if (colons < slash) return from.substr(slash + 1);
    return from.substr(slash + 1, colons - slash - 1);
}

}  // namespace

// Two kinds of sender pass: the service domain as the whole address, or an address whose domain is
// the group service's. The first test compares the full text, so a user's address at the service
// domain does not pass by it. The part from "/" on is cut before the "@" is looked for, so a
// domain written in a display name does not count.
bool im_message_slot::fromGroupService(const std::string& from) {
    if (from == xmpp::SERVICE_DOMAIN) return true;
    const std::string bare = textBefore(from, "/");
    const auto at = bare.find('@');
    const std::string domain = at == std::string::npos ? bare : bare.substr(at + 1);
    return domain == xmpp::GROUP_SERVICE_DOMAIN;
}

void im_message_slot::handleGroupMessage(xmpp::Stanza* stanza, bool sendReceipt) {
    if (stanza) readGroupMessage(*stanza, sendReceipt, false);
}

// Routes the stanza by its subject once the sender has passed. Only chat lines use sendReceipt and
// deliverNow; a notification is applied at once or dropped, without a receipt or a hold here.
void im_message_slot::readGroupMessage(const xmpp::Stanza& stanza, bool sendReceipt, bool deliverNow) {
    const std::string from = stanza.attributeValue("from");
    // Anyone may write type "groupchat": only the group service's lines and
    // notifications are read.
    if (!fromGroupService(from)) return;
    std::string groupId = textBefore(from, "@");
    // When the sender is the service domain itself, its address names no group, so the id comes
    // from the address the stanza was sent to.
    if (groupId == xmpp::SERVICE_DOMAIN) groupId = textBefore(stanza.attributeValue("to"), "@");

    const xmpp::Tag* subject = stanza.childNamed("subject");
    const std::string kind = subject ? subject->text() : std::string();
    if (kind == kGroupInfoSubject) {
        readGroupInfo(stanza, groupId);
    } else if (kind == kGroupUserSubject) {
        readGroupUser(stanza, groupId);
    } else if (kind == kGroupJoinSubject) {
        readGroupJoin(stanza, groupId);
    } else {
        readGroupLine(stanza, groupId, sendReceipt, deliverNow);
    }
}

void im_message_slot::readGroupLine(const xmpp::Stanza& stanza, const std::string& groupId, bool sendReceipt,
                                    bool deliverNow) {
    const std::string seqId = seqIdOf(stanza);
    // To the line's own address as written, also without an id, before the
    // line is held or found a duplicate. Parsed, a group's bare address
    // ("id@group.domain") would read as a user name of the service domain.
    if (sendReceipt) receiptOnArrival(seqId, stanza.attributeValue("to"));

    // A line for a group that is unknown or has no members yet waits under the group's id. With
    // deliverNow it goes on even then, which works because nothing below needs the group node,
    // only its id.
    if (!deliverNow) {
        auto group = XmppToolkit::instance()->findGroup(groupId);
        if (!group || !group->hasMembers()) {
            hold(HeldKind::Group, groupId, stanza);
            return;
        }
    }
    // Asked only after the hold, so a line that was merely held has not used up its first delivery
    // when it is read again.
    if (!firstDelivery(seqId)) return;

    const std::string from = stanza.attributeValue("from");
    // The account part of the sender: "ann1" in "12@grp/Ann::ann1". Joined with the service domain
    // below, it gives the sender's own address instead of the group's.
    const std::string senderNode = textAfter(from, "::");
    // The nick written in the stanza wins; the name in the address is only the fallback, and may
    // be empty too.
    std::string senderName = stanza.attributeValue("fromnick");
    if (senderName.empty()) senderName = groupSenderName(from);
    const std::string picserver = stanza.attributeValue("picserver");

    auto message = ChatMessage::init();
    message->setFileObject(fileObjectOf(stanza));
    message->setGuid(seqId);
    message->setGroupid(toNSString(groupId));
    message->setFromgid(toNSString(senderNode + "@" + xmpp::SERVICE_DOMAIN));
    message->setFromnick(toNSString(senderName));
    message->setPicserver(toNSString(picserver));
    const std::vector<std::string> pictures = readLineText(*message, stanza, picserver);

    auto* center = imXmppDelegateCenter::instance();
    // A line no delegate can take is reported as not kept, since a receipt may already have gone
    // out on arrival.
    if (center->messageDelegate() && center->respondsTo(RVEvent::OnGroupMsgRecved))
        center->OnGroupMsgRecved(message);
    else
        receiptNotKept(seqId);

    if (pictures.empty()) return;
    const std::string folder = GlobalConfig::instance().userCachePath();
    // The client may be gone by now; the pictures are then still requested, with an empty
    // downloader.
    auto client = m_client.lock();
    const std::string downloader = client ? client->ownJid().username() : std::string();
    for (const std::string& picture : pictures)
        CurlProxy::instance().requestPicture(picture, folder, picserver, senderNode, downloader, seqId);
}

// Reads one property per notification, the first field of the first item. The cached group is
// changed before the event is raised, so a handler sees the new value, and it is changed even when
// no delegate listens.
void im_message_slot::readGroupInfo(const xmpp::Stanza& stanza, const std::string& groupId) {
    const xmpp::Tag* form = stanza.childNamed("x");
    const xmpp::Tag* field = form ? groupFormField(*form) : nullptr;
    if (!field) return;
    auto toolkit = XmppToolkit::instance();
    auto group = toolkit->findGroup(groupId);
    if (!group) return;
    const std::string value = groupFieldValue(*field);
    const std::string var = field->attributeValue("var");
    auto* center = imXmppDelegateCenter::instance();
    if (var == "group#name") {
        group->setGroupname(toNSString(value));
        if (groupDelegateFor(RVEvent::OnGroupNameModify)) center->OnGroupNameModify(group);
    } else if (var == "group#public") {
        group->setGroupPublic(toNSString(value));
        if (groupDelegateFor(RVEvent::OnGroupPublicModify)) center->OnGroupPublicModify(group);
    } else if (var == "group#drop") {
        // Out of the cache before the application hears of it; the list
        // it holds follows.
        toolkit->removeGroup(groupId);
        // The node was looked up before the removal, so it is still at hand for the event.
        if (groupDelegateFor(RVEvent::OnGroupDroped)) center->OnGroupDroped(group);
        im_groupiq::raiseGroupList(*toolkit);
    }
}

void im_message_slot::readGroupUser(const xmpp::Stanza& stanza, const std::string& groupId) {
    // A stanza with a sequence id is left alone here: no role or policy changes.
    if (!stanza.attributeValue("seq_id").empty()) return;
    const std::string from = stanza.attributeValue("from");
    // fromGroupService also lets the bare service domain through, but that address has no member
    // part to tell who made the change.
    if (from == xmpp::SERVICE_DOMAIN) return;
    const std::string to = stanza.attributeValue("to");
    const std::string fromJid = GlobalConfig::userToJid(textAfter(from, "::"));
    const std::string toJid = GlobalConfig::userToJid(textAfter(to, "::"));
    const std::string fromNick = textBefore(textAfter(from, "/"), "::");
    const std::string toNick = textBefore(textAfter(to, "/"), "::");

    auto toolkit = XmppToolkit::instance();
    auto* center = imXmppDelegateCenter::instance();
    // One stanza may carry several forms, so all children are walked. A form without a field is
    // skipped, while an unknown group ends the loop, as the group id is the same for each form.
    for (const xmpp::Tag* form : stanza.childList()) {
        if (form->elementName() != "x" || form->attributeValue("xmlns") != "jabber:x:data") continue;
        const xmpp::Tag* field = groupFormField(*form);
        if (!field) continue;
        const std::string var = field->attributeValue("var");
        const std::string value = groupFieldValue(*field);
        auto group = toolkit->findGroup(groupId);
        if (!group) return;
        auto memberOf = [&group](const std::string& jid) { return group->member(jid); };
        // With the value "owner" from A to B, B becomes owner and A becomes member; with another
        // value only B changes. A member missing from the list is passed over, and the event is
        // still raised.
        if (var == "groupuser#role") {
            // The target first: a member handing the ownership to itself
            // ends as a member.
            auto fromMember = memberOf(fromJid);
            auto toMember = memberOf(toJid);
            if (toMember) toMember->setRole(toNSString(value));
            if (value == "owner" && fromMember) fromMember->setRole(std::string("member"));
            if (groupDelegateFor(RVEvent::OnRoleModify))
                center->OnRoleModify(toNSString(groupId), group->groupname(), toNSString(fromJid), toNSString(fromNick),
                                     toNSString(toJid), toNSString(toNick), toNSString(value));
        } else if (var == "groupuser#recvset") {
            auto member = memberOf(toJid);
            // Unlike a role change, a policy change for an unknown member raises no event.
            if (!member) continue;
            member->setRecvPolicy(toNSString(value));
            const auto own = toolkit->ownUserNode();
            // The user's own setting is also kept on the group. An own node without an address
            // never matches.
            if (own && own->jid() && own->jid() == member->jid()) group->setRecvPolicy(toNSString(value));
            if (groupDelegateFor(RVEvent::OnRecvSetModify))
                center->OnRecvSetModify(toNSString(groupId), group->groupname(), toNSString(fromJid),
                                        toNSString(value));
        }
    }
}

void im_message_slot::readGroupJoin(const xmpp::Stanza& stanza, const std::string& groupId) {
    const xmpp::Tag* form = stanza.childNamed("x");
    const xmpp::Tag* item = form ? form->childNamed("item") : nullptr;
    if (!item) return;
    const std::string jid = item->attributeValue("jid");
    const std::string subscription = item->attributeValue("subscription");
    const xmpp::Tag* field = item->childNamed("field");
    // The newcomer's nick, empty when the item has no field; only the "subscribed" branch uses it.
    const std::string nick = field ? groupFieldValue(*field) : std::string();

    auto* center = imXmppDelegateCenter::instance();
    if (subscription == "subscribed") {
        // A group whose members are not loaded yet gets the newcomer with
        // its configuration.
        auto group = XmppToolkit::instance()->findGroup(groupId);
        if (!group || !group->hasMembers()) return;
        auto member = XmppProxy::instance()->addGroupMember(groupId, jid, nick);
        // No event when the proxy returns no member.
        if (member && groupDelegateFor(RVEvent::OnNewMember)) center->OnNewMember(group, member);
    } else if (subscription == "unsubscribed") {
        auto group = XmppToolkit::instance()->findGroup(groupId);
        if (!group) return;
        const auto member = group->member(jid);
        // A member already gone ends here, so a repeated notice raises no second event.
        if (!member) return;
        // Raised before the member leaves the list.
        if (groupDelegateFor(RVEvent::OnMemberExit)) center->OnMemberExit(group, member);
        // Done whether or not a delegate heard of the exit.
        group->removeMember(jid);
    }
}
