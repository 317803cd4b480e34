// im_groupiq: the group service's answers and pushes.
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_groupiq.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

// The text of the first child `value`; none when there is no such child.
std::optional<std::string> groupIqValueOf(const xmpp::Tag& field) {
    // No child and an empty child differ: the first gives no value, the second an empty string.
    // onGroupDetails skips the first but stores the second as a join time.
    const xmpp::Tag* value = field.childNamed("value");
    return value ? std::optional<std::string>(value->text()) : std::nullopt;
}

// The group delegate when one is set and the centre answers the event.
imXmppDelegateCenter* groupIqCenterFor(RVEvent event) {
    // A null result means that nobody listens; callers then skip the event but still make their
    // changes to the cache.
    auto* center = imXmppDelegateCenter::instance();
    return center->groupDelegate() && center->respondsTo(event) ? center : nullptr;
}

}  // namespace

bool im_groupiq::onIq(xmpp::Stanza* stanza) {
    // The result is not needed: onGroupReply returns true on every path, and a null stanza counts
    // as accepted too.
    if (stanza) onGroupReply(*stanza);
    return true;
}

// No request registers for its answer, so there is nothing to take here; answers are handled
// through onIq.
bool im_groupiq::onIqReply(xmpp::Stanza*, int) { return false; }

// Read from the text: the stanza's JID would put an address without a
// resource on the service domain.
bool im_groupiq::fromGroupService(const xmpp::Stanza& stanza) {
    const std::string from = stanza.attributeValue("from");
    // Accepted only as the bare domain; with a resource behind it the text no longer matches.
    if (from == xmpp::SERVICE_DOMAIN) return true;
    // The resource goes first because a nick may hold an "@": "7@", the group domain and
    // "/a@b::u1" must be judged by the group domain, not by "b::u1". Without a "/" the whole text
    // is kept.
    const std::string address = from.substr(0, from.find('/'));
    const auto at = address.find('@');
    return (at == std::string::npos ? address : address.substr(at + 1)) == xmpp::GROUP_SERVICE_DOMAIN;
}

// "7@", a domain and "/Ann::u1" give "7". A bare domain comes back whole, so callers that may
// receive one have to check for the "@" themselves.
std::string im_groupiq::groupIdOf(const std::string& address) { return address.substr(0, address.find('@')); }

bool im_groupiq::onGroupReply(const xmpp::Stanza& stanza) {
    const auto answered = xmpp::SubtypeIqResult | xmpp::SubtypeIqSet | xmpp::SubtypeIqError;
    // The subtypes are bits, so one mask tests all three; requests of type get are passed over.
    if (!(stanza.subtype() & answered) || !fromGroupService(stanza)) return true;
    const xmpp::Tag* query = stanza.childNamed("query");
    if (!query) return true;
    const bool error = stanza.attributeValue("type") == "error";
    const std::string action = query->attributeValue("action");
    if (action == "list") {
        // Error answers come here as well; if they carry no groups, onGroupList leaves everything
        // as it was.
        onGroupList(*query);
    } else if (action == "configuration") {
        const std::string operate = query->attributeValue("operate");
        // A failed "get", "modify" or "drop" changes nothing, as only "set" belongs to a creation.
        if (error) {
            // The creation's second step failed: no group, no invitations.
            if (operate == "set") toolkit()->directory().endGroupCreation();
        } else if (operate == "get") {
            onGroupDetails(stanza, *query);
        } else if (operate == "set" || operate == "modify" || operate == "drop") {
            onGroupChanged(operate, stanza, *query);
        }
    } else if (action == "unique") {
        // An error is treated like an answer without an id, so both end the creation in one place.
        const xmpp::Tag* groupId = error ? nullptr : query->childNamed("groupid");
        if (!groupId) {
            // Without an id the creation cannot go on.
            toolkit()->directory().endGroupCreation();
        } else if (!submitGroupConfig(groupId->text(), "set", ownNick(), pendingGroupName(), std::string(),
                                      std::string())) {
            // A request that did not leave brings no configuration answer, and without this call
            // later creations would stay refused.
            toolkit()->directory().endGroupCreation();
        }
    } else if ((action == "invite" || action == "remove") && !error) {
        // Refusals by an invited user arrive as results with their own subscription value, not as
        // errors, and so do get here.
        onSubscriptionItems(action, stanza, *query);
    }
    return true;
}

// ---- list -------------------------------------------------------------------

