// im_groupiq: the requests, the operations and the group cache.
#include "core/handlers/im_groupiq.h"

#include <utility>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/utility/trace.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

namespace {

// Put on outgoing forms here; onGroupDetails compares incoming forms with the same text, so the
// two have to stay equal.
const std::string kGroupIqDataNs = "jabber:x:data";

std::string groupIqAddress(const std::string& groupId) { return groupId + "@" + xmpp::GROUP_SERVICE_DOMAIN; }

// A member inside a group: "id@domain/nick::user".
std::string groupIqOccupant(const std::string& groupId, const std::string& nick, const std::string& userNode) {
    // Group "7", nick "Ann" and user "u1" give "7@", the group domain, then "/Ann::u1".
    // onSubscriptionItems takes such an address apart at the first "/" and the first "::", so both
    // separators must stay as they are. An empty nick leaves "/::u1".
    return groupIqAddress(groupId) + "/" + nick + "::" + userNode;
}

// Returned so that the caller can add the action and operate attributes by which onGroupReply
// later tells the answers apart.
xmpp::Tag* groupIqQuery(xmpp::Tag* iq) { return new xmpp::Tag(iq, "query", "xmlns", im_groupiq::kNamespace); }

// A data-form field with one value; nothing for an empty value.
void groupIqField(xmpp::Tag* parent, const std::string& var, const std::string& value) {
    // Leaving the field out means that an empty argument says "not given": these writers cannot
    // send an empty value to clear a setting.
    if (value.empty()) return;
    auto* field = new xmpp::Tag(parent, "field", "var", var);
    // The text sits in a `value` child, the same shape groupIqValueOf reads from the service's
    // forms.
    new xmpp::Tag(field, "value", value);
}

// Returns the form, not the parent, because the fields or the item have to be hung below it.
xmpp::Tag* groupIqSubmitForm(xmpp::Tag* parent) {
    auto* form = new xmpp::Tag(parent, "x", "xmlns", kGroupIqDataNs);
    form->setAttribute("type", "submit");
    return form;
}

// An absent text and an empty one look the same afterwards; use it only where that difference does
// not matter.
std::string groupIqText(const OptionalText& text) { return text.value_or(std::string()); }

}  // namespace

im_groupiq::im_groupiq(std::shared_ptr<XmppToolkit> toolkit) : m_toolkit(std::move(toolkit)) {}

im_groupiq::~im_groupiq() = default;

// Looked up anew at each call, so a handler made with null follows a change of the process's
// toolkit. The shared pointer keeps the toolkit alive for the expression that uses it.
std::shared_ptr<XmppToolkit> im_groupiq::toolkit() const { return m_toolkit ? m_toolkit : XmppToolkit::instance(); }

// ---- accessors --------------------------------------------------------------

std::shared_ptr<XmppClient> im_groupiq::currentClient() const { return toolkit()->currentClient(); }

std::string im_groupiq::pendingGroupName() const { return toolkit()->directory().pendingGroupName(); }

void im_groupiq::setPendingGroupName(std::string name) { toolkit()->directory().setPendingGroupName(std::move(name)); }

// No value means that no list is kept, which is not the same as a kept list without entries:
// createGroup stores the latter when nobody is to be invited.
std::optional<im_groupiq::NodeArray> im_groupiq::pendingInvitees() const {
    return toolkit()->directory().pendingGroupMembers();
}

void im_groupiq::setPendingInvitees(std::optional<NodeArray> invitees) {
    toolkit()->directory().setPendingGroupMembers(std::move(invitees));
}

// Comes from the own user node, whereas the writers take the iq's own address from the client; the
// two are looked up separately.
std::string im_groupiq::ownJid() const {
    const auto node = toolkit()->ownUserNode();
    return node ? groupIqText(node->jid()) : std::string();
}

std::string im_groupiq::ownNick() const {
    const auto node = toolkit()->ownUserNode();
    return node ? groupIqText(node->showname()) : std::string();
}

// ---- request writers --------------------------------------------------------

