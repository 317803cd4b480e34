// RosterTree: the organisation tree, its rebuild and the online counts it carries.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/bridge/rostertree.h"
#include "core/bridge/xmpptoolkit_internal.h"
#include "core/bridge/xmpptoolkit_search.h"
#include "core/model/basenode.h"
#include "core/utility/kxutility.h"

namespace xmpptoolkit_detail {

std::int64_t leadingNumber(std::string_view text) {
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (value > (INT64_MAX - 9) / 10) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string displayPath(const std::string& path) {
    std::string shown;
    bool root = true;
    splitString(path, "::", [&](std::string_view piece) {
        if (root) {
            root = false;
            return;
        }
        if (!shown.empty()) shown += '/';
        shown += piece.substr(0, piece.find('$'));
    });
    return shown.empty() ? path : shown;
}

OrganisationTreeBuilder::OrganisationTreeBuilder(RootName rootName) : m_rootName(std::move(rootName)) {}

OrganisationTreeBuilder::~OrganisationTreeBuilder() = default;

void OrganisationTreeBuilder::place(const std::string& jid, const NodeRef& node) {
    if (!node) return;
    const std::vector<std::string> paths = node->groupItems();
    if (paths.empty()) {
        m_parents.emplace_back(node, std::vector<Group*>());
        m_ungrouped[jid] = node;
        return;
    }
    // The groups met on this contact's paths, each once, in order: its
    // parents, and what has been counted for it.
    std::vector<Group*> counted;
    for (const std::string& path : paths) addGroupPath(node, path, counted);
    const bool enterprise = std::any_of(counted.begin(), counted.end(),
                                        [](const Group* group) { return group->fullpath == kEnterpriseRoot; });
    (enterprise ? m_org : m_friends).push_back(node);
    m_parents.emplace_back(node, std::move(counted));
}

void OrganisationTreeBuilder::addGroupPath(const NodeRef& node, std::string_view path, std::vector<Group*>& counted) {
    if (path.empty()) return;
    Level* level = &m_roots;
    std::string& accumulated = m_accumulated;
    accumulated.clear();
    // The pieces as views into the path: a rebuild splits every path of every contact.
    splitString(path, "::", [&](std::string_view piece) {
        if (!accumulated.empty()) accumulated += "::";
        accumulated += piece;
        Group* group;
        const auto found = level->byPath.find(accumulated);
        if (found != level->byPath.end()) {
            group = found->second;
            if (std::find(counted.begin(), counted.end(), group) == counted.end()) {
                ++group->total;
                counted.push_back(group);
            }
        } else {
            group = makeGroup(*level, piece, accumulated);
            group->total = 1;
            counted.push_back(group);
        }
        level = &group->children;
    });
    level->entries.push_back(node);
}

OrganisationTreeBuilder::Group* OrganisationTreeBuilder::makeGroup(Level& level, std::string_view piece,
                                                                   const std::string& fullpath) {
    Group& group = m_groups.emplace_back();
    group.fullpath = fullpath;
    group.node = BaseNode::init();
    const NodeRef& node = group.node;
    node->setFullpath(fullpath);
    const std::size_t dollar = piece.find('$');
    if (dollar != std::string_view::npos) {
        node->setShowname(std::string(piece.substr(0, dollar)));
        node->setSort_count(leadingNumber(piece.substr(dollar + 1)));
        level.entries.push_back(node);
    } else if (piece == kEnterpriseRoot) {
        node->setShowname(m_rootName("Enterprise Address List"));
        level.entries.insert(level.entries.begin(), node);
    } else if (piece == kFrequentRoot) {
        node->setShowname(m_rootName("Frequent Contact List"));
        if (level.entries.size() >= 2) {
            level.entries.insert(level.entries.begin() + 1, node);
        } else {
            level.entries.push_back(node);
        }
    } else {
        node->setShowname(std::string(piece));
        level.entries.push_back(node);
    }
    node->setSubpath(std::string(piece));
    level.byPath.emplace(fullpath, &group);
    m_groupNodes.push_back(node);
    return &group;
}

void OrganisationTreeBuilder::finish() {
    // The groups are complete before any contact names them as parents.
    for (Group& group : m_groups) {
        group.node->setTotol_count(group.total);
        group.node->setChildren(group.children.entries);
    }
    NodeArray parents;
    for (auto& [node, groups] : m_parents) {
        parents.clear();
        for (const Group* group : groups) parents.push_back(group->node);
        node->setParents(parents);
        // A contact's own child list goes back to the contact alone.
        node->setLeaf(node->isLeaf());
    }
    m_parents.clear();
}

}  // namespace xmpptoolkit_detail

using xmpptoolkit_detail::OrganisationTreeBuilder;

void RosterTree::scheduleTreeRebuild() {
    // The presences that came before are counted before the rebuild, those
    // that come after it in a batch of their own.
    PresenceBatchRef before = closePresenceBatch();
    post(m_env.postToInvokeQueue, [this, before] {
        runPresenceSteps(before);
        buildOrganisationTree();
        raiseRoster();
        post(m_env.postToDefaultQueue, [this] {
            if (!m_env.writeRosterCache) return;
            m_env.writeRosterCache(rosterMapSnapshot(), rosterVersion());
        });
    });
}

void RosterTree::clearOrganisationTree() {
    for (const auto& [jid, node] : rosterMapSnapshot()) {
        if (!node) continue;
        node->setParents({});
        // A leaf's child list goes back to the leaf alone, a group's to empty.
        node->setLeaf(node->isLeaf());
    }
}

void RosterTree::setTextLookup(TextLookup lookup) {
    std_lock_guard<std_mutex> lock(m_textMutex);
    m_textLookup = std::move(lookup);
}

void RosterTree::buildOrganisationTree() {
    TextLookup lookup;
    {
        std_lock_guard<std_mutex> lock(m_textMutex);
        lookup = m_textLookup;
    }
    OrganisationTreeBuilder build([&lookup](const std::string& key) { return lookup ? lookup(key) : key; });
    {
        // One snapshot of the map's entries; nodes added meanwhile are placed
        // by the next rebuild. The key is the contact's bare JID, the node's
        // `jid` (the intake and createUserNode write the same text).
        std::vector<std::pair<std::string, NodeRef>> contacts;
        {
            std_lock_guard<std_mutex> lock(m_rosterMutex);
            contacts.assign(m_rosterMap.begin(), m_rosterMap.end());
        }
        for (const auto& [key, node] : contacts) build.place(key, node);
    }
    build.finish();

    NodeArray roots = std::move(build.roots());
    NodeArray groups = build.groups();
    auto org = std::make_shared<const NodeArray>(std::move(build.orgContacts()));
    auto friends = std::make_shared<const NodeArray>(std::move(build.friendContacts()));
    NodeMap ungrouped = std::move(build.ungrouped());
    {
        std_lock_guard<std_mutex> lock(m_treeMutex);
        m_rootGroups.swap(roots);
        m_groupNodes.swap(groups);
        m_orgList.swap(org);
        m_friendList.swap(friends);
        m_ungroupedContacts.swap(ungrouped);
    }
    // The search index of the former lists holds their nodes: dropped now
    // rather than at the next search.
    std::shared_ptr<const ContactSearchIndex> formerIndex;
    {
        std_lock_guard<std_mutex> lock(m_searchMutex);
        formerIndex.swap(m_searchIndex);
    }
    // The former tree is released here, after the lock.
    m_treeBuilt.store(true);
    countOnlineContacts(build.groups());
}

// The new groups start at 0 while contacts may still be online (a login over
// a live client keeps them): each is counted once into its new parents.
// Counting from zero under the online mutex also takes in any presence step
// that ran against the new groups before this.
void RosterTree::countOnlineContacts(const NodeArray& groups) {
    std_lock_guard<std_mutex> lock(m_onlineMutex);
    for (const NodeRef& group : groups) group->setOnline_count(0);
    for (const auto& [jid, node] : m_onlineMap) {
        if (!node) continue;
        for (const NodeRef& group : node->parents()) {
            if (group) group->setOnline_count(group->online_count() + 1);
        }
    }
}
