#pragma once
// The toolkit's application, discussion and group caches with their
// look-ups, and the group creation under way: what the private-query,
// discussion and group handlers fill and the searches and windows read.
// XmppToolkit owns one and forwards to it the look-ups other rooms reach
// through the toolkit; the handlers reach it as XmppToolkit::directory().
//
// Sharing: each family sits behind its own mutex (m_appMutex, m_discussMutex,
// m_groupMutex, the last also guarding the creation under way); all three are
// leaves, and readers get copies (snapshots) of the shared model objects.
// Any thread may call; each call runs on its caller's thread.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/utility/std_mutex.h"

class BaseNode;
class DiscussNode;
class GroupNode;
class SAASAppNode;

class CacheDirectory {
public:
    using NodeArray = std::vector<std::shared_ptr<BaseNode>>;
    using GroupArray = std::vector<std::shared_ptr<GroupNode>>;
    using GroupMap = std::map<std::string, std::shared_ptr<GroupNode>>;
    using DiscussArray = std::vector<std::shared_ptr<DiscussNode>>;
    using DiscussMap = std::map<std::string, std::shared_ptr<DiscussNode>>;
    using AppArray = std::vector<std::shared_ptr<SAASAppNode>>;
    using AppMap = std::map<std::string, std::shared_ptr<SAASAppNode>>;
    using UrlMap = std::map<std::string, std::string>;

    CacheDirectory() = default;
    CacheDirectory(const CacheDirectory&) = delete;
    CacheDirectory& operator=(const CacheDirectory&) = delete;

    // Application caches (private-query handler).
    AppArray appList() const;
    AppArray velaAppList() const;
    AppMap appsById() const;
    UrlMap appUrls() const;
    std::shared_ptr<SAASAppNode> findApp(const std::string& appId) const;
    std::optional<std::string> appUrl(const std::string& type) const;
    // Replaces the three list collections in one step.
    void setAppLists(AppArray appList, AppArray velaAppList, AppMap appsById);
    void setAppUrl(const std::string& type, const std::string& url);

    // Discussion cache (discussion handler).
    DiscussArray discussions() const;
    DiscussMap discussionsById() const;
    // The values of discussionsById in id order, shared until the cache
    // changes (a search walks it without copying the map).
    std::shared_ptr<const DiscussArray> discussionsInIdOrder() const;
    std::shared_ptr<DiscussNode> findDiscussion(const std::string& id) const;
    // Replaces list and map in one step.
    void setDiscussions(DiscussArray list, DiscussMap byId);
    // Appends to the list and enters under the node's discussid (replacing).
    void addDiscussion(const std::shared_ptr<DiscussNode>& node);
    // Enters under the node's discussid only (replacing); the list is left.
    void enterDiscussion(const std::shared_ptr<DiscussNode>& node);
    // True when a discussion of that id was cached (and is now gone).
    bool removeDiscussion(const std::string& id);

    // Group cache and the creation under way (group handler).
    GroupArray groups() const;
    GroupMap groupsById() const;
    // The values of groupsById in id order, shared until the cache changes.
    std::shared_ptr<const GroupArray> groupsInIdOrder() const;
    std::shared_ptr<GroupNode> findGroup(const std::string& id) const;
    void setGroups(GroupArray list, GroupMap byId);
    void addGroup(const std::shared_ptr<GroupNode>& node);
    // Enters the node under its groupid unless a group is cached there: the
    // group cached under that id afterwards (find or add in one step).
    std::shared_ptr<GroupNode> addGroupIfAbsent(const std::shared_ptr<GroupNode>& node);
    // True when a group of that id was cached (and is now gone).
    bool removeGroup(const std::string& id);
    // The creation under way: the invitees are set (possibly empty) from its
    // start until it ends; the name stays until the next creation.
    std::string pendingGroupName() const;
    void setPendingGroupName(std::string name);
    std::optional<NodeArray> pendingGroupMembers() const;
    void setPendingGroupMembers(std::optional<NodeArray> members);
    // Starts a creation unless one is under way (false then, nothing changed).
    bool beginGroupCreation(std::string name, NodeArray invitees);
    // Ends the creation under way and hands back its invitees (none when
    // no creation was under way).
    std::optional<NodeArray> takePendingGroupMembers();
    // Gives up the creation under way (its answers will not come: the
    // client is released).
    void endGroupCreation();

private:
    mutable std_mutex m_appMutex;
    AppArray m_appList;
    AppArray m_velaAppList;
    UrlMap m_appUrls;
    AppMap m_appsById;
    mutable std_mutex m_discussMutex;
    DiscussArray m_discussions;
    DiscussMap m_discussionsById;
    mutable std::shared_ptr<const DiscussArray> m_discussionsInIdOrder;  // made on demand, dropped on change
    mutable std_mutex m_groupMutex;                                      // also the pending creation
    GroupArray m_groups;
    GroupMap m_groupsById;
    mutable std::shared_ptr<const GroupArray> m_groupsInIdOrder;  // made on demand, dropped on change
    std::string m_pendingGroupName;
    std::optional<NodeArray> m_pendingGroupMembers;
};