template <class Build>
bool im_groupiq::sendFromCurrentClient(Build build) {
    // The local shared pointer keeps this client alive while the iq is built, even if the toolkit
    // moves on to another one meanwhile.
    const auto client = currentClient();
    if (!client) return false;
    // The smart pointer frees the iq on the early return below; the builders hand over a plain
    // pointer and must not keep it.
    std::unique_ptr<xmpp::Tag> iq(build(client->ownJid(), client->newId()));
    // The iq carries this client's JID and an id drawn from it, so it is discarded if the client
    // was replaced during the build. Otherwise a request written for one session would go out on
    // another.
    if (!iq || currentClient() != client) return false;
    // release() gives the iq up to sendTag, so nothing here may touch it afterwards. The result is
    // sendTag's own and becomes the result of every writer.
    return toolkit()->sendTag(iq.release());
}

bool im_groupiq::requestGroupList() {
    return sendFromCurrentClient([](const xmpp::JID& own, const std::string& id) {
        auto* iq = new xmpp::Tag("iq");
        // This request names a resource after the bare JID; the configuration and unique id
        // requests send the bare JID alone.
        iq->setAttribute("from", own.bare() + "/vudaz2008");
        iq->setAttribute("id", id);
        // Addressed to the service domain itself, as the question concerns no single group.
        iq->setAttribute("to", xmpp::GROUP_SERVICE_DOMAIN);
        iq->setAttribute("type", "get");
        auto* query = groupIqQuery(iq);
        query->setAttribute("action", "list");
        query->setAttribute("cond", "digest");
        return iq;
    });
}

bool im_groupiq::requestGroupConfig(const std::string& groupId) {
    return sendFromCurrentClient([&](const xmpp::JID& own, const std::string& id) {
        auto* iq = new xmpp::Tag("iq");
        iq->setAttribute("from", own.bare());
        // The answer is matched to its group by its sender address: onGroupDetails reads the id
        // from there, not from the request's id.
        iq->setAttribute("to", groupIqAddress(groupId));
        iq->setAttribute("type", "get");
        iq->setAttribute("id", id);
        auto* query = groupIqQuery(iq);
        query->setAttribute("action", "configuration");
        // The same action also serves "set", "modify" and "drop"; with "get", onGroupReply leads
        // the answer to onGroupDetails.
        query->setAttribute("operate", "get");
        return iq;
    });
}

bool im_groupiq::requestUniqueId() {
    return sendFromCurrentClient([](const xmpp::JID& own, const std::string& id) {
        auto* iq = new xmpp::Tag("iq");
        iq->setAttribute("from", own.bare());
        iq->setAttribute("id", id);
        iq->setAttribute("to", xmpp::GROUP_SERVICE_DOMAIN);
        iq->setAttribute("type", "get");
        // First step of a creation: onGroupReply takes the `groupid` child of the answer and
        // submits the configuration with it.
        groupIqQuery(iq)->setAttribute("action", "unique");
        return iq;
    });
}

// Used with "set" for a new group, and with "modify" and "drop" for a cached one. The result
// matters most for "set": onGroupReply ends the creation when it is false.
bool im_groupiq::submitGroupConfig(const std::string& groupId, const std::string& operate,
                                   const std::string& senderNick, const std::string& name,
                                   const std::string& publicValue, const std::string& authValue) {
    return sendFromCurrentClient([&](const xmpp::JID& own, const std::string& id) {
        auto* iq = new xmpp::Tag("iq");
        iq->setAttribute("from", groupIqOccupant(groupId, senderNick, own.username()));
        iq->setAttribute("to", groupIqAddress(groupId));
        iq->setAttribute("type", "set");
        iq->setAttribute("id", id);
        auto* query = groupIqQuery(iq);
        query->setAttribute("action", "configuration");
        query->setAttribute("operate", operate);
        auto* form = groupIqSubmitForm(query);
        // Each field appears only when its value is not empty. A name "Team" with an empty public
        // value and an empty auth value gives a form with the one field group#name; "drop" passes
        // three empty values and sends a form without fields.
        groupIqField(form, "group#name", name);
        groupIqField(form, "group#public", publicValue);
        groupIqField(form, "group#auth", authValue);
        return iq;
    });
}

