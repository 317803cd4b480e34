// XmppLegacyToolkit: the earlier group protocol's answers and pushes: the list,
// the configuration (with the creation's last steps), invitations and
// removals, into the group cache's guarded operations and the group events.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmppproxy.h"
#include "core/legacy/xmpplegacytoolkit.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/utility/stringbridges.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

// Takes the stanzas of the group namespace and turns them into cache changes and delegate events.
// onGroupIq is the way in and chooses by the query's "action". Creating a group runs over several
// answers: a "unique" result supplies the id and leads to the configuration request, and the
// accepted configuration leads to the invitations and the creation event; an error at either stage
// drops the creation. Lists and details update the cache before their events, while an invitation
// only raises an event.
const std::string kLegacyResultsGroupNs = "netvela:im:group";

// The centre when a group delegate is set and the centre answers the event.
imXmppDelegateCenter* legacyResultsCenter(RVEvent event) {
    auto* center = imXmppDelegateCenter::instance();
    return center->groupDelegate() && center->respondsTo(event) ? center : nullptr;
}

// The text before the first "@"; empty when there is none.
std::string legacyResultsGroupId(const std::string& address) {
    // For example "g7@domain/Ann::ann" gives "g7". A text without "@" gives an empty id and not
    // the text itself, so a bare service address is not mistaken for a group.
    const auto at = address.find('@');
    return at == std::string::npos ? std::string() : address.substr(0, at);
}

// The query of a group stanza with that action; null otherwise.
const xmpp::Tag* legacyResultsQuery(const xmpp::Stanza& stanza, const char* action) {
    if (stanza.xmlns() != kLegacyResultsGroupNs) return nullptr;
    const xmpp::Tag* query = stanza.childNamed("query");
    return query && query->attributeValue("action") == action ? query : nullptr;
}

// The "value" child of a field; null when it has none.
const xmpp::Tag* legacyResultsValue(const xmpp::Tag& field) { return field.childNamed("value"); }

// What an invitation or a removal names.
struct LegacyResultsParties {
    std::string groupId;
    // Stays empty when the query has no "group" element.
    std::string groupName;
    std::string jid;
    std::string nick;
};

}  // namespace

bool XmppLegacyToolkit::onGroupIq(const xmpp::Stanza* stanza) {
    // Unlike the discussion entry point this lets errors and pushes through, because the handlers
    // need them: errors end a creation, and pushes bring invitations and removals.
    if (!stanza || stanza->xmlns() != kLegacyResultsGroupNs) return false;
    const xmpp::Tag* query = stanza->childNamed("query");
    if (!query) return false;
    const std::string action = query->attributeValue("action");
    if (action == "list") {
        // The handler's own result is ignored here and in the branches below, so a stanza with a
        // known action counts as handled even when the handler found it incomplete.
        handleGroupListResult(*stanza);
        return true;
    }
    if (action == "unique") {
        // Answers to an id request are not matched by stanza id: each one belongs to the creation
        // that has waited longest, so creations depend on being answered in the order they were
        // asked for.
        const xmpp::Tag* groupId = query->childNamed("groupid");
        if (stanza->subtype() == xmpp::SubtypeIqError) {
            // The first pending creation gets no id.
            dropFirstCreation();
        } else if (groupId && stanza->subtype() == xmpp::SubtypeIqResult && !groupId->text().empty()) {
            const std::string id = groupId->text();
            // Files the waiting creation under its new id and gives back the name it was started
            // with. An empty name means there is nothing to configure, so the entry is dropped
            // again.
            const std::string name = fileFirstCreation(id);
            if (!name.empty()) {
                configureCreatedGroup(id, name);
            } else {
                dropCreation(id);
            }
        }
        // Decided by the presence of the element alone, whatever the subtype was.
        return groupId != nullptr;
    }
    if (action == "invite") {
        handleGroupInvite(*stanza);
        return true;
    }
    if (action == "remove") {
        handleGroupRemove(*stanza);
        return true;
    }
    if (action == "configuration") {
        handleGroupConfiguration(*stanza);
        return true;
    }
    return false;
}

