// XmppMessage: the group service's notifications inside a group's message
// stream ("GROUP/JOIN", "GROUP/INFO", "GROUP/USER" with a data form) applied
// to the cached group and its members, with the group events.
#include <string>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/legacy/xmppmessage.h"
#include "core/model/chatmessage.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/utility/stringbridges.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

// An event needs both a group delegate and its interest in that event. Changes to the cached group
// are made outside this test, so they happen even if nobody listens.
bool xmppMessageNotifyRaises(RVEvent event) {
    auto* center = imXmppDelegateCenter::instance();
    return center->groupDelegate() && center->respondsTo(event);
}

// The first "item" of the first "x", or null.
const xmpp::Tag* xmppMessageNotifyItem(const xmpp::Stanza& stanza) {
    const xmpp::Tag* x = stanza.childNamed("x");
    return x ? x->childNamed("item") : nullptr;
}

// itemFieldValue insists on this namespace, but the item attributes read for "GROUP/JOIN" do not
// depend on it.
bool xmppMessageNotifyIsForm(const xmpp::Stanza& stanza) {
    const xmpp::Tag* x = stanza.childNamed("x");
    return x && x->attributeValue("xmlns") == "jabber:x:data";
}

// Reads one field through a member pointer and accepts a null member, so a role event can be
// raised even if the sender or target is not cached.
std::optional<std::string> xmppMessageNotifyText(const std::shared_ptr<GroupMember>& member,
                                                 std::optional<std::string> (GroupMember::*field)() const) {
    if (!member) return std::nullopt;
    return ((*member).*field)();
}

}  // namespace

// Empty stands for a missing item, a wrong form, an absent field and an empty value alike. Callers
// therefore read empty as "not part of this notification".
std::string XmppMessage::itemFieldValue(const xmpp::Stanza* stanza, const std::string& var) {
    if (!stanza) return std::string();
    const xmpp::Tag* item = xmppMessageNotifyItem(*stanza);
    if (!item || !item->childNamed("field")) return std::string();
    if (!xmppMessageNotifyIsForm(*stanza)) return std::string();
    std::string value;
    for (const xmpp::Tag* field : item->childrenNamed("field")) {
        if (field->attributeValue("var") != var) continue;
        const xmpp::Tag* v = field->childNamed("value");
        value = v ? v->text() : std::string();  // the last match decides
    }
    return value;
}

// Splits "g1@host/Ann::ann@srv" into nick "Ann" and the bare form of "ann@srv". An address without
// "/" names no member and leaves both outputs empty.
void XmppMessage::memberAddress(const std::string& address, std::string& jid, std::string& nick) const {
    jid.clear();
    nick.clear();
    if (address.find('/') == std::string::npos) return;
    const std::string rest = textAfter(address, "/");
    jid = toolkit()->bareOf(textAfter(rest, "::"));
    nick = textBefore(rest, "::");
}

// Lookup only: null for an empty id, an uncached group or an unknown member, and nothing is
// created.
std::shared_ptr<GroupMember> XmppMessage::groupMember(const std::string& groupId, const std::string& jid) const {
    if (groupId.empty() || jid.empty()) return nullptr;
    const auto group = toolkit()->findGroup(groupId);
    return group ? group->member(jid) : nullptr;
}

// Finds or adds a member. One already present is returned as it is, and the nick and role passed
// in are not applied to it.
std::shared_ptr<GroupMember> XmppMessage::enterGroupMember(const std::string& groupId, const std::string& jid,
                                                           const std::string& nick, const std::string& role) const {
    if (groupId.empty() || jid.empty()) return nullptr;
    const auto group = toolkit()->findGroup(groupId);
    if (!group) return nullptr;
    if (auto existing = group->member(jid)) return existing;
    auto member = GroupMember::init();
    member->setJid(jid);
    member->setNick(nick);
    member->setRole(role);
    member->setGroupnode(group);
    // Added last, so the group receives the member with all its fields set.
    group->addMember(jid, member);
    return member;
}

