// XmppLegacyToolkit: the earlier group protocol's requests, and its membership
// operations on the group cache's guarded operations.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/legacy/xmpplegacytoolkit.h"
#include "core/model/basenode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/utility/stringbridges.h"
#include "core/utility/trace.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

namespace {

// Builds the group protocol's requests and offers the membership operations on top of them. The
// public operations check for a client and mostly for a cached group and the own user's node, then
// hand over to one of three senders: configureGroup for group settings, submitMemberSetting for
// one member's settings, and sendItemRequest for invitations, exits and removals. Nothing here
// waits for an answer. Most operations leave the cache to the answers, but leaving a group and
// accepting an invitation change it at once.
const std::string kLegacyGroupNs = "netvela:im:group";

// The address of a group at the group service: "g7" becomes "g7@" followed by the service domain.
// An empty id is not caught here, so callers have to test it where it matters.
std::string legacyGroupJid(const std::string& groupId) { return groupId + "@" + xmpp::GROUP_SERVICE_DOMAIN; }

// A party's user text: its JID without any "@" and service domain.
std::string legacyGroupUserText(const std::string& jid) { return GlobalConfig::stripServiceDomain(jid); }

std::string legacyGroupText(const std::optional<std::string>& text) { return toStdString(text); }

// One form field: "field" with "var", holding "value" with the text.
void legacyGroupField(xmpp::Tag& parent, const std::string& var, const std::string& value) {
    // Built from the inside out, because appendCopy copies the tag as it is at that moment: the
    // text goes into "value", that into "field", and that into the parent.
    xmpp::Tag field("field");
    field.setAttribute("var", var);
    xmpp::Tag text("value");
    text.appendText(value);
    field.appendCopy(&text);
    parent.appendCopy(&field);
}

// The group service's query for an operation on one group.
void legacyGroupOperationQuery(xmpp::Tag& query, const std::string& action, const std::string& operate) {
    query.setAttribute("xmlns", kLegacyGroupNs);
    query.setAttribute("action", action);
    query.setAttribute("operate", operate);
}

// A data form as submitted.
void legacyGroupSubmittedForm(xmpp::Tag& form) {
    form.setAttribute("xmlns", "jabber:x:data");
    form.setAttribute("type", "submit");
}

// The comparison is exact, so a different case or an added space is refused. setMemberRecvOption
// relies on this to keep other texts off the wire.
bool legacyGroupIsRecvOption(const std::string& option) {
    return option == "OPT_RECV_AND_SHOW" || option == "OPT_RECV_NO_SHOW" || option == "OPT_NO_RECV_NO_SHOW";
}

}  // namespace

// Holds a reference and not a copy, so the toolkit has to outlive this object.
XmppLegacyToolkit::XmppLegacyToolkit(XmppToolkit& toolkit) : m_toolkit(toolkit) {}

// ---- requests ---------------------------------------------------------------

void XmppLegacyToolkit::requestGroupList() {
    if (!m_toolkit.hasClient()) return;
    xmpp::Tag iq("iq");
    iq.setAttribute("type", "get");
    iq.setAttribute("from", m_toolkit.ownFullJid());
    iq.setAttribute("to", xmpp::GROUP_SERVICE_DOMAIN);
    iq.setAttribute("id", m_toolkit.newStanzaId());
    xmpp::Tag query("query");
    query.setAttribute("xmlns", kLegacyGroupNs);
    query.setAttribute("action", "list");
    // This request goes to the service itself and not to one group, and it has no "operate", which
    // is why it does not use legacyGroupOperationQuery.
    query.setAttribute("cond", "digest");
    iq.appendCopy(&query);
    // Gets a pointer to a local, which ends with this method; the other requests give sendTag a
    // deep copy that does not depend on it.
    m_toolkit.sendTagNow(&iq);
}

// The "get" counterpart of configureGroup. Its result reaches handleGroupConfiguration with the
// same operation and is applied there to the cached group.
void XmppLegacyToolkit::requestGroupConfiguration(const std::string& groupId) {
    if (!m_toolkit.hasClient() || groupId.empty()) return;
    xmpp::Tag iq("iq");
    iq.setAttribute("type", "get");
    iq.setAttribute("from", m_toolkit.ownFullJid());
    iq.setAttribute("to", legacyGroupJid(groupId));
    iq.setAttribute("id", m_toolkit.newStanzaId());
    xmpp::Tag query("query");
    legacyGroupOperationQuery(query, "configuration", "get");
    iq.appendCopy(&query);
    m_toolkit.sendTag(iq.deepCopy());
}