bool XmppLegacyToolkit::onGroupIqReply(const xmpp::Stanza*, int) { return false; }

bool XmppLegacyToolkit::handleGroupListResult(const xmpp::Stanza& stanza) {
    const xmpp::Tag* query = legacyResultsQuery(stanza, "list");
    if (!query) return false;
    const auto entries = query->childrenNamed("group");
    // A result without any "group" element leaves the cache as it was and raises no event.
    if (entries.empty()) return false;
    GroupArray list;
    GroupMap byId;
    for (const xmpp::Tag* entry : entries) {
        const std::string id = toNSString(entry->attributeValue("groupid"));
        // Entries without an id or without an "item" are skipped whole, so every group in the list
        // has an id and also stands in the map.
        if (id.empty()) continue;
        const xmpp::Tag* item = entry->childNamed("item");
        if (!item) continue;
        auto group = GroupNode::init();
        group->setGroupid(id);
        group->setGroupname(toNSString(entry->attributeValue("name")));
        group->setMaxMemberNumber(xmpp::leadingNumber(entry->attributeValue("maxnum")));
        group->setJoinedMemberNumber(xmpp::leadingNumber(entry->attributeValue("join_num")));
        if (const xmpp::Tag* form = entry->childNamed("x")) {
            if (const xmpp::Tag* joined = form->childByAttribute("var", "group#jointime")) {
                if (const xmpp::Tag* value = legacyResultsValue(*joined)) group->setJointime(toNSString(value->text()));
            }
        }
        group->setRole(toNSString(item->attributeValue("role")));
        group->setNick(toNSString(item->attributeValue("nick")));
        // There is no break, so of several fields with this name the last one that has a value
        // counts.
        for (const xmpp::Tag* field : item->childrenNamed("field")) {
            if (field->attributeValue("var") != "groupuser#recvset") continue;
            if (const xmpp::Tag* value = legacyResultsValue(*field)) group->setRecvPolicy(toNSString(value->text()));
        }
        // The array takes its copy of the pointer before the map takes the original by move; the
        // other way round the array would receive null. With a repeated id the array has both
        // groups and the map the later one.
        list.push_back(group);
        byId[id] = std::move(group);
    }
    // The map is given away, but the list is kept for the event below, which then takes it by
    // move.
    m_toolkit.directory().setGroups(list, std::move(byId));
    if (auto* center = legacyResultsCenter(RVEvent::OnGroupList)) center->OnGroupList(std::move(list));
    return true;
}

bool XmppLegacyToolkit::handleGroupConfiguration(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != kLegacyResultsGroupNs) return false;
    const xmpp::Tag* query = stanza.childNamed("query");
    if (!query) return false;
    // The stanza comes from the group's own address, so the id is read from there; the query is
    // not asked for it.
    const std::string groupId = legacyResultsGroupId(stanza.attributeValue("from"));
    if (query->attributeValue("action") != "configuration") return false;
    const std::string operate = query->attributeValue("operate");
    // Keeps the last non-empty "group#name" value. It stays empty when the answer has no form, and
    // is passed on like that.
    std::string formName;
    if (const xmpp::Tag* form = query->childNamed("x")) {
        for (const xmpp::Tag* field : form->childrenNamed("field")) {
            if (field->attributeValue("var") != "group#name") continue;
            const xmpp::Tag* value = legacyResultsValue(*field);
            if (value && !value->text().empty()) formName = value->text();
        }
    }
    const auto type = stanza.subtype();
    if (type == xmpp::SubtypeIqError) {
        // A refused configuration of a new group ends its creation.
        if (operate == "set") dropCreation(groupId);
        return true;
    }
    if (operate == "set") {
        // Only the service's acceptance continues a creation.
        if (type != xmpp::SubtypeIqResult) return true;
        inviteCreatedMembers(groupId, formName);
        // The event needs a cached group. It is looked up after inviteCreatedMembers has run, and
        // when there is none the answer is consumed without an event.
        if (const auto group = m_toolkit.findGroup(groupId)) {
            if (auto* center = legacyResultsCenter(RVEvent::OnGroupCreate)) center->OnGroupCreate(group);
        }
        return true;
    }
    // Other operations, such as "modify" or "drop", are consumed here without changing the cache.
    if (operate == "get" && type == xmpp::SubtypeIqResult) handleGroupDetailsResult(stanza);
    return true;
}