// Applies one notification to the cached group and raises the matching events, choosing the branch
// by subject. The message is only checked for null; everything is read from the stanza.
void XmppMessage::handleGroupNotification(const xmpp::Stanza* stanza, const ChatMessage* message) {
    if (!stanza || !message) return;
    const std::string groupId = groupIdOf(stanza);
    if (groupId.empty()) return;
    const auto kit = toolkit();
    const std::shared_ptr<GroupNode> group = kit->findGroup(groupId);
    const xmpp::Tag* subjectChild = stanza->childNamed("subject");
    const std::string subject = subjectChild ? subjectChild->text() : std::string();
    const std::string to = stanza->attributeValue("to");
    const std::string from = stanza->attributeValue("from");
    auto* center = imXmppDelegateCenter::instance();

    if (subject == "GROUP/JOIN") {
        const xmpp::Tag* item = xmppMessageNotifyItem(*stanza);
        const std::string memberJid = item ? item->attributeValue("jid") : std::string();
        std::string role = item ? item->attributeValue("role") : std::string();
        if (role.empty()) role = "member";
        const std::string subscription = item ? item->attributeValue("subscription") : std::string();
        std::string fallbackNick;
        if (item) {
            // The first field's value is kept whatever its "var", and even if the "x" is not a
            // data form. It serves only if "groupuser#nick" yields nothing.
            if (const xmpp::Tag* field = item->childNamed("field"))
                if (const xmpp::Tag* value = field->childNamed("value")) fallbackNick = value->text();
        }
        if (!group) return;
        if (subscription == "subscribed") {
            std::string nick = itemFieldValue(stanza, "groupuser#nick");
            if (nick.empty()) nick = fallbackNick;
            const auto member = enterGroupMember(groupId, memberJid, nick, role);
            if (member && xmppMessageNotifyRaises(RVEvent::OnNewMember)) center->OnNewMember(group, member);
        } else if (subscription == "unsubscribed") {
            // The lookup supplies the object for the event; a member who is not cached raises
            // none.
            const auto member = groupMember(groupId, memberJid);
            if (member && xmppMessageNotifyRaises(RVEvent::OnMemberExit)) center->OnMemberExit(group, member);
        }
        return;
    }

    if (subject == "GROUP/INFO") {
        if (!group) return;
        const std::string name = itemFieldValue(stanza, "group#name");
        // Name, public flag and drop are tested one after the other without returning, so one
        // notification can change several of them.
        if (!name.empty()) {
            group->setGroupname(name);
            if (xmppMessageNotifyRaises(RVEvent::OnGroupNameModify)) center->OnGroupNameModify(group);
        }
        const std::string isPublic = itemFieldValue(stanza, "group#public");
        if (!isPublic.empty()) {
            group->setGroupPublic(isPublic);
            if (xmppMessageNotifyRaises(RVEvent::OnGroupPublicModify)) center->OnGroupPublicModify(group);
        }
        if (!itemFieldValue(stanza, "group#drop").empty()) {
            // The local shared pointer keeps the group alive after its removal, so the event can
            // still pass it on.
            kit->removeGroup(groupId);
            if (xmppMessageNotifyRaises(RVEvent::OnGroupDroped)) center->OnGroupDroped(group);
        }
        return;
    }

    // From here on a notification has one effect at most: a nick is looked for first, then a
    // receive setting, then a role, and the first one found ends the handling.
    if (subject != "GROUP/USER" || !group) return;
    std::string toJid, toNick, fromJid, fromNick;
    memberAddress(to, toJid, toNick);
    memberAddress(from, fromJid, fromNick);
    const auto target = groupMember(groupId, toJid);
    const auto sender = groupMember(groupId, fromJid);
    std::string itemJid;
    // Reduced to the bare form so that it can be compared with toJid and used to look up members.
    // It stays empty if there is no item or the "x" is not a data form.
    if (const xmpp::Tag* item = xmppMessageNotifyItem(*stanza); item && xmppMessageNotifyIsForm(*stanza))
        itemJid = kit->bareOf(item->attributeValue("jid"));
    const auto groupname = group->groupname();

    // A nick without an item address ends here as well, so a role in the same form is not applied.
    if (const std::string nick = itemFieldValue(stanza, "groupuser#nick"); !nick.empty()) {
        if (itemJid.empty()) return;
        if (const auto member = groupMember(groupId, itemJid)) {
            member->setNick(nick);
            if (xmppMessageNotifyRaises(RVEvent::OnNickModify)) center->OnNickModify(groupId, groupname, itemJid, nick);
        }
        return;
    }
    if (const std::string recv = itemFieldValue(stanza, "groupuser#recvset"); !recv.empty()) {
        if (itemJid.empty()) return;
        if (const auto member = groupMember(groupId, itemJid)) {
            member->setRecvPolicy(recv);
            if (xmppMessageNotifyRaises(RVEvent::OnRecvSetModify))
                center->OnRecvSetModify(groupId, groupname, itemJid, recv);
        }
        return;
    }
    const std::string role = itemFieldValue(stanza, "groupuser#role");
    if (role.empty()) return;

    // Reads the members when it is called, not here, so it has to be called after the role changes
    // for the event to carry the new role.
    const auto raiseWithMembers = [&] {
        if (!xmppMessageNotifyRaises(RVEvent::OnRoleModify)) return;
        center->OnRoleModify(
            groupId, groupname, xmppMessageNotifyText(sender, &GroupMember::jid),
            xmppMessageNotifyText(sender, &GroupMember::nick), xmppMessageNotifyText(target, &GroupMember::jid),
            xmppMessageNotifyText(target, &GroupMember::nick), xmppMessageNotifyText(target, &GroupMember::role));
    };
    if (textBefore(from, "@") == xmpp::SERVICE_DOMAIN) {
        // Ownership moved by the service: the new owner becomes "owner".
        const std::string newowner = stanza->attributeValue("newowner");
        if (!newowner.empty()) {
            std::string ownerJid, ownerNick;
            memberAddress(newowner, ownerJid, ownerNick);
            if (const auto owner = groupMember(groupId, ownerJid)) {
                // A role that already contains "owner" is kept as it is. A new owner who is not
                // cached changes nothing, but the event below is still raised.
                if (owner->role().value_or(std::string()).find("owner") == std::string::npos) owner->setRole("owner");
            }
        }
        raiseWithMembers();
        return;
    }
    // The change concerns the member the stanza is addressed to, so target is that same member.
    if (!itemJid.empty() && itemJid == toJid) {
        if (target) target->setRole(role);
        // Giving ownership away costs the sender theirs: if Ann makes Bob "owner", Bob's cached
        // role becomes "owner" and Ann's becomes "member".
        if (sender && role == "owner") sender->setRole("member");
        raiseWithMembers();
        return;
    }
    // The change concerns a third member. The event takes the sender from the address, not from
    // the cache, so it is raised even if the sender is not cached; the changed member has to be.
    if (!itemJid.empty()) {
        const auto member = groupMember(groupId, itemJid);
        if (!member) return;
        const auto nick = member->nick();
        member->setRole(role);
        if (xmppMessageNotifyRaises(RVEvent::OnRoleModify))
            center->OnRoleModify(groupId, groupname, fromJid, fromNick, itemJid, nick, role);
    }
}