void XmppLegacyToolkit::configureGroup(const std::string& groupId, const std::string& operate, const std::string& nick,
                                       const std::string& name, const std::string& publicValue,
                                       const std::string& authValue) {
    // Neither the id nor the cache is checked here; rename, public setting and drop do that before
    // they call.
    if (!m_toolkit.hasClient()) return;
    const std::string group = legacyGroupJid(groupId);
    xmpp::Tag iq("iq");
    iq.setAttribute("type", "set");
    // The sender is written as the member's address inside the group: for group "g7", nick "Ann"
    // and user "ann" it is "g7@domain/Ann::ann".
    iq.setAttribute("from", group + "/" + nick + "::" + m_toolkit.ownUserName());
    iq.setAttribute("to", group);
    iq.setAttribute("id", m_toolkit.newStanzaId());
    xmpp::Tag query("query");
    legacyGroupOperationQuery(query, "configuration", operate);
    xmpp::Tag form("x");
    legacyGroupSubmittedForm(form);
    // An empty argument means "do not mention", so a caller sends just the settings it wants
    // changed. With all three empty the form still goes out, submitted but without fields.
    if (!name.empty()) legacyGroupField(form, "group#name", name);
    if (!publicValue.empty()) legacyGroupField(form, "group#public", publicValue);
    if (!authValue.empty()) legacyGroupField(form, "group#auth", authValue);
    query.appendCopy(&form);
    iq.appendCopy(&query);
    m_toolkit.sendTag(iq.deepCopy());
}

void XmppLegacyToolkit::dropGroup(const std::string& groupId) {
    // Only a cached group can be dropped. It stays in the cache after the request, unlike in
    // exitGroup.
    if (!m_toolkit.hasClient() || !m_toolkit.findGroup(groupId)) return;
    const NodeRef own = m_toolkit.ownUserNode();
    if (!own) return;
    // The three empty texts leave the form without fields; the operation alone tells the service
    // what to do.
    configureGroup(groupId, "drop", legacyGroupText(own->showname()), std::string(), std::string(), std::string());
}

void XmppLegacyToolkit::exitGroup(const std::string& groupId) {
    if (!m_toolkit.hasClient()) return;
    // This pointer keeps the node alive after its removal from the cache, so that the event at the
    // end can still name it.
    const auto group = m_toolkit.findGroup(groupId);
    if (!group) return;
    const NodeRef own = m_toolkit.ownUserNode();
    // Checked before anything is sent or removed, so without an own node the group stays and no
    // event is raised.
    if (!own) return;
    const std::string jid = legacyGroupText(own->jid());
    const std::string nick = legacyGroupText(own->showname());
    // Sender and target are both the own user. sendItemRequest takes equal JIDs as a sign to
    // address the group itself instead of one member.
    sendItemRequest(groupId, "exit", jid, nick, jid, nick, "unsubscribe", legacyGroupText(group->groupname()),
                    std::string(), false);
    // Optimistic: the group goes before the service has answered.
    m_toolkit.removeGroup(groupId);
    // The event is raised right away, without waiting for the service, and no member is passed
    // with it.
    auto* center = imXmppDelegateCenter::instance();
    if (center->groupDelegate() && center->respondsTo(RVEvent::OnMemberExit)) center->OnMemberExit(group, nullptr);
}

