/*
 * Turns core events into JSON objects and passes them to one sink. A handler names its event, puts
 * the arguments under fixed keys and calls emit, which builds the final line and runs the sink
 * before returning. Nodes, groups, discussions, members, messages and apps go through the
 * converters of peermodeljson, while plain texts and numbers are set directly. The only state that
 * changes a line's shape is m_brief, which the roster and presence handlers read. No handler keeps
 * an object it was given, so a line shows the object as it was during the call.
 */
#include "testing/corepeer/peerevents.h"

#include "core/model/basenode.h"
#include "testing/corepeer/peermodeljson.h"

namespace corepeer {

namespace {

// Converts the items in list order; an empty list gives an empty array, so the key is still
// present with nothing in it. Convert may be a plain function such as appJson or a lambda.
template <class List, class Convert>
Json peerEventList(const List& list, Convert convert) {
    Json out = Json::array();
    for (const auto& item : list) out.push(convert(item));
    return out;
}

// The lambda is needed to pass true as the second argument. Handlers that write a single node call
// nodeJson with one argument and get its default instead, so the two forms can differ.
Json peerEventNodes(const BaseNodeList& nodes) {
    return peerEventList(nodes, [](const std::shared_ptr<BaseNode>& node) { return nodeJson(node, true); });
}

// A node named by its JID and presence alone.
Json peerEventBriefNode(const std::shared_ptr<BaseNode>& node) {
    // A null node is expected here: OnRosterNew passes one when its object is missing or is not a
    // BaseNode. It becomes a default-constructed Json instead of being dereferenced.
    if (!node) return Json();
    return Json::object().set("jid", node->jid()).set("presence", static_cast<int>(node->presence()));
}

// Gives the group events that carry texts instead of a GroupNode their two common keys. It returns
// by value, so callers chain further set calls onto the result.
Json peerEventGroupTexts(const OptionalText& groupid, const OptionalText& groupname) {
    return Json::object().set("groupid", groupid).set("groupname", groupname);
}

}  // namespace

// Builds a fresh object with the event name first and then copies the arguments in beside it, not
// nested under a key of their own. LoginResult(0) thus gives {"event": "LoginResult", "result":
// 0}. No argument may be called "event", because it would use the same key as the name.
void PeerEventWriter::emit(const char* event, Json arguments) {
    Json line = Json::object().set("event", event);
    for (auto& [key, value] : arguments.members()) line.set(key, value);
    m_sink(line);
}

void PeerEventWriter::OnAppList(const SAASAppNodeList& apps) {
    emit("OnAppList", Json::object().set("apps", peerEventList(apps, appJson)));
}
void PeerEventWriter::OnVelaAppList(const SAASAppNodeList& apps) {
    emit("OnVelaAppList", Json::object().set("apps", peerEventList(apps, appJson)));
}

void PeerEventWriter::LoginResult(int result) { emit("LoginResult", Json::object().set("result", result)); }
void PeerEventWriter::onRealName(const OptionalText& name) { emit("onRealName", Json::object().set("name", name)); }

// With no arguments given, emit receives an empty object and its loop adds nothing, so the line
// holds the event name alone.
void PeerEventWriter::startReconnect() { emit("startReconnect"); }
void PeerEventWriter::ReconnectFailed() { emit("ReconnectFailed"); }
void PeerEventWriter::ReconnectSuccess() { emit("ReconnectSuccess"); }

void PeerEventWriter::disconnected(int reason) { emit("disconnected", Json::object().set("reason", reason)); }

void PeerEventWriter::HandleLogger(const OptionalText& text) { emit("HandleLogger", Json::object().set("text", text)); }

// Writes the full node even in brief mode; m_brief is not consulted here.
void PeerEventWriter::OnVcard(const std::shared_ptr<BaseNode>& node) {
    emit("OnVcard", Json::object().set("node", nodeJson(node)));
}
void PeerEventWriter::OnVcardFailed(const OptionalText& jid, int error) {
    emit("OnVcardFailed", Json::object().set("jid", jid).set("error", error));
}

void PeerEventWriter::OnRoster(const BaseNodeList& groups) {
    // In brief mode "groups" is a number, otherwise an array: a list of three entries gives 3, not
    // three nodes. The count covers the entries of this list, not the people below them. Returning
    // here also skips the conversion of the nodes, which is the costly part.
    if (m_brief) {
        emit("OnRoster", Json::object().set("groups", static_cast<int>(groups.size())));
        return;
    }
    emit("OnRoster", Json::object().set("groups", peerEventNodes(groups)));
}
void PeerEventWriter::OnRosterNew(const platform::ObjectRef& object) {
    // The family's second event carries whatever object the raiser had.
    const auto node = std::dynamic_pointer_cast<BaseNode>(object);
    // "present" separates two cases in which the cast gives no node: a null object gives false, an
    // object of another type gives true. For a BaseNode it is true and the node is filled in.
    emit("OnRosterNew", Json::object()
                            .set("node", m_brief ? peerEventBriefNode(node) : nodeJson(node))
                            .set("present", object != nullptr));
}
void PeerEventWriter::OnPresenceChange(const std::shared_ptr<BaseNode>& node, bool flush) {
    // Only the node shrinks in brief mode; flush is written either way. The conditional evaluates
    // one branch, so the full node is not built when the short one is wanted.
    emit("OnPresenceChange",
         Json::object().set("node", m_brief ? peerEventBriefNode(node) : nodeJson(node)).set("flush", flush));
}

void PeerEventWriter::OnGroupCreate(const std::shared_ptr<GroupNode>& group) {
    emit("OnGroupCreate", Json::object().set("group", groupJson(group)));
}
void PeerEventWriter::OnGroupList(const GroupNodeList& groups) {
    emit("OnGroupList", Json::object().set("groups", peerEventList(groups, groupJson)));
}
void PeerEventWriter::OnGroupDetails(const std::shared_ptr<GroupNode>& group) {
    emit("OnGroupDetails", Json::object().set("group", groupJson(group)));
}
void PeerEventWriter::OnGroupNameModify(const std::shared_ptr<GroupNode>& group) {
    emit("OnGroupNameModify", Json::object().set("group", groupJson(group)));
}
void PeerEventWriter::OnGroupPublicModify(const std::shared_ptr<GroupNode>& group) {
    emit("OnGroupPublicModify", Json::object().set("group", groupJson(group)));
}
void PeerEventWriter::OnInvited(const OptionalText& groupid, const OptionalText& groupname,
                                const OptionalText& jidinviter, const OptionalText& nickinviter) {
    emit("OnInvited",
         peerEventGroupTexts(groupid, groupname).set("jidinviter", jidinviter).set("nickinviter", nickinviter));
}
void PeerEventWriter::OnNewMember(const std::shared_ptr<GroupNode>& group,
                                  const std::shared_ptr<GroupMember>& memberNode) {
    emit("OnNewMember", Json::object().set("group", groupJson(group)).set("memberNode", groupMemberJson(memberNode)));
}
void PeerEventWriter::OnRefused(const OptionalText& groupid, const OptionalText& groupname,
                                const OptionalText& jidinviter, const OptionalText& nickinviter) {
    emit("OnRefused",
         peerEventGroupTexts(groupid, groupname).set("jidinviter", jidinviter).set("nickinviter", nickinviter));
}
// Uses the same four keys as OnInvited and OnRefused, inviter names included, so a reader can tell
// the three apart only by the event name.
void PeerEventWriter::OnRemoved(const OptionalText& groupid, const OptionalText& groupname,
                                const OptionalText& jidinviter, const OptionalText& nickinviter) {
    emit("OnRemoved",
         peerEventGroupTexts(groupid, groupname).set("jidinviter", jidinviter).set("nickinviter", nickinviter));
}
void PeerEventWriter::OnNickModify(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jid,
                                   const OptionalText& newvalue) {
    emit("OnNickModify", peerEventGroupTexts(groupid, groupname).set("jid", jid).set("newvalue", newvalue));
}
void PeerEventWriter::OnRoleModify(const OptionalText& groupid, const OptionalText& groupname,
                                   const OptionalText& fromid, const OptionalText& fromnick, const OptionalText& toid,
                                   const OptionalText& tonick, const OptionalText& newrole) {
    emit("OnRoleModify", peerEventGroupTexts(groupid, groupname)
                             .set("fromid", fromid)
                             .set("fromnick", fromnick)
                             .set("toid", toid)
                             .set("tonick", tonick)
                             .set("newrole", newrole));
}
void PeerEventWriter::OnMemberExit(const std::shared_ptr<GroupNode>& group,
                                   const std::shared_ptr<GroupMember>& memberNode) {
    emit("OnMemberExit", Json::object().set("group", groupJson(group)).set("memberNode", groupMemberJson(memberNode)));
}
void PeerEventWriter::OnRecvSetModify(const OptionalText& groupid, const OptionalText& groupname,
                                      const OptionalText& jid, const OptionalText& newvalue) {
    emit("OnRecvSetModify", peerEventGroupTexts(groupid, groupname).set("jid", jid).set("newvalue", newvalue));
}
// The string repeats the operation's spelling letter for letter; a reader that waits for this
// event has to match it as written.
void PeerEventWriter::OnGroupDroped(const std::shared_ptr<GroupNode>& group) {
    emit("OnGroupDroped", Json::object().set("group", groupJson(group)));
}

void PeerEventWriter::OnNewDiscussNode(const std::shared_ptr<DiscussNode>& discuss) {
    emit("OnNewDiscussNode", Json::object().set("discuss", discussJson(discuss)));
}
void PeerEventWriter::OnDiscussList(const DiscussNodeList& discusses) {
    emit("OnDiscussList", Json::object().set("discusses", peerEventList(discusses, discussJson)));
}
void PeerEventWriter::OnDiscussDetails(const std::shared_ptr<DiscussNode>& discuss) {
    emit("OnDiscussDetails", Json::object().set("discuss", discussJson(discuss)));
}
// Not to be confused with OnInvited: this one belongs to discussions and carries whole member
// objects, while the group event carries texts.
void PeerEventWriter::OnInvite(const std::shared_ptr<DiscussNode>& discuss,
                               const std::shared_ptr<DiscussMember>& inviter,
                               const std::shared_ptr<DiscussMember>& invitee) {
    emit("OnInvite", Json::object()
                         .set("discuss", discussJson(discuss))
                         .set("inviter", discussMemberJson(inviter))
                         .set("invitee", discussMemberJson(invitee)));
}
void PeerEventWriter::OnTopicModified(const std::shared_ptr<DiscussNode>& discuss) {
    emit("OnTopicModified", Json::object().set("discuss", discussJson(discuss)));
}
void PeerEventWriter::OnRecvFlagModified(const std::shared_ptr<DiscussNode>& discuss) {
    emit("OnRecvFlagModified", Json::object().set("discuss", discussJson(discuss)));
}
// Here the discussion and the member are texts, not objects as in OnInvite, so a reader needs
// earlier events to learn more about them.
void PeerEventWriter::OnQuit(const OptionalText& discussid, const OptionalText& member) {
    emit("OnQuit", Json::object().set("discussid", discussid).set("member", member));
}

// Private, discussion and group messages share one converter and the key "message"; the event name
// tells which kind arrived.
void PeerEventWriter::OnMessageRecved(const std::shared_ptr<ChatMessage>& message) {
    emit("OnMessageRecved", Json::object().set("message", chatMessageJson(message)));
}
void PeerEventWriter::OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& message) {
    emit("OnDiscussMsgRecved", Json::object().set("message", chatMessageJson(message)));
}
void PeerEventWriter::OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& message) {
    emit("OnGroupMsgRecved", Json::object().set("message", chatMessageJson(message)));
}
void PeerEventWriter::OnMailRecved(const OptionalText& sender, const OptionalText& topic, const OptionalText& mailid) {
    emit("OnMailRecved", Json::object().set("sender", sender).set("topic", topic).set("mailid", mailid));
}
void PeerEventWriter::OnOfflinefileRecved(const OptionalText& jid, const OptionalText& fileName) {
    emit("OnOfflinefileRecved", Json::object().set("jid", jid).set("fileName", fileName));
}

