/*
 * Turns a delivered roster into contact leaves and a tree of groups, then keeps the groups' online
 * counters in step with presence. onRosterArrived makes the leaves, placePath hangs them under
 * their groups while child lists gather in a Build, and commit writes those lists to the nodes
 * before the tree is reported. Each leaf lists the groups above it as parents, so presence changes
 * adjust counters without walking the tree. m_onlineJids outlives a delivery and decides whether a
 * contact is already counted.
 */
#include "core/legacy/im_roster.h"

#include <climits>
#include <utility>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/utility/pinyin.h"
#include "xmpp/im/rosteritem.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/xml/tag.h"

namespace {

const std::string kRosterEnterpriseRoot = "Enterprise Address List(Reserve)";
const std::string kRosterFrequentRoot = "Frequent Contact List(Reserve)";

// Leading digits (after an optional sign) as a number, saturating; 0 when none.
std::int64_t rosterLeadingNumber(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, so value never overflows: at 922337203685477580 a next digit
        // 7 still fits and gives INT64_MAX, while 8 saturates.
        if (value > (INT64_MAX - digit) / 10) {
            value = INT64_MAX;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// Empty pieces are dropped, so "A::B:" gives A and B, and an empty text gives no pieces.
std::vector<std::string> rosterSplitPieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return pieces;
}

bool rosterStartsWith(const std::optional<std::string>& text, const std::string& key) {
    return text ? text->compare(0, key.size(), key) == 0 && text->size() >= key.size() : key.empty();
}

bool rosterContains(const std::optional<std::string>& text, const std::string& key) {
    return text ? text->find(key) != std::string::npos : key.empty();
}

void rosterCountOut(const BaseNode& node) {
    for (const auto& parent : node.parents()) {
        const std::int64_t count = parent->online_count() - 1;
        parent->setOnline_count(count < 0 ? 0 : count);
    }
}

void rosterCountIn(const BaseNode& node) {
    for (const auto& parent : node.parents()) parent->setOnline_count(parent->online_count() + 1);
}

}  // namespace

im_roster::im_roster(xmpp::ClientBase* client, std::shared_ptr<void> owner) : owner(std::move(owner)), client(client) {}

im_roster::~im_roster() = default;

void im_roster::onContactAdded(const xmpp::JID&) {}
void im_roster::onContactSubscribed(const xmpp::JID&) {}
void im_roster::onContactRemoved(const xmpp::JID&) {}
void im_roster::onContactUpdated(const xmpp::JID&) {}
void im_roster::onContactUnsubscribed(const xmpp::JID&) {}
void im_roster::onOwnPresence(const xmpp::RosterItem&, const std::string&, xmpp::PresenceShow, const std::string&) {}
bool im_roster::onSubscriptionRequest(const xmpp::JID&, const std::string&) { return true; }
bool im_roster::onUnsubscriptionRequest(const xmpp::JID&, const std::string&) { return true; }
void im_roster::onStrangerPresence(const xmpp::Stanza&) {}
void im_roster::onRosterRequestError(const xmpp::Stanza&) {}
xmpp::RosterSnapshot im_roster::cachedRoster() { return {}; }
void im_roster::storeRoster(const xmpp::RosterSnapshot&) {}

std::string im_roster::rootName(const std::string& key) const { return m_textLookup ? m_textLookup(key) : key; }

std::set<std::string> im_roster::onlineJids() const {
    std_lock_guard<std_mutex> lock(onlineMutex);
    return m_onlineJids;
}

void im_roster::onRosterArrived(const xmpp::Roster& roster) {
    // The path index has to go together with the tree: with old entries left in m_byPath,
    // placePath would hang new leaves under groups that are no longer in m_rootNodes. m_onlineJids
    // stays, for the recount below.
    m_rootNodes.clear();
    m_enterpriseNodes.clear();
    m_extraNodes.clear();
    m_contactNodes.clear();
    m_byPath.clear();
    const std::string ownBare = client ? client->ownJid().bare() : std::string();
    Build build;
    for (const auto& [key, item] : roster) {
        if (item == nullptr) continue;
        const auto state = item->subscription();
        if (state != xmpp::SubscriptionBoth && state != xmpp::SubscriptionTo && state != xmpp::SubscriptionToAsk)
            continue;
        auto attribute = [rosterItem = item](const char* name) { return rosterItem->attribute(name); };
        NodeRef leaf = BaseNode::initLeaf();
        leaf->setTel(attribute("telephone"));
        leaf->setMobi(attribute("mobile"));
        leaf->setTel95040(attribute("voip_numeber"));
        const std::string itemtop = attribute("itemtop");
        leaf->setTop_count(itemtop.empty() ? 0 : rosterLeadingNumber(itemtop));
        const std::string& jid = item->jid();
        leaf->setJid(jid);
        leaf->setUserid(GlobalConfig::shortUserName(jid));
        const auto shown = leaf->showname();
        if (!shown || *shown != item->name()) leaf->setShowname(item->name());
        // Shared by all groups of this item, so a common ancestor counts the contact once: with
        // "A:B" and "A:C" the totals of A, B and C each rise by 1, and parents holds those three.
        std::set<std::string> counted;
        BaseNode::GroupTops tops;
        NodeArray parents;
        for (const auto& entry : item->groups()) {
            tops[entry.name] = std::to_string(entry.order);
            placePath(build, entry.name, counted, leaf, parents);
        }
        leaf->setGroupTops(std::move(tops));
        if (!parents.empty()) leaf->setParents(parents);
        // Has to come before the leaf is moved into a map below, which leaves this pointer empty.
        // Without a client ownBare is empty and no item is taken as the own contact.
        if (!ownBare.empty() && jid == ownBare) (m_toolkit ? m_toolkit : XmppToolkit::instance())->setOwnUserNode(leaf);
        if (counted.count(kRosterEnterpriseRoot))
            m_enterpriseNodes[jid] = std::move(leaf);
        else
            m_contactNodes[jid] = std::move(leaf);
    }
    // The nodes given to OnRoster are shared with this tree, so their children must be written
    // before it is raised.
    commit(build);
    // The new groups start at 0: count the contacts still online into them,
    // each once, so the counters agree with onlineJids.
    {
        std_lock_guard<std_mutex> lock(onlineMutex);
        for (const std::string& jid : m_onlineJids)
            if (const NodeRef node = findUserNode(jid)) rosterCountIn(*node);
    }
    if (imXmppDelegateCenter::instance()->rosterDelegate()) imXmppDelegateCenter::instance()->OnRoster(m_rootNodes);
}

// Starts from the leaf's present parents and appends to them. countedPaths must already hold the
// paths the leaf is counted in; otherwise an existing group on the path raises its total again and
// enters parents twice, and the online counter then moves by 2 for one contact.
void im_roster::addGroupPath(const std::string& groupText, std::set<std::string>& countedPaths, const NodeRef& leaf) {
    if (!leaf) return;
    Build build;
    NodeArray parents = leaf->parents();
    const std::size_t before = parents.size();
    placePath(build, groupText, countedPaths, leaf, parents);
    if (parents.size() != before) leaf->setParents(parents);
    commit(build);
}

// Walks the pieces from the top, with level pointing at the child list of the group reached so
// far. For "A:B$2" it finds or makes "A", then "A::B$2", and adds the leaf to the latter's list. A
// text without pieces puts the leaf at the top level with no parent.
void im_roster::placePath(Build& build, const std::string& groupText, std::set<std::string>& countedPaths,
                          const NodeRef& leaf, NodeArray& parents) {
    NodeArray* level = &m_rootNodes;
    auto childrenOf = [&build](const NodeRef& node) -> NodeArray* {
        auto [it, added] = build.children.try_emplace(node.get());
        // The present children are copied first because commit replaces a node's list whole;
        // starting empty would lose what earlier builds put there.
        if (added) it->second = node->children();  // a node of an earlier build
        return &it->second;
    };
    std::string path;
    for (const std::string& piece : rosterSplitPieces(groupText)) {
        path = path.empty() ? piece : path + "::" + piece;
        // A path names one group of the tree; the index finds it without
        // walking the level (contact leaves have no path).
        const auto found = m_byPath.find(path);
        if (found != m_byPath.end()) {
            const NodeRef& node = found->second;
            if (countedPaths.insert(path).second) {
                node->setTotol_count(node->totol_count() + 1);
                parents.push_back(node);
            }
            level = childrenOf(node);
            continue;
        }
        NodeRef node = BaseNode::init();
        node->setFullpath(path);
        const std::size_t dollar = piece.find('$');
        if (dollar == std::string::npos && piece == kRosterEnterpriseRoot) {
            node->setShowname(rootName("Enterprise Address List"));
            level->insert(level->begin(), node);
        } else if (dollar == std::string::npos && piece == kRosterFrequentRoot) {
            node->setShowname(rootName("Frequent Contact List"));
            if (level->size() >= 2)
                level->insert(level->begin() + 1, node);
            else
                level->push_back(node);
        } else if (dollar == std::string::npos) {
            node->setShowname(piece);
            level->push_back(node);
        } else {
            // "Sales$12" shows as "Sales" with sort number 12. The raw piece stays in the path, so
            // "Sales$1" and "Sales$2" are two groups.
            node->setShowname(piece.substr(0, dollar));
            node->setSort_count(rosterLeadingNumber(piece.substr(dollar + 1)));
            level->push_back(node);
        }
        node->setSubpath(piece);
        node->setTotol_count(1);
        parents.push_back(node);
        countedPaths.insert(path);
        m_byPath.emplace(path, node);
        build.children.try_emplace(node.get());
        // The pointer stays valid while further groups are added, since unordered_map does not
        // move its elements when it rehashes.
        level = &build.children[node.get()];
    }
    level->push_back(leaf);
}

void im_roster::commit(Build& build) {
    // Every group node of the build is reachable from m_byPath.
    for (auto& [path, node] : m_byPath) {
        const auto it = build.children.find(node.get());
        if (it != build.children.end()) node->setChildren(it->second);
    }
}

// The first online presence counts the contact in and the first offline one counts it out. The
// result of insert or erase tells whether anything changed, so going from 1 to 4 leaves the
// counters alone. Presence for an unknown JID is dropped.
void im_roster::onContactPresence(const xmpp::RosterItem& item, const std::string& resource,
                                  xmpp::PresenceShow presence, const std::string& status, const std::string&,
                                  const std::string&, const std::string& signature) {
    const std::string& jid = item.jid();
    const NodeRef node = findUserNode(jid);
    if (!node) return;
    std::int32_t shown = presence;
    if (status == "Appear offline") shown = 255;
    node->setPresence(shown);
    // Replaces the value on the node only; shown stays 5, so the contact still counts as online.
    if (presence == 5 && status == "SmsOnline") node->setPresence(7);
    node->setResource(resource);
    // The 255 test covers contacts whose status says "Appear offline", whatever presence value
    // came with it.
    const bool online = presence != 0 && presence != 6 && shown != 255;
    bool changed = false;
    {
        std_lock_guard<std_mutex> lock(onlineMutex);
        if (online) {
            if (m_onlineJids.insert(jid).second) {
                rosterCountIn(*node);
                changed = true;
            }
        } else if (m_onlineJids.erase(jid) > 0) {
            rosterCountOut(*node);
            changed = true;
        }
    }
    if (!signature.empty())
        node->setSignature(signature);
    else
        node->setSignature(std::nullopt);
    // Raised after the counters and the signature are set, so the delegate is given a finished
    // node. It is raised even when no counter moved; changed then is false.
    raisePresence(node, changed);
}

void im_roster::raisePresence(const NodeRef& node, bool flush) const {
    auto* centre = imXmppDelegateCenter::instance();
    if (centre->rosterDelegate()) centre->OnPresenceChange(node, flush);
}

// Contacts outside the online set keep their presence. The set is emptied after the loop, because
// erasing the current entry inside it would invalidate the iterator in use.
void im_roster::markAllOffline() {
    std_lock_guard<std_mutex> lock(onlineMutex);
    for (const std::string& jid : m_onlineJids) {
        const NodeRef node = findUserNode(jid);
        if (!node) continue;
        rosterCountOut(*node);
        node->setPresence(0);
        raisePresence(node, true);
    }
    m_onlineJids.clear();
}

// The order matters when a JID is in several maps: a leaf from the roster wins over an extra one.
// An unknown JID gives null.
im_roster::NodeRef im_roster::findUserNode(const std::string& jid) const {
    for (const NodeMap* map : {&m_enterpriseNodes, &m_contactNodes, &m_extraNodes}) {
        const auto it = map->find(jid);
        if (it != map->end()) return it->second;
    }
    return nullptr;
}

// The next onRosterArrived clears the extra nodes, so a leaf made here can be found only until
// then.
im_roster::NodeRef im_roster::createUserNode(const std::string& jid) {
    NodeRef node = BaseNode::initLeaf();
    node->setJid(jid);
    m_extraNodes.try_emplace(jid, node);
    return node;
}

// Extra nodes are not searched. An empty key matches every contact, since each user id, even an
// absent one, passes the prefix test.
void im_roster::searchContacts(const std::string& key, NodeArray& enterpriseResults, NodeArray& otherResults,
                               bool matchMobile) const {
    auto matches = [&key, matchMobile](const BaseNode& node) {
        if (matchMobile && rosterStartsWith(node.mobi(), key)) return true;
        if (pinyinArraysContain(key, node.pinyin(), node.pinyinFirst())) return true;
        if (rosterStartsWith(node.userid(), key)) return true;
        // The name may match anywhere and case counts, unlike the prefix tests above: "li" is
        // found in "Oliver".
        return rosterContains(node.showname(), key);
    };
    for (const auto& [jid, node] : m_enterpriseNodes)
        if (matches(*node)) enterpriseResults.push_back(node);
    for (const auto& [jid, node] : m_contactNodes)
        if (matches(*node)) otherResults.push_back(node);
}