void XmppLegacyToolkit::sendItemRequest(const std::string& groupId, const std::string& action,
                                        const std::string& senderJid, const std::string& senderNick,
                                        const std::string& targetJid, const std::string& targetNick,
                                        const std::string& subscription, const std::string& groupName,
                                        const std::string& remark, bool answer) {
    if (!m_toolkit.hasClient()) return;
    const std::string group = legacyGroupJid(groupId);
    xmpp::Tag iq("iq");
    iq.setAttribute("id", m_toolkit.newStanzaId());
    // Addresses inside the group use the user text without the service domain, whereas the item
    // below carries the full JID as it was passed in.
    const std::string senderUser = legacyGroupUserText(senderJid);
    const std::string targetUser = legacyGroupUserText(targetJid);
    // An answer goes from one member address to the other: "g7@domain/Ann::ann" to
    // "g7@domain/Bob::bob". It is a result, but it gets a new stanza id like any request.
    if (answer) {
        iq.setAttribute("type", "result");
        iq.setAttribute("from", group + "/" + senderNick + "::" + senderUser);
        iq.setAttribute("to", group + "/" + targetNick + "::" + targetUser);
    } else {
        iq.setAttribute("type", "set");
        // The nick before "::" is left empty in a request: a target "bob" in group "g7" gives
        // "g7@domain/::bob". The whole JIDs are compared, not the shortened user texts. No "from"
        // is set in this branch.
        iq.setAttribute("to", targetJid != senderJid ? group + "/::" + targetUser : group);
    }
    xmpp::Tag query("query");
    query.setAttribute("xmlns", kLegacyGroupNs);
    query.setAttribute("action", action);
    xmpp::Tag item("item");
    // The item names the one whose membership is at stake: the target of a request, but the sender
    // of an answer. The nick below follows the same choice.
    item.setAttribute("jid", answer ? senderJid : targetJid);
    item.setAttribute("subscription", subscription);
    item.setAttribute("nick", answer ? senderNick : targetNick);
    query.appendCopy(&item);
    xmpp::Tag about("group");
    about.setAttribute("name", groupName);
    xmpp::Tag field("field");
    field.setAttribute("var", "remark");
    // The remark is the field's own text, without the "value" child that legacyGroupField would
    // add. The field is sent even when the remark is empty.
    field.appendText(remark);
    about.appendCopy(&field);
    query.appendCopy(&about);
    iq.appendCopy(&query);
    m_toolkit.sendTag(iq.deepCopy());
}

// ---- membership ---------------------------------------------------------------

std::shared_ptr<GroupNode> XmppLegacyToolkit::addGroup(const std::string& groupId, const std::string& groupName,
                                                       const std::string& role) {
    // A cached group is returned unchanged, and the name and role passed in are ignored.
    if (auto cached = m_toolkit.findGroup(groupId)) return cached;
    auto group = GroupNode::init();
    const NodeRef own = m_toolkit.ownUserNode();
    // Without an own node the group is still made and cached, just with no nick.
    group->setNick(own ? own->showname() : std::nullopt);
    group->setGroupid(toNSString(groupId));
    group->setGroupname(toNSString(groupName));
    group->setRole(toNSString(role));
    m_toolkit.addGroup(group);
    return group;
}

void XmppLegacyToolkit::inviteMember(const std::string& groupId, const NodeRef& contact) {
    if (!m_toolkit.hasClient()) return;
    const auto group = m_toolkit.findGroup(groupId);
    const NodeRef own = m_toolkit.ownUserNode();
    // All three are needed before sending: the group for its name, the own node as the sender and
    // the contact as the target. The group's member list is not changed here.
    if (!group || !own || !contact) return;
    sendItemRequest(groupId, "invite", legacyGroupText(own->jid()), legacyGroupText(own->showname()),
                    legacyGroupText(contact->jid()), legacyGroupText(contact->showname()), "subscribe",
                    legacyGroupText(group->groupname()), std::string(), false);
}

std::shared_ptr<GroupNode> XmppLegacyToolkit::answerInvitation(const std::string& groupId, const std::string& groupName,
                                                               const std::string& inviterJid,
                                                               const std::string& inviterNick, bool accept) {
    if (!m_toolkit.hasClient()) return nullptr;
    kxTrace("accept_a_invite ");
    const NodeRef own = m_toolkit.ownUserNode();
    // Unlike the other operations this one goes on without an own node and then sends empty texts
    // for the sender.
    const std::string ownJid = own ? legacyGroupText(own->jid()) : std::string();
    const std::string ownName = own ? legacyGroupText(own->showname()) : std::string();
    // The own user is the sender and the inviter the target. The last argument makes it an answer,
    // so the item names the own user. The group name comes from the caller, as the group need not
    // be cached yet.
    sendItemRequest(groupId, "invite", ownJid, ownName, inviterJid, inviterNick, accept ? "subscribed" : "unsubscribed",
                    groupName, std::string(), true);
    // On acceptance the group is cached at once with the role "member", without waiting for the
    // service. Null means refused or, from the check at the top, no client.
    return accept ? addGroup(groupId, groupName, "member") : nullptr;
}

