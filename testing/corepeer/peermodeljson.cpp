/*
 * Turns the core's shared model objects into Json values by reading their getters, with one
 * function for each kind of object. Nested objects go through the function for their own kind: a
 * message embeds its file object, a group or discussion its members, and a directory node its
 * subtree by recursion. Nothing is kept between calls; the one piece of working state is the list
 * of ancestors that nodeJson creates for a single walk. Plain fields use the getters' own
 * spellings as keys, such as totol_count and MessageType, so whoever reads the output must match
 * them exactly.
 */
#include "testing/corepeer/peermodeljson.h"

#include <algorithm>
#include <vector>

#include "core/model/basenode.h"
#include "core/model/chatmessage.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/filemessageobject.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"

namespace corepeer {

namespace {

// Writes one node and, when asked, recurses into its children. `path` holds the group nodes from
// the root down to this node's parent, shared by reference through the whole walk, so each call
// must leave it as it found it. The early returns all come before the push and need no pop.
Json peerNodeJson(const std::shared_ptr<BaseNode>& node, bool withChildren, std::vector<const BaseNode*>& path) {
    if (!node) return Json();
    Json out = Json::object();
    out.set("jid", node->jid())
        .set("showname", node->showname())
        .set("nodeTitle", node->nodeTitle())
        .set("isLeaf", node->isLeaf())
        .set("presence", node->presence())
        .set("signature", node->signature())
        .set("online_count", node->online_count())
        .set("totol_count", node->totol_count())
        .set("top_count", node->top_count())
        .set("sort_count", node->sort_count())
        .set("subscription", node->subscription())
        .set("uid", node->uid())
        .set("userid", node->userid())
        .set("mobi", node->mobi())
        .set("tel", node->tel())
        .set("tel95040", node->tel95040())
        .set("fax", node->fax())
        .set("title", node->title())
        .set("resource", node->resource())
        .set("fullpath", node->fullpath())
        .set("subpath", node->subpath())
        .set("showGroups", Json::strings(node->showGroups()))
        .set("groupItems", Json::strings(node->groupItems()));
    // A leaf ends here without children_count, so the presence of that key tells a group node from
    // a leaf even when the subtree was not asked for.
    if (node->isLeaf()) return out;
    const auto children = node->children();
    // Counts the children as the node holds them, including null entries and those the loop below
    // leaves out, so it can be larger than the length of "children".
    out.set("children_count", children.size());
    if (!withChildren) return out;
    // The node goes on the path before its children are looked at, so that a node listed as its
    // own child is caught too.
    path.push_back(node.get());
    Json list = Json::array();
    for (const auto& child : children) {
        // Only ancestors are compared, not every node seen: with A holding B and B holding A, B
        // comes out with children_count 1 and an empty "children", while a node shared by two
        // sibling groups is written in full under both.
        if (!child || std::find(path.begin(), path.end(), child.get()) != path.end()) continue;
        list.push(peerNodeJson(child, true, path));
    }
    // Taken off once its subtree is done; if it stayed, a later sibling's subtree containing this
    // node would wrongly lose it.
    path.pop_back();
    out.set("children", std::move(list));
    return out;
}

}  // namespace

// Starts each walk with an empty path, which keeps the cycle bookkeeping out of the public
// signature.
Json nodeJson(const std::shared_ptr<BaseNode>& node, bool withChildren) {
    std::vector<const BaseNode*> path;
    return peerNodeJson(node, withChildren, path);
}

Json fileObjectJson(const std::shared_ptr<FileMessageObject>& file) {
    if (!file) return Json();
    return Json::object()
        .set("type", file->type())
        .set("filename", file->filename())
        .set("fileSize", file->fileSize())
        .set("fileServer", file->fileServer())
        .set("fileid", file->fileid())
        .set("filePacksize", file->filePacksize())
        .set("address", file->address())
        .set("fileVer", file->fileVer())
        .set("urllink", file->urllink())
        .set("urlport", file->urlport());
}

// The fileObject key is present on every message and is null when the message carries no file.
Json chatMessageJson(const std::shared_ptr<ChatMessage>& message) {
    if (!message) return Json();
    return Json::object()
        .set("guid", message->guid())
        .set("fromgid", message->fromgid())
        .set("fromgidfull", message->fromgidfull())
        .set("fromnick", message->fromnick())
        .set("resource", message->resource())
        .set("picserver", message->picserver())
        .set("systime", message->systime())
        .set("isOffline", message->isOffline())
        .set("face", message->face())
        .set("style", message->style())
        .set("decoration", message->decoration())
        .set("color", message->color())
        .set("size", message->size())
        .set("messagebody", message->messagebody())
        .set("picgids", Json::strings(message->picgids()))
        .set("discussid", message->discussid())
        .set("groupid", message->groupid())
        .set("version", message->version())
        .set("MessageType", message->MessageType())
        .set("fileObject", fileObjectJson(message->fileObject()));
}

Json groupMemberJson(const std::shared_ptr<GroupMember>& member) {
    if (!member) return Json();
    return Json::object()
        .set("jid", member->jid())
        .set("nick", member->nick())
        .set("role", member->role())
        .set("recvPolicy", member->recvPolicy())
        .set("groupPublic", member->groupPublic())
        .set("subscription", member->subscription());
}

Json groupJson(const std::shared_ptr<GroupNode>& group) {
    if (!group) return Json();
    Json members = Json::array();
    // A null member becomes a null entry here, unlike a null child of a node, which is skipped.
    // The map's key is not written; the jid shown is the member's own.
    for (const auto& [jid, member] : group->memberlist()) members.push(groupMemberJson(member));
    return Json::object()
        .set("groupid", group->groupid())
        .set("groupname", group->groupname())
        .set("maxMemberNumber", group->maxMemberNumber())
        .set("joinedMemberNumber", group->joinedMemberNumber())
        .set("jointime", group->jointime())
        .set("role", group->role())
        .set("nick", group->nick())
        .set("recvPolicy", group->recvPolicy())
        .set("groupPublic", group->groupPublic())
        .set("version", group->version())
        .set("members", std::move(members));
}

Json discussMemberJson(const std::shared_ptr<DiscussMember>& member) {
    if (!member) return Json();
    return Json::object().set("jid", member->jid()).set("nick", member->nick());
}

// As with groups, joinedMemberNumber is the node's own figure and is not derived from the list, so
// a test can compare it with the length of "members".
Json discussJson(const std::shared_ptr<DiscussNode>& discuss) {
    if (!discuss) return Json();
    Json members = Json::array();
    for (const auto& [jid, member] : discuss->memberlist()) members.push(discussMemberJson(member));
    return Json::object()
        .set("discussid", discuss->discussid())
        .set("discusstopic", discuss->discusstopic())
        .set("joinedMemberNumber", discuss->joinedMemberNumber())
        .set("jointime", discuss->jointime())
        .set("lastmsgtime", discuss->lastmsgtime())
        .set("recvPolicy", discuss->recvPolicy())
        .set("version", discuss->version())
        .set("members", std::move(members));
}

Json appJson(const std::shared_ptr<SAASAppNode>& app) {
    if (!app) return Json();
    return Json::object()
        .set("appid", app->appid())
        .set("name", app->name())
        .set("domain", app->domain())
        .set("desc", app->desc())
        .set("top", app->top())
        .set("sort", app->sort())
        .set("appUacflag", app->appUacflag())
        .set("appurl", app->appurl())
        .set("appShowType", app->appShowType())
        .set("appWindowWidth", app->appWindowWidth())
        .set("appWindowHeight", app->appWindowHeight())
        .set("sessUacflag", app->sessUacflag())
        .set("sessurl", app->sessurl())
        .set("sessShowType", app->sessShowType())
        .set("sessWindowWidth", app->sessWindowWidth())
        .set("sessWindowHeight", app->sessWindowHeight());
}

}  // namespace corepeer
