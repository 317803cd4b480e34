// RosterTree: construction, snapshots, lookups and search, the connection end, events.
#include "core/bridge/rostertree.h"

#include <algorithm>
#include <utility>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmpptoolkit_internal.h"
#include "core/bridge/xmpptoolkit_search.h"
#include "core/model/basenode.h"

using xmpptoolkit_detail::valuesOf;

// ---- construction and what comes from outside -----------------------------

RosterTree::RosterTree(Environment environment) : m_env(std::move(environment)) {}

RosterTree::~RosterTree() = default;

// The caller's shared_ptr keeps the client alive while it is used, even if the owner replaces it
// meanwhile.
std::shared_ptr<xmpp::Client> RosterTree::libraryClient() const { return m_env.client ? m_env.client() : nullptr; }

void RosterTree::setOwnUserNode(NodeRef node) const {
    if (m_env.setOwnUserNode) m_env.setOwnUserNode(std::move(node));
}

void RosterTree::post(const std::function<void(std::function<void()>)>& poster, std::function<void()> task) {
    if (poster) {
        poster(std::move(task));
    } else {
        // Without a queue the task runs inside the caller, so callers must not hold a mutex the
        // task takes.
        task();
    }
}

RosterTree::NodeRef RosterTree::userNodeSlot() const {
    std_lock_guard<std_mutex> lock(m_rosterMutex);
    return m_userNodeSlot;
}

void RosterTree::setUserNodeSlot(NodeRef node) {
    std_lock_guard<std_mutex> lock(m_rosterMutex);
    m_userNodeSlot = std::move(node);
}

// ---- snapshots ------------------------------------------------------------

RosterTree::NodeArray RosterTree::rootGroups() const {
    std_lock_guard<std_mutex> lock(m_treeMutex);
    return m_rootGroups;
}

RosterTree::NodeArray RosterTree::onlineContacts() const {
    std_lock_guard<std_mutex> lock(m_onlineMutex);
    return valuesOf(m_onlineMap);
}

RosterTree::NodeArray RosterTree::orgContacts() const {
    std_lock_guard<std_mutex> lock(m_treeMutex);
    // Dereferenced without a check because the pointer is never null: it starts at an empty list,
    // and a rebuild swaps in another list.
    return *m_orgList;
}

RosterTree::NodeArray RosterTree::friendContacts() const {
    std_lock_guard<std_mutex> lock(m_treeMutex);
    return *m_friendList;
}

RosterTree::NodeArray RosterTree::ungroupedContacts() const {
    std_lock_guard<std_mutex> lock(m_treeMutex);
    return valuesOf(m_ungroupedContacts);
}

RosterTree::NodeArray RosterTree::groupNodes() const {
    std_lock_guard<std_mutex> lock(m_treeMutex);
    return m_groupNodes;
}

RosterMap RosterTree::rosterMapSnapshot() const {
    std_lock_guard<std_mutex> lock(m_rosterMutex);
    return m_rosterMap;
}

std::string RosterTree::rosterVersion() const {
    std_lock_guard<std_mutex> lock(m_rosterMutex);
    return m_rosterVersion;
}

void RosterTree::setRosterVersion(std::string version) {
    std_lock_guard<std_mutex> lock(m_rosterMutex);
    m_rosterVersion = std::move(version);
}

// ---- nodes and search -----------------------------------------------------

RosterTree::NodeRef RosterTree::findUserNode(const std::string& jid) const {
    if (jid.empty()) return nullptr;
    std_lock_guard<std_mutex> lock(m_rosterMutex);
    const auto it = m_rosterMap.find(jid);
    return it == m_rosterMap.end() ? nullptr : it->second;
}

// Does not look for an existing node: one already stored under this JID is replaced in both maps,
// while holders of the old one keep it. The new contact counts as ungrouped until a rebuild places
// it by its group paths.
RosterTree::NodeRef RosterTree::createUserNode(const std::string& jid) {
    if (jid.empty()) return nullptr;
    NodeRef node = BaseNode::initLeaf();
    node->setJid(jid);
    {
        // The two locks are taken one after the other, each for a single write, so a reader may
        // briefly find the node in the roster map but not yet among the ungrouped contacts.
        std_lock_guard<std_mutex> lock(m_rosterMutex);
        m_rosterMap[jid] = node;
    }
    {
        std_lock_guard<std_mutex> lock(m_treeMutex);
        m_ungroupedContacts[jid] = node;
    }
    return node;
}