void XmppLegacyToolkit::removeMember(const std::string& groupId, const std::shared_ptr<GroupMember>& member) {
    if (!m_toolkit.hasClient()) return;
    const auto group = m_toolkit.findGroup(groupId);
    const NodeRef own = m_toolkit.ownUserNode();
    if (!group || !own || !member) return;
    // The member stays in the cached group; this only sends the request. The nick is the member's
    // name in the group, where inviteMember uses the contact's shown name.
    sendItemRequest(groupId, "remove", legacyGroupText(own->jid()), legacyGroupText(own->showname()),
                    legacyGroupText(member->jid()), legacyGroupText(member->nick()), "unsubscribe",
                    legacyGroupText(group->groupname()), std::string(), false);
}

void XmppLegacyToolkit::renameGroup(const std::string& groupId, const std::string& name) {
    if (!m_toolkit.hasClient() || !m_toolkit.findGroup(groupId)) return;
    const NodeRef own = m_toolkit.ownUserNode();
    // An empty name has to stop here, because configureGroup would leave it out and send a
    // "modify" that changes nothing.
    if (!own || name.empty()) return;
    configureGroup(groupId, "modify", legacyGroupText(own->showname()), name, std::string(), std::string());
}

void XmppLegacyToolkit::setGroupPublic(const std::string& groupId, const std::string& publicValue) {
    if (!m_toolkit.hasClient() || !m_toolkit.findGroup(groupId)) return;
    const NodeRef own = m_toolkit.ownUserNode();
    if (!own || publicValue.empty()) return;
    // The name argument is empty, so the form holds the public setting alone and the group keeps
    // its name.
    configureGroup(groupId, "modify", legacyGroupText(own->showname()), std::string(), publicValue, std::string());
}

void XmppLegacyToolkit::setMemberNick(const std::string& groupId, const std::shared_ptr<GroupMember>& member,
                                      const std::string& nick) {
    if (!m_toolkit.hasClient() || !m_toolkit.findGroup(groupId)) return;
    const NodeRef own = m_toolkit.ownUserNode();
    if (!own || !member || nick.empty()) return;
    // Role and receive option stay empty, so the nick is the one field in the item. The cached
    // member keeps its old nick for now.
    submitMemberSetting(groupId, "modify", legacyGroupText(own->showname()), legacyGroupText(member->jid()),
                        legacyGroupText(member->role()), nick, std::string(), std::string());
}

void XmppLegacyToolkit::setMemberRole(const std::string& groupId, const std::shared_ptr<GroupMember>& member,
                                      const std::string& role) {
    if (!m_toolkit.hasClient() || !m_toolkit.findGroup(groupId)) return;
    const NodeRef own = m_toolkit.ownUserNode();
    if (!own || !member || role.empty()) return;
    // The role appears twice with different meanings: the item's attribute carries the role the
    // member has now, and the field carries the one wanted. It needs its own operation, since
    // "modify" does not read the role.
    submitMemberSetting(groupId, "modifyrole", legacyGroupText(own->showname()), legacyGroupText(member->jid()),
                        legacyGroupText(member->role()), std::string(), role, std::string());
}

void XmppLegacyToolkit::setMemberRecvOption(const std::string& groupId, const std::shared_ptr<GroupMember>& member,
                                            const std::string& option) {
    if (!m_toolkit.hasClient() || !m_toolkit.findGroup(groupId)) return;
    const NodeRef own = m_toolkit.ownUserNode();
    // The list of known options decides; an option outside it is dropped silently, with no request
    // and no message to the caller.
    if (!own || !member || option.empty() || !legacyGroupIsRecvOption(option)) return;
    submitMemberSetting(groupId, "modify", legacyGroupText(own->showname()), legacyGroupText(member->jid()),
                        legacyGroupText(member->role()), std::string(), std::string(), option);
}

