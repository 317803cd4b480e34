// CacheDirectory: the application, discussion and group caches.
#include <algorithm>
#include <utility>

#include "core/bridge/cachedirectory.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"

// ---- application caches ---------------------------------------------------

CacheDirectory::AppArray CacheDirectory::appList() const {
    // The return value is copied before the guard unlocks. The caller gets its own array, but the
    // nodes in it are shared with the cache, and this mutex doesn't protect their contents.
    std_lock_guard<std_mutex> lock(m_appMutex);
    return m_appList;
}

CacheDirectory::AppArray CacheDirectory::velaAppList() const {
    std_lock_guard<std_mutex> lock(m_appMutex);
    return m_velaAppList;
}

CacheDirectory::AppMap CacheDirectory::appsById() const {
    std_lock_guard<std_mutex> lock(m_appMutex);
    return m_appsById;
}

CacheDirectory::UrlMap CacheDirectory::appUrls() const {
    std_lock_guard<std_mutex> lock(m_appMutex);
    return m_appUrls;
}

std::shared_ptr<SAASAppNode> CacheDirectory::findApp(const std::string& appId) const {
    std_lock_guard<std_mutex> lock(m_appMutex);
    const auto it = m_appsById.find(appId);
    // Uses find() rather than operator[], so asking for an unknown id gives null and adds no
    // entry.
    return it == m_appsById.end() ? nullptr : it->second;
}