bool im_groupiq::submitMemberSetting(const std::string& groupId, const std::string& operate,
                                     const std::string& senderNick, const std::string& memberJid,
                                     const std::string& memberRole, const std::string& newNick,
                                     const std::string& newRole, const std::string& newRecvSet) {
    return sendFromCurrentClient([&](const xmpp::JID& own, const std::string& id) {
        auto* iq = new xmpp::Tag("iq");
        iq->setAttribute("to", groupIqAddress(groupId));
        iq->setAttribute("from", groupIqOccupant(groupId, senderNick, own.username()));
        iq->setAttribute("type", "set");
        iq->setAttribute("id", id);
        auto* query = groupIqQuery(iq);
        query->setAttribute("action", "user");
        query->setAttribute("operate", operate);
        // The item's own attributes tell which member is meant and the role passed for it; the
        // wanted new values go into the fields below it.
        auto* item = new xmpp::Tag(groupIqSubmitForm(query), "item", "jid", memberJid);
        item->setAttribute("role", memberRole);
        // Only the values belonging to the operation are written: "modifyrole" ignores the nick
        // and the receive setting, "modify" ignores the new role, and any other operation sends
        // the item without fields.
        if (operate == "modifyrole") {
            groupIqField(item, "groupuser#role", newRole);
        } else if (operate == "modify") {
            groupIqField(item, "groupuser#nick", newNick);
            groupIqField(item, "groupuser#recvset", newRecvSet);
        }
        return iq;
    });
}

// Writes two kinds of stanza. As a request (type set) the actor does something to the target; as a
// result the actor answers the target, and the addresses and the item are filled in differently.
bool im_groupiq::sendMemberAction(const std::string& groupId, const std::string& action, const std::string& actorJid,
                                  const std::string& actorNick, const std::string& targetJid,
                                  const std::string& targetNick, const std::string& subscription,
                                  const std::string& groupName, const std::string& remark, bool asResult) {
    return sendFromCurrentClient([&](const xmpp::JID&, const std::string& id) {
        const std::string actorUser = GlobalConfig::stripServiceDomain(actorJid);
        const std::string targetUser = GlobalConfig::stripServiceDomain(targetJid);
        auto* iq = new xmpp::Tag("iq");
        if (asResult) {
            // For group "7", actor "u1" and target "Bob" with user "u2", the sender ends in
            // "/::u1" without a nick and the receiver in "/Bob::u2".
            iq->setAttribute("from", groupIqAddress(groupId) + "/::" + actorUser);
            iq->setAttribute("to", groupIqOccupant(groupId, targetNick, targetUser));
            iq->setAttribute("type", "result");
        } else {
            // Acting on oneself, as exitGroup does by passing the same JID twice, is addressed to
            // the group; acting on someone else goes to "/::" and that user. The JIDs are compared
            // as passed, before the domain is stripped.
            iq->setAttribute(
                "to", targetJid == actorJid ? groupIqAddress(groupId) : groupIqAddress(groupId) + "/::" + targetUser);
            iq->setAttribute("from", groupIqOccupant(groupId, actorNick, actorUser));
            iq->setAttribute("type", "set");
        }
        iq->setAttribute("id", id);
        auto* query = groupIqQuery(iq);
        query->setAttribute("action", action);
        // The item describes the one whose membership is at stake: the target of a request, but
        // the answering actor in a result. The nick below follows the same choice.
        auto* item = new xmpp::Tag(query, "item", "jid", asResult ? actorJid : targetJid);
        item->setAttribute("subscription", subscription);
        item->setAttribute("nick", asResult ? actorNick : targetNick);
        auto* group = new xmpp::Tag(query, "group", "name", groupName);
        // Written even when the remark is empty, with the text directly in the field, which is why
        // groupIqField is not used here.
        auto* remarkField = new xmpp::Tag(group, "field", "var", "remark");
        remarkField->setText(remark);
        return iq;
    });
}

// ---- operations ---------------------------------------------------------------

