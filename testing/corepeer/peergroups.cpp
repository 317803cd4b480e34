// The peer's group and discussion commands: text to a group or a
// discussion, the caches as they stand, the application's group and
// discussion operations, and the search field's search.
#include "core/bridge/globalconfig.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "core/utility/stringbridges.h"
#include "testing/corepeer/peerapp.h"
#include "testing/corepeer/peerfields.h"
#include "testing/corepeer/peermodeljson.h"

namespace corepeer {

namespace {

// The contact node of a JID, made when the roster has none (as the
// application's contact pickers hand over nodes).
std::shared_ptr<BaseNode> peerContactNode(const std::string& jid) {
    auto toolkit = XmppToolkit::instance();
    if (auto node = toolkit->findUserNode(jid)) return node;
    return toolkit->createUserNode(jid);
}

// Finds a member through the cached group, with separate errors for an unknown group and an
// unknown member. The list is held in a local copy, so the iterator stays valid here, and the
// returned pointer keeps the member alive after that copy is gone.
std::shared_ptr<GroupMember> peerGroupMember(const std::string& groupId, const std::string& jid) {
    auto group = XmppToolkit::instance()->findGroup(groupId);
    if (!group) throw PeerCommandError("no group \"" + groupId + "\" is cached");
    const auto members = group->memberlist();
    const auto it = members.find(jid);
    if (it == members.end()) throw PeerCommandError("\"" + jid + "\" is no member of \"" + groupId + "\"");
    return it->second;
}

// Has no fallback: an absent key reads as null and is refused like any other value that is not a
// boolean.
bool peerRequiredBool(const Json& command, const std::string& key) {
    if (!command[key].isBool()) throw PeerCommandError("\"" + key + "\" must be true or false");
    return command[key].boolean();
}

}  // namespace

void PeerApp::cmdSendGroup(const Json& command, PeerReply& reply) {
    // The id goes back in the reply, so a caller that sent none learns the generated one. An "id"
    // that is present but empty is kept as it is.
    const std::string id = peerOptionalText(command, "id", generateUuidString());
    const std::string group = peerRequiredNonEmpty(command, "group");
    // The body must be there as a string but may be empty, unlike the group id.
    const std::string body = peerRequiredText(command, "body");
    // Returns at once, as on the application's thread: the pictures are
    // uploaded and the line queued on the picture worker's send lane.
    m_proxy->sendGroupMessage(id, group, body, peerTextList(command, "pictures"));
    reply.ok(Json::object().set("id", id));
}

// Works as cmdSendGroup does, with a discussion as the target. The picture list is checked while
// the arguments are built, so a bad entry throws before anything is handed to the proxy.
void PeerApp::cmdSendDiscuss(const Json& command, PeerReply& reply) {
    const std::string id = peerOptionalText(command, "id", generateUuidString());
    const std::string discussion = peerRequiredNonEmpty(command, "discussion");
    const std::string body = peerRequiredText(command, "body");
    m_proxy->sendDiscussMessage(id, discussion, body, peerTextList(command, "pictures"));
    reply.ok(Json::object().set("id", id));
}

// Reads the toolkit's directory and sends no request through the proxy, so the reply shows what is
// held at this moment. The command itself is ignored.
void PeerApp::cmdGroups(const Json&, PeerReply& reply) {
    Json groups = Json::array();
    for (const auto& group : XmppToolkit::instance()->directory().groups()) groups.push(groupJson(group));
    Json discussions = Json::array();
    for (const auto& discussion : XmppToolkit::instance()->directory().discussions())
        discussions.push(discussJson(discussion));
    reply.ok(Json::object().set("groups", std::move(groups)).set("discussions", std::move(discussions)));
}

// Picks the proxy call by "op". The fields are read before the proxy is called, so a command with
// a missing or mistyped field fails without starting the operation.
void PeerApp::cmdGroup(const Json& command, PeerReply& reply) {
    const std::string op = peerRequiredNonEmpty(command, "op");
    // Stays an empty object for the operations other than "answer", which adds the group node it
    // got back.
    Json result = Json::object();
    if (op == "list") {
        m_proxy->requestGroupList();
    } else if (op == "create") {
        std::vector<std::shared_ptr<BaseNode>> invitees;
        // Without "invitees" the loop does not run and the group is created from an empty list.
        for (const auto& jid : peerTextList(command, "invitees")) invitees.push_back(peerContactNode(jid));
        m_proxy->createGroup(invitees, peerRequiredNonEmpty(command, "name"));
    } else {
        // From here on the operations need a group, and it is read before the operation name is
        // checked: an unknown "op" sent without "group" is reported as a missing group.
        const std::string group = peerRequiredNonEmpty(command, "group");
        if (op == "config") {
            m_proxy->requestGroupConfig(group);
        } else if (op == "exit") {
            m_proxy->exitGroup(group);
        } else if (op == "answer") {
            // C++ leaves the order in which these arguments are evaluated open, so when both
            // "inviter" and "accept" are missing, either one may be named in the error.
            auto node = m_proxy->answerGroupInvitation(
                group, peerOptionalText(command, "name"), peerRequiredNonEmpty(command, "inviter"),
                peerOptionalText(command, "inviter_nick"), peerRequiredBool(command, "accept"));
            result.set("group", groupJson(node));
        } else if (op == "modify") {
            // Fields left out reach the proxy as empty strings, so it cannot tell an absent name
            // from an empty one.
            m_proxy->modifyGroup(group, peerOptionalText(command, "public"), peerOptionalText(command, "name"));
        } else if (op == "drop") {
            m_proxy->dropGroup(group);
        } else if (op == "invite") {
            // Takes a JID that need not be in the roster, since peerContactNode makes a node for
            // it; "remove" and "modify_member" need a member of a cached group instead.
            m_proxy->inviteGroupMember(group, peerContactNode(peerRequiredNonEmpty(command, "jid")));
        } else if (op == "remove") {
            m_proxy->removeGroupMember(group, peerGroupMember(group, peerRequiredNonEmpty(command, "jid")));
        } else if (op == "modify_member") {
            m_proxy->modifyGroupMember(group, peerGroupMember(group, peerRequiredNonEmpty(command, "jid")),
                                       peerOptionalText(command, "role"), peerOptionalText(command, "nick"),
                                       peerOptionalText(command, "recvset"));
        } else {
            throw PeerCommandError("unknown group operation \"" + op + "\"");
        }
    }
    // Reached when the chosen branch did not throw, so a failed operation never gets this reply as
    // well.
    reply.ok(std::move(result));
}

// Follows the pattern of cmdGroup, but the reply carries no result of its own.
void PeerApp::cmdDiscussion(const Json& command, PeerReply& reply) {
    const std::string op = peerRequiredNonEmpty(command, "op");
    if (op == "list") {
        m_proxy->requestDiscussList();
        // Answers and leaves early because a list request names no discussion, which the code
        // below requires.
        reply.ok();
        return;
    }
    // Even "create" takes the discussion's id from the command, whereas creating a group needs
    // just a name.
    const std::string discussion = peerRequiredNonEmpty(command, "discussion");
    if (op == "detail")
        m_proxy->requestDiscussDetail(discussion);
    else if (op == "quit")
        m_proxy->quitDiscussion(discussion);
    else if (op == "topic")
        m_proxy->setDiscussTopic(discussion, peerRequiredText(command, "topic"));
    else if (op == "invite")
        m_proxy->inviteToDiscussion(discussion, peerTextList(command, "users"));
    else if (op == "create")
        m_proxy->createDiscussion(discussion, peerTextList(command, "users"));
    else
        throw PeerCommandError("unknown discussion operation \"" + op + "\"");
    reply.ok();
}

void PeerApp::cmdSearch(const Json& command, PeerReply& reply) {
    // The search fills these lists through its reference parameters. The reply leaves out what
    // lands in the one called unused.
    std::vector<std::shared_ptr<BaseNode>> contacts, others, unused;
    std::vector<std::shared_ptr<GroupNode>> groups;
    std::vector<std::shared_ptr<DiscussNode>> discussions;
    std::vector<std::shared_ptr<SAASAppNode>> apps;
    m_proxy->search(peerRequiredText(command, "query"), contacts, others, unused, groups, discussions, apps);
    Json found = Json::object();
    Json jids = Json::array();
    // Joins both lists under "contacts", the contacts first; null nodes are skipped, and a JID
    // found in both lists appears twice.
    for (const auto* list : {&contacts, &others})
        for (const auto& node : *list)
            if (node) jids.push(node->jid());
    Json groupIds = Json::array();
    // An absent id becomes an empty string, since passing the optional on would put a null among
    // the strings.
    for (const auto& group : groups) groupIds.push(group->groupid().value_or(std::string()));
    Json discussionIds = Json::array();
    for (const auto& discussion : discussions) discussionIds.push(discussion->discussid().value_or(std::string()));
    Json appIds = Json::array();
    for (const auto& app : apps) appIds.push(app->appid().value_or(std::string()));
    reply.ok(found.set("contacts", std::move(jids))
                 .set("groups", std::move(groupIds))
                 .set("discussions", std::move(discussionIds))
                 .set("apps", std::move(appIds)));
}

}  // namespace corepeer