void XmppLegacyToolkit::submitMemberSetting(const std::string& groupId, const std::string& operate,
                                            const std::string& displayName, const std::string& memberJid,
                                            const std::string& memberRole, const std::string& nick,
                                            const std::string& role, const std::string& recvOption) {
    if (!m_toolkit.hasClient()) return;
    const std::string group = legacyGroupJid(groupId);
    xmpp::Tag iq("iq");
    iq.setAttribute("type", "set");
    iq.setAttribute("to", group);
    iq.setAttribute("from", group + "/" + displayName + "::" + m_toolkit.ownUserName());
    iq.setAttribute("id", m_toolkit.newStanzaId());
    xmpp::Tag query("query");
    // The action is "user" and not "configuration", although the form around the item is marked as
    // submitted in the same way as in configureGroup.
    legacyGroupOperationQuery(query, "user", operate);
    xmpp::Tag form("x");
    legacyGroupSubmittedForm(form);
    xmpp::Tag item("item");
    item.setAttribute("jid", memberJid);
    item.setAttribute("role", memberRole);
    // The operation decides which arguments are read: "modifyrole" takes the role alone, "modify"
    // the nick and the receive option. Anything else passed along is left out, and another
    // operation sends the item without fields.
    if (operate == "modifyrole") {
        if (!role.empty()) legacyGroupField(item, "groupuser#role", role);
    } else if (operate == "modify") {
        if (!nick.empty()) legacyGroupField(item, "groupuser#nick", nick);
        if (!recvOption.empty()) legacyGroupField(item, "groupuser#recvset", recvOption);
    }
    // The item is copied into the form only now, after its fields have been added; earlier they
    // would be missing.
    form.appendCopy(&item);
    query.appendCopy(&form);
    iq.appendCopy(&query);
    m_toolkit.sendTag(iq.deepCopy());
}

std::shared_ptr<GroupMember> XmppLegacyToolkit::findGroupMember(const std::string& groupId,
                                                                const std::string& jid) const {
    const auto group = m_toolkit.findGroup(groupId);
    // Null stands for both an unknown group and an unknown member, so a caller cannot tell the two
    // apart from the result.
    return group ? group->member(jid) : nullptr;
}

std::shared_ptr<GroupMember> XmppLegacyToolkit::setGroupMember(const std::string& groupId, const std::string& jid,
                                                               const std::string& nick, const std::string& role) {
    const auto group = m_toolkit.findGroup(groupId);
    if (!group) return nullptr;
    // Despite the method's name a known member is returned as it is, with nick and role not
    // applied; they count only for a member made here.
    if (auto known = group->member(jid)) return known;
    auto member = GroupMember::init();
    member->setJid(toNSString(jid));
    member->setNick(toNSString(nick));
    // An empty role becomes "member", so a member made here always gets a role.
    member->setRole(role.empty() ? std::string("member") : toNSString(role));
    group->addMember(jid, member);
    return member;
}

std::shared_ptr<GroupMember> XmppLegacyToolkit::addGroupMember(const std::string& groupId, const std::string& jid,
                                                               const std::string& nick) {
    // The role counts only when the JID is new; an existing member keeps the role it has.
    return setGroupMember(groupId, jid, nick, "member");
}

void XmppLegacyToolkit::searchGroups(const std::string& key, GroupArray* results, bool) const {
    // The same pattern as searchDiscussions: hits are gathered apart and then appended to the
    // caller's array, whose earlier entries stay. The unnamed flag has no influence on the search.
    GroupArray hits;
    const std::optional<std::string> text = toNSString(key);
    for (const auto& group : *m_toolkit.directory().groupsInIdOrder())
        if (group && group->isHitKey(text)) hits.push_back(group);
    if (results) results->insert(results->end(), hits.begin(), hits.end());
}

void XmppLegacyToolkit::operateGroup(const std::string& groupId, const std::string& operate,
                                     const std::string& displayName) {
    // Sends any operation with a form that has no fields. Unlike dropGroup it does not ask for a
    // cached group, and it takes the shown name from the caller.
    configureGroup(groupId, operate, displayName, std::string(), std::string(), std::string());
}

void XmppLegacyToolkit::sendPlainItemRequest(const std::string& groupId, const std::string& action,
                                             const std::string& ownJid, const std::string& ownName,
                                             const std::string& targetJid, const std::string& targetNick,
                                             const std::string& subscription, const std::string& groupName) {
    // The two fixed arguments are an empty remark and "not an answer", so this always sends a
    // request of type "set".
    sendItemRequest(groupId, action, ownJid, ownName, targetJid, targetNick, subscription, groupName, std::string(),
                    false);
}