void im_groupiq::createGroup(const NodeArray& invitees, const std::string& groupName) {
    // The name and the invitees must be stored before the request leaves: the answer arrives on
    // the proxy queue, perhaps before this method returns, and reads both from the directory. A
    // false result means a creation is already under way.
    if (!toolkit()->directory().beginGroupCreation(groupName, invitees)) return;
    // A request that cannot leave gets no answer: the creation ends here.
    if (!requestUniqueId()) toolkit()->directory().endGroupCreation();
}

void im_groupiq::modifyGroup(const std::string& groupId, const std::string& publicValue, const std::string& name) {
    // Unknown groups are not asked about. The cached group is left unchanged here; only the
    // request goes out.
    if (!findGroup(groupId)) return;
    submitGroupConfig(groupId, "modify", ownNick(), name, publicValue, std::string());
}

void im_groupiq::dropGroup(const std::string& groupId) {
    // Unlike exitGroup, this leaves the group in the cache after sending.
    if (!findGroup(groupId)) return;
    submitGroupConfig(groupId, "drop", ownNick(), std::string(), std::string(), std::string());
}

void im_groupiq::inviteMember(const std::string& groupId, const std::shared_ptr<BaseNode>& contact) {
    const auto group = findGroup(groupId);
    // onGroupChanged calls this for each stored invitee, so a null contact is passed over and the
    // group must be cached by then. The cached group also supplies the name sent along.
    if (!group || !contact) return;
    sendMemberAction(groupId, "invite", ownJid(), ownNick(), groupIqText(contact->jid()),
                     groupIqText(contact->showname()), "subscribe", groupIqText(group->groupname()), std::string(),
                     false);
}

void im_groupiq::removeMember(const std::string& groupId, const std::shared_ptr<GroupMember>& member) {
    const auto group = findGroup(groupId);
    // The cached group's member list is not changed here, whether or not the request leaves.
    if (!group || !member) return;
    sendMemberAction(groupId, "remove", ownJid(), ownNick(), groupIqText(member->jid()), groupIqText(member->nick()),
                     "unsubscribe", groupIqText(group->groupname()), std::string(), false);
}

void im_groupiq::modifyMember(const std::string& groupId, const std::shared_ptr<GroupMember>& member,
                              const std::string& newRole, const std::string& newNick, const std::string& newRecvSet) {
    if (!findGroup(groupId) || !member) return;
    const std::string nick = ownNick();
    const std::string jid = groupIqText(member->jid());
    // The member's role as cached goes into all the requests below, even after a role change has
    // been queued, because sending does not alter the member.
    const std::string role = groupIqText(member->role());
    const std::string none;
    // Given a new role, no nick and a receive setting, two requests leave: "modifyrole", then
    // "modify" with the receive setting alone. Each has its own id and may fail without holding
    // back the others.
    if (!newRole.empty()) submitMemberSetting(groupId, "modifyrole", nick, jid, role, none, newRole, none);
    if (!newNick.empty()) submitMemberSetting(groupId, "modify", nick, jid, role, newNick, none, none);
    if (!newRecvSet.empty()) submitMemberSetting(groupId, "modify", nick, jid, role, none, none, newRecvSet);
}

void im_groupiq::exitGroup(const std::string& groupId) {
    // This reference keeps the group alive after it has left the cache, so that OnMemberExit can
    // still be given it.
    const auto group = findGroup(groupId);
    if (!group) return;
    // Passed as both actor and target, which makes sendMemberAction address the group itself.
    const std::string jid = ownJid();
    const std::string nick = ownNick();
    // The group stays while the service has not been told.
    if (!sendMemberAction(groupId, "exit", jid, nick, jid, nick, "unsubscribe", groupIqText(group->groupname()),
                          std::string(), false))
        return;
    // Removed before the events, so a delegate that looks at the cache no longer finds the group,
    // and the list raised last is already without it.
    removeGroup(groupId);
    auto* center = imXmppDelegateCenter::instance();
    if (center->groupDelegate() && center->respondsTo(RVEvent::OnMemberExit)) center->OnMemberExit(group, nullptr);
    raiseGroupList(*toolkit());
}