void RosterTree::searchContacts(const std::string& key, NodeArray& orgResults, NodeArray& friendResults,
                                bool digitsOnly) const {
    // An empty key leaves both result lists as the caller passed them.
    if (key.empty()) return;
    // Read before the index reads any node (see BaseNode::searchGeneration).
    const std::uint64_t generation = BaseNode::searchGeneration();
    // Only the pointers are copied under the tree lock. The lists are const and a rebuild swaps in
    // new ones, so they can be read afterwards without it.
    std::shared_ptr<const NodeArray> org, friends;
    {
        std_lock_guard<std_mutex> lock(m_treeMutex);
        org = m_orgList;
        friends = m_friendList;
    }
    std::shared_ptr<const ContactSearchIndex> index;
    {
        // Held while the index is made, so simultaneous searches wait for one index instead of
        // each making their own. The former index is passed to the new one and stays alive until
        // the assignment replaces it.
        std_lock_guard<std_mutex> lock(m_searchMutex);
        if (!m_searchIndex || !m_searchIndex->isCurrent(org, friends, generation))
            m_searchIndex = std::make_shared<const ContactSearchIndex>(org, friends, generation, m_searchIndex.get());
        index = m_searchIndex;
    }
    // Runs unlocked on the local reference, which keeps the index alive if a rebuild drops the
    // member meanwhile.
    index->search(key, digitsOnly, orgResults, friendResults);
}

bool RosterTree::matchesContact(const std::string& key, const NodeRef& node, bool digitsOnly) {
    // The empty key is turned away here because matches expects a non-empty one; a null node
    // matches nothing.
    return !key.empty() && matches(key, node, digitsOnly);
}

// The key is non-empty. The three tests are independent, so the cheap
// prefix tests go before the name and pinyin test (all in the node, under
// one lock).
bool RosterTree::matches(const OptionalText& key, const NodeRef& node, bool digitsOnly) {
    return node && node->matchesSearchKey(key, digitsOnly);
}

// Reverses subscriptionValue but loses the pending request: 4 and 5 both give "to". Values outside
// 4 to 8 read as "none".
std::string RosterTree::subscriptionText(std::int64_t value) {
    switch (value) {
    case 4:
    case 5: return "to";
    case 6:
    case 7: return "from";
    case 8: return "both";
    default: return "none";
    }
}

// A pending request (`ask`) adds 1 to the base value, so "to" gives 4 or 5 and "from" 6 or 7. It
// has no effect on "both", and an unknown text gives 0, the same as "none" without a request.
std::int32_t RosterTree::subscriptionValue(const std::string& text, bool ask) {
    if (text == "from") return ask ? 7 : 6;
    if (text == "to") return ask ? 5 : 4;
    if (text == "none") return ask ? 1 : 0;
    if (text == "both") return 8;
    return 0;
}

// ---- connection end -------------------------------------------------------

void RosterTree::markAllOffline() {
    // Held to the end, also while streamEnded runs, so that callback must not call onlineContacts
    // or anything else that takes this mutex.
    std_lock_guard<std_mutex> lock(m_onlineMutex);
    // Presence steps of the connection that ended, still queued, are void.
    m_onlineEpoch.fetch_add(1);
    // What else ends with the stream (the owner's wait for the own card).
    if (m_env.streamEnded) m_env.streamEnded();
    // Returns only after the epoch has moved, so the end of a stream counts even when nobody was
    // online.
    if (m_onlineMap.empty()) return;
    // The loop walks a copy because it erases from the member map; erasing the current entry of
    // the map being walked would invalidate the iterator.
    const NodeMap online = m_onlineMap;
    for (const auto& [jid, node] : online) {
        if (node) {
            for (const NodeRef& group : node->parents()) {
                // Takes back the 1 this contact added to each parent group: parents at 3 and 1
                // drop to 2 and 0. A count already at 0 stays there.
                if (group) group->setOnline_count(std::max<std::int64_t>(group->online_count() - 1, 0));
            }
            // Set before the event is raised, so the node handed to the centre already shows the
            // contact offline.
            node->setPresence(0);
            raisePresenceChange(node);
        }
        // Outside the null check, so entries without a node are removed too and the map ends up
        // empty.
        m_onlineMap.erase(jid);
    }
}

// ---- events ---------------------------------------------------------------

void RosterTree::raisePresenceChange(const NodeRef& node) const {
    imXmppDelegateCenter* centre = imXmppDelegateCenter::instance();
    // Without a roster delegate that responds to this event, the change is not reported; the node
    // keeps its new presence either way.
    if (centre->rosterDelegate() && centre->respondsTo(RVEvent::OnPresenceChange)) centre->OnPresenceChange(node, true);
}

void RosterTree::raiseRoster() const {
    imXmppDelegateCenter* centre = imXmppDelegateCenter::instance();
    if (centre->rosterDelegate() && centre->respondsTo(RVEvent::OnRosterNew) && centre->respondsTo(RVEvent::OnRoster)) {
        // rootGroups takes m_treeMutex, so this must not be called with that mutex held. The copy
        // is made only once the delegate checks have passed.
        centre->OnRoster(rootGroups());
    }
}