bool XmppLegacyToolkit::handleGroupDetailsResult(const xmpp::Stanza& stanza) {
    // Checks again what the caller has already tested, so the method also holds when it is called
    // directly.
    if (stanza.xmlns() != kLegacyResultsGroupNs || stanza.subtype() != xmpp::SubtypeIqResult) return false;
    const xmpp::Tag* query = legacyResultsQuery(stanza, "configuration");
    if (!query) return false;
    const std::string groupId = legacyResultsGroupId(stanza.attributeValue("from"));
    const auto group = m_toolkit.findGroup(groupId);
    // Details of an unknown group are consumed and make no new group, in contrast to the
    // discussion details.
    if (!group) return true;
    if (const xmpp::Tag* version = query->childNamed("version")) group->setVersion(toNSString(version->text()));
    // One answer can hold several "x" elements, such as a form with the settings and another with
    // the members; the namespace of each decides how it is read.
    for (const xmpp::Tag* extension : query->childrenNamed("x")) applyGroupExtension(extension, group);
    if (auto* center = legacyResultsCenter(RVEvent::OnGroupDetails)) center->OnGroupDetails(group);
    // Comes after the update and the event, so both the cache and the delegate know the details
    // before the replay starts.
    XmppProxy::instance()->replayGroupMessages(groupId);
    return true;
}

void XmppLegacyToolkit::applyGroupExtension(const xmpp::Tag* extension, const std::shared_ptr<GroupNode>& group) {
    if (!extension || !group) return;
    const std::string ns = extension->attributeValue("xmlns");
    if (ns == "jabber:x:data") {
        for (const xmpp::Tag* field : extension->childrenNamed("field")) {
            const std::string var = field->attributeValue("var");
            const xmpp::Tag* value = legacyResultsValue(*field);
            // A field without a "value" child changes nothing. With an empty value, name and
            // public setting keep what they had, while the join time is overwritten.
            if (!value) continue;
            if (var == "group#name") {
                if (!value->text().empty()) group->setGroupname(toNSString(value->text()));
            } else if (var == "group#public") {
                if (!value->text().empty()) group->setGroupPublic(toNSString(value->text()));
            } else if (var == "group#jointime") {
                group->setJointime(toNSString(value->text()));
            }
        }
    }
    if (ns == "netvela:im:user") {
        // The members go into the list in one step; an item of a JID named
        // before in this element updates the member made for it.
        std::vector<std::pair<std::string, std::shared_ptr<GroupMember>>> members;
        // Remembers the members of this element, because they are not in the group until
        // addMembers runs and group->member would not find a new one.
        std::map<std::string, std::shared_ptr<GroupMember>> made;
        for (const xmpp::Tag* item : extension->childrenNamed("item")) {
            const std::string jid = toNSString(item->attributeValue("jid"));
            std::shared_ptr<GroupMember> member;
            if (const auto earlier = made.find(jid); earlier != made.end()) member = earlier->second;
            // A member already in the group is reused, so pointers held elsewhere see the new
            // values and fields not named here survive. A new object is made only as the last
            // resort.
            if (!member) member = group->member(jid);
            if (!member) member = GroupMember::init();
            member->setJid(jid);
            member->setNick(toNSString(item->attributeValue("nick")));
            member->setRole(toNSString(item->attributeValue("role")));
            member->setSubscription(toNSString(item->attributeValue("subscription")));
            // Stored before the pointer is moved into the list. For items a, b, a the list has
            // three pairs, the first and third sharing one member that carries the values of the
            // last item.
            made[jid] = member;
            members.emplace_back(jid, std::move(member));
        }
        group->addMembers(std::move(members));
    }
}