void im_groupiq::onGroupList(const xmpp::Tag& query) {
    const auto groups = query.childrenNamed("group");
    // An answer without groups keeps the cached ones, raises no list and asks for no
    // configuration.
    if (groups.empty()) return;
    GroupArray list;
    std::map<std::string, std::shared_ptr<GroupNode>> byId;
    for (const xmpp::Tag* group : groups) {
        const std::string id = group->attributeValue("groupid");
        // A group without an id could not be found again, so it is left out.
        if (!id.empty()) parseGroupItem(*group, id, list, byId);
    }
    // List and map are built aside and handed over together; readers never see a partly read
    // answer, and both hold the same nodes.
    toolkit()->directory().setGroups(std::move(list), std::move(byId));
    raiseGroupList(*toolkit());
    // Must follow setGroups: onGroupDetails ignores configuration answers for groups that are not
    // in the cache.
    XmppProxy::instance()->requestConfigForHeldGroups();
}

void im_groupiq::raiseGroupList(const XmppToolkit& toolkit) {
    // Two threads change the cache (the proxy queue and the application's
    // accepting or leaving): without the lock an older copy could reach the
    // application last.
    static std::mutex order;
    // Held through the delegate call as well as the copying. The mutex is not recursive, so
    // OnGroupList must not lead back here on the same thread.
    std::lock_guard<std::mutex> lock(order);
    if (auto* center = groupIqCenterFor(RVEvent::OnGroupList)) center->OnGroupList(toolkit.directory().groups());
}

void im_groupiq::parseGroupItem(const xmpp::Tag& group, const std::string& groupId, GroupArray& list,
                                std::map<std::string, std::shared_ptr<GroupNode>>& byId) {
    const xmpp::Tag* item = group.childNamed("item");
    // The item carries the own role and nick in the group; without it the group enters neither the
    // list nor the map.
    if (!item) return;
    auto node = GroupNode::init();
    node->setGroupid(groupId);
    node->setMaxMemberNumber(xmpp::leadingNumber64(group.attributeValue("maxnum")));
    node->setJoinedMemberNumber(xmpp::leadingNumber64(group.attributeValue("join_num")));
    node->setGroupname(group.attributeValue("name"));
    if (const xmpp::Tag* form = group.childNamed("x")) {
        if (const xmpp::Tag* joined = form->childByAttribute("var", "group#jointime")) {
            // A missing `value` leaves the join time unset instead of setting it to empty.
            if (auto value = groupIqValueOf(*joined)) node->setJointime(std::move(value));
        }
    }
    node->setRole(item->attributeValue("role"));
    node->setNick(item->attributeValue("nick"));
    for (const xmpp::Tag* field : item->childrenNamed("field")) {
        // The other fields are passed over; should the receive setting occur twice, the later
        // value stands.
        if (field->attributeValue("var") != "groupuser#recvset") continue;
        if (auto value = groupIqValueOf(*field)) node->setRecvPolicy(std::move(value));
    }
    // The list takes its copy of the pointer before the next line moves it away; in the other
    // order it would receive null.
    list.push_back(node);
    byId[groupId] = std::move(node);
}

// ---- configuration ----------------------------------------------------------------

void im_groupiq::onGroupDetails(const xmpp::Stanza& stanza, const xmpp::Tag& query) {
    // Details only complete a group already held; an answer for any other id is ignored and
    // creates nothing.
    const auto group = findGroup(groupIdOf(stanza.attributeValue("from")));
    if (!group) return;
    // The members go in together, in one copy of the list: adding them one
    // at a time copies the growing list once per member.
    std::vector<std::pair<std::string, std::shared_ptr<GroupMember>>> members;
    for (const xmpp::Tag* form : query.childrenNamed("x")) {
        // Two kinds of `x` are told apart by namespace: data forms hold the group's settings as
        // fields, the others hold its members as items.
        if (form->attributeValue("xmlns") != "jabber:x:data") {
            for (const xmpp::Tag* item : form->childrenNamed("item"))
                if (auto member = memberFromItem(*item)) members.emplace_back(item->attributeValue("jid"), member);
            continue;
        }
        for (const xmpp::Tag* field : form->childrenNamed("field")) {
            const std::string var = field->attributeValue("var");
            const auto value = groupIqValueOf(*field);
            if (!value) continue;
            if (var == "group#name") {
                // An empty name does not wipe the known one, and an equal name is not set again.
                if (!value->empty() && group->groupname() != value) group->setGroupname(value);
            } else if (var == "group#public") {
                if (!value->empty()) group->setGroupPublic(value);
            } else if (var == "group#jointime") {
                // Unlike the name and the public value, an empty join time is stored.
                group->setJointime(value);
            }
        }
    }
    group->addMembers(std::move(members));
    // Without a version in the answer the group keeps the one it has.
    if (const xmpp::Tag* version = query.childNamed("version")) group->setVersion(version->text());
    // Comes after the fields, members and version are stored, and before the application hears of
    // the details.
    XmppProxy::instance()->replayGroupMessages(group->groupid().value_or(std::string()));
    if (auto* center = groupIqCenterFor(RVEvent::OnGroupDetails)) center->OnGroupDetails(group);
}