std::optional<std::string> CacheDirectory::appUrl(const std::string& type) const {
    std_lock_guard<std_mutex> lock(m_appMutex);
    const auto it = m_appUrls.find(type);
    // An empty optional means the type was never set; a type stored with an empty URL still
    // returns a value.
    return it == m_appUrls.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void CacheDirectory::setAppLists(AppArray apps, AppArray velaApps, AppMap byId) {
    // One lock covers all three members, so no reader sees a new list beside an old one halfway
    // through. Two getter calls in a row may still fall on either side of a replacement. The URL
    // map is left as it is.
    std_lock_guard<std_mutex> lock(m_appMutex);
    m_appList = std::move(apps);
    m_velaAppList = std::move(velaApps);
    m_appsById = std::move(byId);
}

void CacheDirectory::setAppUrl(const std::string& type, const std::string& url) {
    std_lock_guard<std_mutex> lock(m_appMutex);
    m_appUrls[type] = url;
}

// ---- discussion cache -----------------------------------------------------

CacheDirectory::DiscussArray CacheDirectory::discussions() const {
    std_lock_guard<std_mutex> lock(m_discussMutex);
    return m_discussions;
}

CacheDirectory::DiscussMap CacheDirectory::discussionsById() const {
    std_lock_guard<std_mutex> lock(m_discussMutex);
    return m_discussionsById;
}

std::shared_ptr<const CacheDirectory::DiscussArray> CacheDirectory::discussionsInIdOrder() const {
    std_lock_guard<std_mutex> lock(m_discussMutex);
    // Built on the first request after a change, in the map's iteration order, then shared by
    // later callers without copying. Every method that changes m_discussionsById must reset this
    // pointer, or readers would go on getting the old array.
    if (!m_discussionsInIdOrder) {
        DiscussArray values;
        values.reserve(m_discussionsById.size());
        for (const auto& [id, node] : m_discussionsById) values.push_back(node);
        m_discussionsInIdOrder = std::make_shared<const DiscussArray>(std::move(values));
    }
    return m_discussionsInIdOrder;
}

std::shared_ptr<DiscussNode> CacheDirectory::findDiscussion(const std::string& id) const {
    std_lock_guard<std_mutex> lock(m_discussMutex);
    const auto it = m_discussionsById.find(id);
    return it == m_discussionsById.end() ? nullptr : it->second;
}

// The list and the map are stored as given, with no check that they hold the same nodes.
void CacheDirectory::setDiscussions(DiscussArray list, DiscussMap byId) {
    std_lock_guard<std_mutex> lock(m_discussMutex);
    m_discussions = std::move(list);
    m_discussionsById = std::move(byId);
    // This drops only the cache's reference: a caller still holding the earlier array keeps it
    // unchanged.
    m_discussionsInIdOrder.reset();
}

void CacheDirectory::addDiscussion(const std::shared_ptr<DiscussNode>& node) {
    if (!node) return;
    // The id is read before locking, so the node's own code doesn't run under the cache mutex.
    const OptionalText id = node->discussid();
    std_lock_guard<std_mutex> lock(m_discussMutex);
    m_discussions.push_back(node);
    // A node without an id is only in the list, out of reach of findDiscussion() and the
    // id-ordered array. An id already present has its map entry overwritten.
    if (id) m_discussionsById[*id] = node;
    m_discussionsInIdOrder.reset();
}

// Files the node by id only: unlike addDiscussion(), it leaves m_discussions alone and ignores a
// node without an id.
void CacheDirectory::enterDiscussion(const std::shared_ptr<DiscussNode>& node) {
    if (!node) return;
    const OptionalText id = node->discussid();
    if (!id) return;
    // Declared before the guard so that it is destroyed after the unlock. If it holds the last
    // reference to the old node, that node's destructor runs outside the mutex.
    std::shared_ptr<DiscussNode> replaced;
    std_lock_guard<std_mutex> lock(m_discussMutex);
    // For a new id, operator[] first creates a null entry, so the exchange yields null.
    replaced = std::exchange(m_discussionsById[*id], node);
    m_discussionsInIdOrder.reset();
}

bool CacheDirectory::removeDiscussion(const std::string& id) {
    std_lock_guard<std_mutex> lock(m_discussMutex);
    const auto it = m_discussionsById.find(id);
    if (it == m_discussionsById.end()) return false;
    // Copied because erasing the map entry destroys the pointer stored there, and the list is then
    // searched for this same node. The match is by pointer, not by id.
    const std::shared_ptr<DiscussNode> node = it->second;
    m_discussionsById.erase(it);
    m_discussions.erase(std::remove(m_discussions.begin(), m_discussions.end(), node), m_discussions.end());
    m_discussionsInIdOrder.reset();
    return true;
}

// ---- group cache ----------------------------------------------------------

CacheDirectory::GroupArray CacheDirectory::groups() const {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    return m_groups;
}

CacheDirectory::GroupMap CacheDirectory::groupsById() const {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    return m_groupsById;
}

std::shared_ptr<const CacheDirectory::GroupArray> CacheDirectory::groupsInIdOrder() const {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    // Same scheme as discussionsInIdOrder(): built on demand, and reset by each method that
    // changes m_groupsById.
    if (!m_groupsInIdOrder) {
        GroupArray values;
        values.reserve(m_groupsById.size());
        for (const auto& [id, node] : m_groupsById) values.push_back(node);
        m_groupsInIdOrder = std::make_shared<const GroupArray>(std::move(values));
    }
    return m_groupsInIdOrder;
}

std::shared_ptr<GroupNode> CacheDirectory::findGroup(const std::string& id) const {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    const auto it = m_groupsById.find(id);
    return it == m_groupsById.end() ? nullptr : it->second;
}

void CacheDirectory::setGroups(GroupArray list, GroupMap byId) {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    m_groups = std::move(list);
    m_groupsById = std::move(byId);
    m_groupsInIdOrder.reset();
}

void CacheDirectory::addGroup(const std::shared_ptr<GroupNode>& node) {
    if (!node) return;
    const OptionalText id = node->groupid();
    std_lock_guard<std_mutex> lock(m_groupMutex);
    m_groups.push_back(node);
    // Overwrites an existing entry for the id, whereas addGroupIfAbsent() keeps the first node.
    if (id) m_groupsById[*id] = node;
    m_groupsInIdOrder.reset();
}

std::shared_ptr<GroupNode> CacheDirectory::addGroupIfAbsent(const std::shared_ptr<GroupNode>& node) {
    if (!node) return nullptr;
    // A node without an id is filed under the empty key here, while addGroup() keeps such a node
    // out of the map.
    const std::string id = node->groupid().value_or(std::string());
    std_lock_guard<std_mutex> lock(m_groupMutex);
    // emplace() leaves an existing entry untouched, and the test and the insertion share one lock.
    // If two threads bring different nodes for one id, both get back the node that went in first,
    // so callers should go on with the returned pointer, not their own.
    auto [it, added] = m_groupsById.emplace(id, node);
    if (added) {
        m_groups.push_back(node);
        m_groupsInIdOrder.reset();
    }
    return it->second;
}

bool CacheDirectory::removeGroup(const std::string& id) {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    const auto it = m_groupsById.find(id);
    if (it == m_groupsById.end()) return false;
    // Keeps the node at hand for the pointer comparison after its map entry is gone.
    const std::shared_ptr<GroupNode> node = it->second;
    m_groupsById.erase(it);
    m_groups.erase(std::remove(m_groups.begin(), m_groups.end(), node), m_groups.end());
    m_groupsInIdOrder.reset();
    return true;
}

std::string CacheDirectory::pendingGroupName() const {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    return m_pendingGroupName;
}

void CacheDirectory::setPendingGroupName(std::string name) {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    m_pendingGroupName = std::move(name);
}

std::optional<CacheDirectory::NodeArray> CacheDirectory::pendingGroupMembers() const {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    // An empty optional means no creation is pending; an empty array means one is pending without
    // members.
    return m_pendingGroupMembers;
}

void CacheDirectory::setPendingGroupMembers(std::optional<NodeArray> members) {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    // Sets or clears the pending mark without the test that beginGroupCreation() makes.
    m_pendingGroupMembers = std::move(members);
}

bool CacheDirectory::beginGroupCreation(std::string name, NodeArray invitees) {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    // The members optional doubles as the busy mark; the name plays no part. After
    // beginGroupCreation("A", {}) returns true, a call with "B" returns false and the name stays
    // "A", until the members are taken or cleared.
    if (m_pendingGroupMembers) return false;
    m_pendingGroupName = std::move(name);
    m_pendingGroupMembers = std::move(invitees);
    return true;
}

std::optional<CacheDirectory::NodeArray> CacheDirectory::takePendingGroupMembers() {
    std::optional<NodeArray> taken;
    std_lock_guard<std_mutex> lock(m_groupMutex);
    // Swapping with an empty optional both fetches the members and ends the pending state in one
    // locked step, so of two competing callers only one receives them. The pending name stays.
    taken.swap(m_pendingGroupMembers);
    return taken;
}

// Discards the taken members; calling it with nothing pending changes nothing.
void CacheDirectory::endGroupCreation() { takePendingGroupMembers(); }
