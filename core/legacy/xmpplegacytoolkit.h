#pragma once
// The earlier group and discussion protocol beside the toolkit it works on:
// requests, the service's results read into the toolkit's group and
// discussion caches, and the earlier group creation with its own store.
//
// Nothing in the running client calls it. It reaches the toolkit's caches
// through their guarded operations only, and keeps groupTempStore, the
// earlier group creation's own store (not the creation under way of the
// live handler: neither touches the other). Requests do nothing without a
// client; results are taken from whoever hands them in. Events go out only
// while the centre has a delegate of the family. Each call runs on the
// caller's thread, as the toolkit's own calls do; the toolkit outlives it.
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/xmpptoolkit.h"
#include "core/utility/std_mutex.h"
#include "platform/value.h"

class GroupMember;
class GroupNode;

namespace xmpp {
class Stanza;
class Tag;
}  // namespace xmpp

class XmppLegacyToolkit {
public:
    using NodeRef = XmppToolkit::NodeRef;
    using NodeArray = XmppToolkit::NodeArray;
    using GroupArray = XmppToolkit::GroupArray;
    using GroupMap = XmppToolkit::GroupMap;
    using DiscussArray = XmppToolkit::DiscussArray;
    using DiscussMap = XmppToolkit::DiscussMap;

    explicit XmppLegacyToolkit(XmppToolkit& toolkit);
    XmppLegacyToolkit(const XmppLegacyToolkit&) = delete;
    XmppLegacyToolkit& operator=(const XmppLegacyToolkit&) = delete;

    XmppToolkit& toolkit() const { return m_toolkit; }

    // Discussion requests (the list is written at once, the others queued).
    void requestDiscussList();
    void requestDiscussDetail(const std::string& discussId);
    void requestDiscussQuit(const std::string& discussId);
    void requestDiscussRecvflag(const std::string& discussId, const std::string& recvflag);
    void requestDiscussTopic(const std::string& discussId, const std::string& topic);
    // With `first` the discussion is new: a node for it is entered under its
    // id only (not in the list) before the request is queued.
    void requestDiscussInvite(const std::string& discussId, const std::vector<std::string>& users, bool first);
    // Appends the cached discussions (by id) whose topic holds the key; a
    // null result list changes nothing.
    void searchDiscussions(const std::string& key, DiscussArray* results) const;

    // Discussion results: true when a handler of the namespace took a result.
    bool onDiscussIq(const xmpp::Stanza* stanza);
    bool onDiscussIqReply(const xmpp::Stanza* stanza, int context);
    bool handleDiscussList(const xmpp::Stanza& stanza);
    bool handleDiscussDetail(const xmpp::Stanza& stanza);
    bool handleDiscussInvite(const xmpp::Stanza& stanza);
    bool handleDiscussQuit(const xmpp::Stanza& stanza);
    bool handleDiscussRecvflag(const xmpp::Stanza& stanza);
    bool handleDiscussTopic(const xmpp::Stanza& stanza);

    // Group requests.
    void requestGroupList();
    void requestGroupConfiguration(const std::string& groupId);
    void configureGroup(const std::string& groupId, const std::string& operate, const std::string& nick,
                        const std::string& name, const std::string& publicValue, const std::string& authValue);
    void dropGroup(const std::string& groupId);
    // Leaving is optimistic: the group is dropped from the cache and
    // OnMemberExit (member null) raised without waiting for the answer.
    void exitGroup(const std::string& groupId);
    // The request form (answer false) asks the service to act on the
    // target; the answer form answers the target's request.
    void sendItemRequest(const std::string& groupId, const std::string& action, const std::string& senderJid,
                         const std::string& senderNick, const std::string& targetJid, const std::string& targetNick,
                         const std::string& subscription, const std::string& groupName, const std::string& remark,
                         bool answer);