std::shared_ptr<GroupNode> im_groupiq::answerInvitation(const std::string& groupId, const std::string& groupName,
                                                        const std::string& inviterJid, const std::string& inviterNick,
                                                        bool accept) {
    kxTrace("accept_a_invite ");
    // Sent as a result: the own user is the actor and the inviter the target, so the item carries
    // the own JID, nick and decision.
    sendMemberAction(groupId, "invite", ownJid(), ownNick(), inviterJid, inviterNick,
                     accept ? "subscribed" : "unsubscribed", groupName, std::string(), true);
    // Declining leaves the cache alone, so no list is raised.
    if (!accept) return nullptr;
    // If the group is already cached, that same node is returned, with its role set to "member".
    auto group = cacheGroup(groupId, groupName, "member");
    raiseGroupList(*toolkit());
    return group;
}

// ---- the cache ------------------------------------------------------------------

std::shared_ptr<GroupNode> im_groupiq::findGroup(const std::string& groupId) const {
    return toolkit()->findGroup(groupId);
}

// Drops the toolkit's answer whether the group was cached; onSubscriptionItems needs that answer
// and calls the toolkit directly.
void im_groupiq::removeGroup(const std::string& groupId) { toolkit()->removeGroup(groupId); }

im_groupiq::GroupArray im_groupiq::groupList() const { return toolkit()->directory().groups(); }

std::map<std::string, std::shared_ptr<GroupNode>> im_groupiq::groupsById() const {
    return toolkit()->directory().groupsById();
}

std::shared_ptr<GroupNode> im_groupiq::cacheGroup(const std::string& groupId, const std::string& groupName,
                                                  const std::string& role) {
    // Called from the proxy queue (a creation) and from the application (an accepted invitation),
    // so another thread may add the same id after this lookup.
    auto group = findGroup(groupId);
    if (!group) {
        // Filled in completely before it is added, so that no other thread meets a half-made
        // group.
        auto made = GroupNode::init();
        made->setGroupid(groupId);
        made->setGroupname(groupName);
        made->setRole(role);
        // Without an own user node the nick stays unset.
        if (const auto own = toolkit()->ownUserNode()) made->setNick(own->showname());
        // Gives back the node the cache really holds. If that is not the one just made, another
        // thread was first: the new node is dropped and the cached one is updated below like any
        // group found at once.
        group = toolkit()->directory().addGroupIfAbsent(made);
        if (group == made) return group;
    }
    // An equal name is not set again (setting it recomputes the pinyin forms).
    if (group->groupname() != OptionalText(groupName)) group->setGroupname(groupName);
    group->setRole(role);
    return group;
}

std::shared_ptr<GroupMember> im_groupiq::addMember(const std::string& groupId, const std::string& jid,
                                                   const std::string& nick) {
    auto group = findGroup(groupId);
    if (!group) return nullptr;
    auto member = GroupMember::init();
    member->setJid(jid);
    member->setNick(nick);
    member->setRole(std::string("member"));
    // Added last, once jid, nick and role are set, since the group may be read by others as soon
    // as it holds the member.
    group->addMember(jid, member);
    return member;
}

std::shared_ptr<GroupMember> im_groupiq::memberFromItem(const xmpp::Tag& item) {
    // Only the exact value "subscribe" marks a pending invitation; an item with "subscribed", for
    // instance, gives a member.
    if (item.attributeValue("subscription") == "subscribe") return nullptr;
    auto member = GroupMember::init();
    member->setJid(item.attributeValue("jid"));
    member->setNick(item.attributeValue("nick"));
    member->setRole(item.attributeValue("role"));
    return member;
}

void im_groupiq::addMemberFromItem(const xmpp::Tag& item, GroupNode& group) {
    // The key is the item's jid, the same text memberFromItem stores in the member, so key and
    // member agree.
    if (auto member = memberFromItem(item)) group.addMember(item.attributeValue("jid"), std::move(member));
}

void im_groupiq::searchGroups(const std::string& key, GroupArray& results, bool) const {
    // Made once, outside the loop, as each group is compared with the same key.
    const OptionalText text(key);
    // Hits are appended and earlier entries of the results stay, so a caller wanting only this
    // search's hits passes an empty array.
    for (const auto& group : *toolkit()->directory().groupsInIdOrder())
        if (group && group->isHitKey(text)) results.push_back(group);
}