void im_groupiq::onGroupChanged(const std::string& operate, const xmpp::Stanza& stanza, const xmpp::Tag& query) {
    // Answers to "modify" and "drop" end here without touching the cache or raising an event.
    if (operate != "set") return;
    const std::string from = stanza.attributeValue("from");
    // An answer from the bare service domain names no group; groupIdOf alone would return the
    // domain as if it were an id.
    const std::string groupId = from.find('@') == std::string::npos ? std::string() : groupIdOf(from);
    std::string name;
    if (const xmpp::Tag* form = query.childNamed("x")) {
        const xmpp::Tag* field = form->childNamed("field");
        // Only the first field is looked at; if it is another one or has no value, the name stays
        // empty.
        if (field && field->attributeValue("var") == "group#name") name = groupIqValueOf(*field).value_or(name);
    }
    // Has to come before the invitations: inviteMember does nothing for a group that is not
    // cached, and takes the group name from it.
    const auto group = cacheGroup(groupId, name, "owner");
    if (const auto invitees = toolkit()->directory().takePendingGroupMembers())
        for (const auto& contact : *invitees) inviteMember(groupId, contact);
    if (auto* center = groupIqCenterFor(RVEvent::OnGroupCreate)) center->OnGroupCreate(group);
    raiseGroupList(*toolkit());
}

// ---- invitations and removals -----------------------------------------------------

void im_groupiq::onSubscriptionItems(const std::string& action, const xmpp::Stanza& stanza, const xmpp::Tag& query) {
    // Errors were sorted out in onGroupReply, so false means a push (set) here.
    const bool isResult = stanza.subtype() == xmpp::SubtypeIqResult;
    const std::string from = stanza.attributeValue("from");
    const std::string subscription = query.attributeValue("subscription");
    const bool toUser = subscription == "subscribe" || subscription == "unsubscribe";
    // With "subscribe" or "unsubscribe" on the query the group is read from the receiver's
    // address, otherwise from the sender's. A query without the attribute, sent from "9@" the
    // group domain "/Ann::u1", gives "9".
    const std::string groupId = groupIdOf(toUser ? stanza.attributeValue("to") : from);
    const xmpp::Tag* group = query.childNamed("group");
    const std::string groupName = group ? group->attributeValue("name") : std::string();
    const xmpp::Tag* item = query.childNamed("item");
    // Stays empty without an item, so the comparison with "unsubscribed" below also proves that
    // the item exists before it is used.
    const std::string itemSubscription = item ? item->attributeValue("subscription") : std::string();

    // The acting member: "id@domain/nick::user".
    const auto cut = from.find("::");
    // The 2 steps over the "::" itself; a sender ending in "/Ann::u1" gives "u1". Without a "::"
    // the whole address stands in for the user.
    const std::string actorUser = cut == std::string::npos ? from : from.substr(cut + 2);
    const auto slash = from.find('/');
    std::string actorNick = slash == std::string::npos ? from : from.substr(slash + 1);
    // Cuts "Ann::u1" down to "Ann"; a resource without "::" is kept whole.
    actorNick = actorNick.substr(0, actorNick.find("::"));

    if (action == "invite") {
        // An incoming invitation is only announced; the group enters the cache when
        // answerInvitation accepts it.
        if (!isResult) {
            if (auto* center = groupIqCenterFor(RVEvent::OnInvited))
                center->OnInvited(groupId, groupName, actorUser, actorNick);
        } else if (itemSubscription == "unsubscribed") {
            if (auto* center = groupIqCenterFor(RVEvent::OnRefused))
                center->OnRefused(groupId, groupName, item->attributeValue("jid"), item->attributeValue("nick"));
        }
    } else if (!isResult) {
        // Taken out before OnRemoved, with the answer kept: the event is raised even for a group
        // that was not cached, but a new list only when the cache really lost one.
        const bool cached = toolkit()->removeGroup(groupId);
        if (auto* center = groupIqCenterFor(RVEvent::OnRemoved))
            center->OnRemoved(groupId, groupName, actorUser, actorNick);
        if (cached) raiseGroupList(*toolkit());
    }
}