    // Group membership: the cache and the requests that change it.
    // Finds the group, or caches a new one (nick: the own showname).
    std::shared_ptr<GroupNode> addGroup(const std::string& groupId, const std::string& groupName,
                                        const std::string& role);
    void inviteMember(const std::string& groupId, const NodeRef& contact);
    // Accepting caches the group with the role "member" and returns it.
    std::shared_ptr<GroupNode> answerInvitation(const std::string& groupId, const std::string& groupName,
                                                const std::string& inviterJid, const std::string& inviterNick,
                                                bool accept);
    void removeMember(const std::string& groupId, const std::shared_ptr<GroupMember>& member);
    void renameGroup(const std::string& groupId, const std::string& name);
    void setGroupPublic(const std::string& groupId, const std::string& publicValue);
    void setMemberNick(const std::string& groupId, const std::shared_ptr<GroupMember>& member, const std::string& nick);
    void setMemberRole(const std::string& groupId, const std::shared_ptr<GroupMember>& member, const std::string& role);
    // Only "OPT_RECV_AND_SHOW", "OPT_RECV_NO_SHOW" and "OPT_NO_RECV_NO_SHOW".
    void setMemberRecvOption(const std::string& groupId, const std::shared_ptr<GroupMember>& member,
                             const std::string& option);
    void submitMemberSetting(const std::string& groupId, const std::string& operate, const std::string& displayName,
                             const std::string& memberJid, const std::string& memberRole, const std::string& nick,
                             const std::string& role, const std::string& recvOption);
    std::shared_ptr<GroupMember> findGroupMember(const std::string& groupId, const std::string& jid) const;
    // Finds the member, or adds one (role "member" when empty); null when
    // the group is not cached.
    std::shared_ptr<GroupMember> setGroupMember(const std::string& groupId, const std::string& jid,
                                                const std::string& nick, const std::string& role);
    std::shared_ptr<GroupMember> addGroupMember(const std::string& groupId, const std::string& jid,
                                                const std::string& nick);
    void searchGroups(const std::string& key, GroupArray* results, bool digitsOnly) const;
    void operateGroup(const std::string& groupId, const std::string& operate, const std::string& displayName);
    void sendPlainItemRequest(const std::string& groupId, const std::string& action, const std::string& ownJid,
                              const std::string& ownName, const std::string& targetJid, const std::string& targetNick,
                              const std::string& subscription, const std::string& groupName);

    // Group creation. groupTempStore holds "group_createTemps", the pending
    // records in the order of their unique requests, and
    // "group_createItems", the records filed under their new group ids;
    // a record is a dictionary of "group_tempCreateName" (text) and
    // "group_tempCreateNodes" (array of nodes). The unique answer takes the
    // first pending record (answers come in the order of the requests) and
    // files it under the new id; a record leaves after its invitations or
    // on an error answer, so every creation is paired with its own record.
    void createGroup(const NodeArray& members, const std::string& groupName);
    // The pending record of the name (its nodes replaced by non-empty
    // `nodes`), else a new one appended; `found` tells which.
    platform::Dictionary creationRecord(const std::optional<std::string>& name, const NodeArray* nodes,
                                        bool* found = nullptr);
    void requestUniqueGroupId(const std::string& groupName);
    void configureCreatedGroup(const std::string& groupId, const std::string& groupName);
    void inviteCreatedMembers(const std::string& groupId, const std::string& groupName);
    platform::Dictionary groupTempSnapshot() const;
    // The steps the service's answers take on the store: the unique answer
    // files the first pending record under the new id (its name; empty
    // when none was pending), an error answer to a unique request drops the
    // first pending record, and a record filed under an id is dropped.
    std::string fileFirstCreation(const std::string& groupId);
    void dropFirstCreation();
    void dropCreation(const std::string& groupId);

    // Group results.
    bool onGroupIq(const xmpp::Stanza* stanza);
    bool onGroupIqReply(const xmpp::Stanza* stanza, int context);
    bool handleGroupListResult(const xmpp::Stanza& stanza);
    bool handleGroupConfiguration(const xmpp::Stanza& stanza);
    bool handleGroupDetailsResult(const xmpp::Stanza& stanza);
    void applyGroupExtension(const xmpp::Tag* extension, const std::shared_ptr<GroupNode>& group);
    bool handleGroupInvite(const xmpp::Stanza& stanza);
    bool handleGroupRemove(const xmpp::Stanza& stanza);

private:
    XmppToolkit& m_toolkit;

    // The earlier group creation's store, made with both containers (a leaf
    // mutex: nothing else is called while it is held).
    mutable std_mutex groupTempMutex;
    platform::Dictionary groupTempStore{{"group_createTemps", platform::Value(platform::Array())},
                                        {"group_createItems", platform::Value(platform::Dictionary())}};
};