void PeerEventWriter::OnHeadPicDownload(const OptionalText& id) {
    emit("OnHeadPicDownload", Json::object().set("id", id));
}
void PeerEventWriter::OnHeadPicDownloadPictype(const OptionalText& id, std::int64_t pictype) {
    emit("OnHeadPicDownloadPictype", Json::object().set("id", id).set("pictype", pictype));
}
// The key is "name" although the parameter is called picture, and OnPicDownload does the same.
// Renaming the parameter leaves the output as it is; changing the key would break readers.
void PeerEventWriter::OnPicUpload(const OptionalText& picture, std::int64_t code) {
    emit("OnPicUpload", Json::object().set("name", picture).set("code", code));
}
void PeerEventWriter::OnPicDownload(const OptionalText& picture, const OptionalText& type, std::int64_t code) {
    emit("OnPicDownload", Json::object().set("name", picture).set("type", type).set("code", code));
}

void PeerEventWriter::OnUnReadMailNum(std::int64_t count) {
    emit("OnUnReadMailNum", Json::object().set("count", count));
}

void PeerEventWriter::OnNoNeedUpdate() { emit("OnNoNeedUpdate"); }
void PeerEventWriter::OnNeedUpdate(const OptionalText& url, bool force) {
    emit("OnNeedUpdate", Json::object().set("url", url).set("force", force));
}

}  // namespace corepeer
