#pragma once
// The group-service handler, made once per process: the requests of the
// group service's private namespace, the group cache (kept by the toolkit)
// and the service's answers and pushes.
//
// Requests (any thread) are queued on the proxy's stanza list; none
// registers for its answer: answers are told apart by their action and
// operate attributes. Every group address lies in the group service
// domain: a group is "id@" that domain, a member inside it
// "id@domain/nick::user".
//
// Answers and pushes (the proxy queue) are read only when they come from
// the group service: an address of the group service domain, or the bare
// service domain. Anything else of the namespace is accepted and ignored.
//
// The application holds copies of the group list: after the list answer,
// and after every group the cache gains or loses otherwise (an accepted
// invitation, a creation, leaving, a removal or a dissolution), it is
// handed a fresh copy (OnGroupList), raised after the event that tells of
// the change.
//
// A creation runs in three steps: a unique id is asked for, the new group
// is configured with its name, then the invitations go out. While one is
// under way further creations are refused. It ends with the configuration
// answer, with an error answer of either step, when its first request
// cannot leave, and when the client is released (the toolkit's
// endGroupCreation).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xmpp/stream/iqhandler.h"

class BaseNode;
class GroupMember;
class GroupNode;
class XmppClient;
class XmppToolkit;

namespace xmpp {
class Tag;
}

class im_groupiq : public xmpp::IqHandler {
public:
    static constexpr const char* kNamespace = "netvela:im:group";
    using NodeArray = std::vector<std::shared_ptr<BaseNode>>;
    using GroupArray = std::vector<std::shared_ptr<GroupNode>>;

    // Works on the given toolkit; null: the process's toolkit at each use.
    explicit im_groupiq(std::shared_ptr<XmppToolkit> toolkit = nullptr);
    ~im_groupiq() override;
    im_groupiq(const im_groupiq&) = delete;
    im_groupiq& operator=(const im_groupiq&) = delete;

    // ---- request writers: each sends at most one iq and tells whether the
    // stream was up when it was queued (false: no client, nothing built) ----
    bool requestGroupList();
    bool requestGroupConfig(const std::string& groupId);
    bool requestUniqueId();
    bool submitGroupConfig(const std::string& groupId, const std::string& operate, const std::string& senderNick,
                           const std::string& name, const std::string& publicValue, const std::string& authValue);
    bool submitMemberSetting(const std::string& groupId, const std::string& operate, const std::string& senderNick,
                             const std::string& memberJid, const std::string& memberRole, const std::string& newNick,
                             const std::string& newRole, const std::string& newRecvSet);
    bool sendMemberAction(const std::string& groupId, const std::string& action, const std::string& actorJid,
                          const std::string& actorNick, const std::string& targetJid, const std::string& targetNick,
                          const std::string& subscription, const std::string& groupName, const std::string& remark,
                          bool asResult);

    // ---- operations (the application's commands) ----
    // An empty invitee list still starts a creation.
    void createGroup(const NodeArray& invitees, const std::string& groupName);
    void modifyGroup(const std::string& groupId, const std::string& publicValue, const std::string& name);
    void dropGroup(const std::string& groupId);
    void inviteMember(const std::string& groupId, const std::shared_ptr<BaseNode>& contact);
    void removeMember(const std::string& groupId, const std::shared_ptr<GroupMember>& member);
    // Up to three requests: the role, the nick, the receive setting (each
    // only when given).
    void modifyMember(const std::string& groupId, const std::shared_ptr<GroupMember>& member,
                      const std::string& newRole, const std::string& newNick, const std::string& newRecvSet);
    // Leaves a cached group: only once the request has been queued on a
    // live stream is the group dropped and OnMemberExit (member null) raised.
    void exitGroup(const std::string& groupId);
    // Answers an invitation; on accepting, the group is cached with the
    // role "member" and returned.
    std::shared_ptr<GroupNode> answerInvitation(const std::string& groupId, const std::string& groupName,
                                                const std::string& inviterJid, const std::string& inviterNick,
                                                bool accept);

    // ---- the creation under way (kept by the toolkit) ----
    std::shared_ptr<XmppClient> currentClient() const;
    std::string pendingGroupName() const;
    void setPendingGroupName(std::string name);
    std::optional<NodeArray> pendingInvitees() const;
    void setPendingInvitees(std::optional<NodeArray> invitees);

    // ---- the cache ----
    std::shared_ptr<GroupNode> findGroup(const std::string& groupId) const;
    void removeGroup(const std::string& groupId);
    // Finds or creates: a cached group is renamed (when the name differs)
    // and given the role; a new one also gets the own display name as nick
    // and is appended.
    std::shared_ptr<GroupNode> cacheGroup(const std::string& groupId, const std::string& groupName,
                                          const std::string& role);
    // Adds a member with the role "member" to the cached group (replacing
    // one of the same JID); null when the group is not cached.
    std::shared_ptr<GroupMember> addMember(const std::string& groupId, const std::string& jid, const std::string& nick);
    // Stores the item's member (jid, nick, role) unless it is a pending
    // invitation (subscription "subscribe").
    static void addMemberFromItem(const xmpp::Tag& item, GroupNode& group);
    // The item's member, or null for a pending invitation.
    static std::shared_ptr<GroupMember> memberFromItem(const xmpp::Tag& item);
    // Appends the cached groups whose name or its pinyin forms hold the key.
    void searchGroups(const std::string& key, GroupArray& results, bool digitsOnly) const;
    GroupArray groupList() const;
    std::map<std::string, std::shared_ptr<GroupNode>> groupsById() const;
    // Hands the application a copy of the toolkit's groups as they are now
    // (OnGroupList, while a group delegate is set). Copies are taken and
    // handed on in one step, so the application gets them in the order the
    // cache changed.
    static void raiseGroupList(const XmppToolkit& toolkit);

    // ---- answers and pushes (the proxy queue) ----
    bool onIq(xmpp::Stanza* stanza) override;
    bool onIqReply(xmpp::Stanza* stanza, int context) override;
    bool onGroupReply(const xmpp::Stanza& stanza);

    // Whether a stanza's sender is the group service.
    static bool fromGroupService(const xmpp::Stanza& stanza);
    // The group id of an address: the text before its first "@" (all of it
    // without one).
    static std::string groupIdOf(const std::string& address);

private:
    void onGroupList(const xmpp::Tag& query);
    static void parseGroupItem(const xmpp::Tag& group, const std::string& groupId, GroupArray& list,
                               std::map<std::string, std::shared_ptr<GroupNode>>& byId);
    void onGroupDetails(const xmpp::Stanza& stanza, const xmpp::Tag& query);
    void onGroupChanged(const std::string& operate, const xmpp::Stanza& stanza, const xmpp::Tag& query);
    void onSubscriptionItems(const std::string& action, const xmpp::Stanza& stanza, const xmpp::Tag& query);

    // The toolkit given at construction, else the process's toolkit of the moment.
    std::shared_ptr<XmppToolkit> toolkit() const;
    // The own user node's jid and showname (empty without one).
    std::string ownJid() const;
    std::string ownNick() const;
    // Builds the iq for the current client (its bare JID and a new id) and
    // queues it while that client is still current.
    template <class Build>
    bool sendFromCurrentClient(Build build);

    const std::shared_ptr<XmppToolkit> m_toolkit;
};