namespace {

// The parties of an invitation or removal; "from" is "id@domain/nick::jid".
LegacyResultsParties legacyResultsParties(const XmppToolkit& kit, const xmpp::Stanza& stanza, const xmpp::Tag& query) {
    LegacyResultsParties parties;
    const std::string from = stanza.attributeValue("from");
    const std::string subscription = query.attributeValue("subscription");
    const bool toUser = subscription == "subscribe" || subscription == "unsubscribe";
    // With "subscribe" or "unsubscribe" on the query itself the group is in the "to" address,
    // otherwise in "from". An address without "@" gives an empty id.
    parties.groupId = toNSString(legacyResultsGroupId(toUser ? stanza.attributeValue("to") : from));
    parties.jid = toNSString(kit.textAfter(from, "::"));
    const auto slash = from.find('/');
    // "g7@domain/Ann::ann" is cut to "Ann::ann" and then to "Ann". Without a slash the whole
    // address is used, and without "::" nothing is cut off the end.
    std::string nick = slash == std::string::npos ? from : from.substr(slash + 1);
    parties.nick = toNSString(nick.substr(0, nick.find("::")));
    if (const xmpp::Tag* group = query.childNamed("group"))
        parties.groupName = toNSString(group->attributeValue("name"));
    return parties;
}

}  // namespace

bool XmppLegacyToolkit::handleGroupInvite(const xmpp::Stanza& stanza) {
    const xmpp::Tag* query = legacyResultsQuery(stanza, "invite");
    if (!query) return false;
    // An error is consumed without an event and before the item is looked for, since it need not
    // carry one.
    if (stanza.subtype() == xmpp::SubtypeIqError) return true;
    const xmpp::Tag* item = query->childNamed("item");
    if (!item) return false;
    const auto parties = legacyResultsParties(m_toolkit, stanza, *query);
    const std::string subscription = item->attributeValue("subscription");
    // A result is the invited user's answer, and only a refusal raises an event here. Anything
    // else with "subscribe" is an invitation to the own user; the group enters the cache later,
    // when answerInvitation accepts it.
    if (stanza.subtype() == xmpp::SubtypeIqResult) {
        if (subscription == "unsubscribed") {
            if (auto* center = legacyResultsCenter(RVEvent::OnRefused))
                center->OnRefused(parties.groupId, parties.groupName, parties.jid, parties.nick);
        }
    } else if (subscription == "subscribe") {
        if (auto* center = legacyResultsCenter(RVEvent::OnInvited))
            center->OnInvited(parties.groupId, parties.groupName, parties.jid, parties.nick);
    }
    return true;
}

bool XmppLegacyToolkit::handleGroupRemove(const xmpp::Stanza& stanza) {
    const xmpp::Tag* query = legacyResultsQuery(stanza, "remove");
    if (!query) return false;
    if (stanza.subtype() == xmpp::SubtypeIqError) return true;
    if (!query->childNamed("item")) return false;
    const auto parties = legacyResultsParties(m_toolkit, stanza, *query);
    // A result merely answers a removal and leaves the cache alone. Any other stanza means the own
    // user was taken out, so the group goes first and the event then gives texts in place of a
    // node that is no longer cached.
    if (stanza.subtype() != xmpp::SubtypeIqResult) {
        m_toolkit.removeGroup(parties.groupId);
        if (auto* center = legacyResultsCenter(RVEvent::OnRemoved))
            center->OnRemoved(parties.groupId, parties.groupName, parties.jid, parties.nick);
    }
    return true;
}
