// XmppToolkit: roster intake, the organisation tree and the contacts' presence.
#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "core/bridge/globalconfig.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/bridge/xmpptoolkit_internal.h"
#include "core/model/basenode.h"
#include "xmpp/im/rosteritem.h"
#include "xmpp/stream/client.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

using xmpptoolkit_detail::displayPath;
using xmpptoolkit_detail::valuesOf;

namespace {

// Both keys are compared with a whole path piece, so a root that carries a '$' suffix is treated
// as an ordinary group. The enterprise key also decides whether a contact goes to the organisation
// list or the friend list.
constexpr const char* kEnterpriseRoot = "Enterprise Address List(Reserve)";
constexpr const char* kFrequentRoot = "Frequent Contact List(Reserve)";

// Every ':' separates; empty pieces are dropped.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : path) {
        if (c == ':') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it is cleared before the next piece
            // is gathered.
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// The value of the leading decimal digits; 0 when there are none.
std::int64_t leadingNumber(const std::string& text) {
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Stops before the next step could overflow and keeps the digits read so far. Text such as
        // "12ab" gives 12, while "-5" gives 0 because the sign is no digit.
        if (value > (INT64_MAX - 9) / 10) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The localized names of the reserved roots come from the application's
// string table; without an entry the key itself is shown.
std::string localizedRootName(const std::string& key) { return key; }

}  // namespace

std::string xmpptoolkit_detail::displayPath(const std::string& path) {
    const std::vector<std::string> pieces = splitPath(path);
    std::string shown;
    // Starts at 1 to leave out the root. Without a '$', find gives npos and substr keeps the whole
    // piece.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::string cut = pieces[i].substr(0, pieces[i].find('$'));
        if (!shown.empty()) shown += "/";
        shown += cut;
    }
    // Besides one-piece paths, this returns the input when every later piece starts with '$':
    // "Root::$5" cuts to nothing and shows unchanged.
    return shown.empty() ? path : shown;
}

// ---- roster intake --------------------------------------------------------

void XmppToolkit::handleRoster(const xmpp::Roster& roster, const std::string& version) {
    if (!version.empty()) setRosterVersion(version);
    const auto client = libraryClient();
    // Stays empty without a client, which switches off the own-contact test at the end of the
    // loop.
    const std::string ownBare = client ? client->ownJid().bare() : std::string();
    bool changed = false;
    for (const auto& [key, item] : roster) {
        if (!item) continue;
        NodeRef node = findUserNode(key);
        if (!node) {
            changed = true;
            node = BaseNode::initLeaf();
            std_lock_guard<std_mutex> lock(m_rosterMutex);
            // The lock covers the map entry alone; the node's fields are filled in below, for new
            // and known contacts alike.
            m_rosterMap[key] = node;
        }
        const xmpp::Tag* element = item->element();
        auto attribute = [element](const char* name) {
            // An item without an element reads as empty attributes, so the phone fields are set to
            // empty text and the top count becomes 0.
            return element ? element->attributeValue(name) : std::string();
        };
        node->setJid(item->jid());
        node->setTel(attribute("telephone"));
        node->setMobi(attribute("mobile"));
        node->setTel95040(attribute("voip_numeber"));
        node->setTop_count(leadingNumber(attribute("itemtop")));
        const OptionalText shown = node->showname();
        if (!shown || *shown != item->name()) node->setShowname(item->name());
        const std::int32_t subscription = item->subscription();
        node->setSubscription(subscriptionText(subscription));
        node->setUserid(GlobalConfig::shortUserName(item->jid()));

        std::vector<std::string> names;
        BaseNode::GroupTops tops;
        std::vector<std::string> shownGroups;
        for (const xmpp::RosterGroupEntry& group : item->groups()) {
            names.push_back(group.name);
            // If a group name occurs twice, the later order wins here, while names keeps both.
            tops[group.name] = std::to_string(group.order);
            shownGroups.push_back(displayPath(group.name));
        }
        // An item without groups leaves the shown groups from an earlier roster in place.
        if (!shownGroups.empty()) node->setShowGroups(shownGroups);
        // Only these subscription values let an item replace the groups the tree is built from.
        // For other values the node keeps its former group items, though its shown groups were
        // already updated above.
        if (subscription == 4 || subscription == 5 || subscription == 8) {
            const std::string before = node->groupString();
            node->setGroupItems(names);
            node->setGroupTops(std::move(tops));
            // Comparing the group text before and after spares a rebuild when the server repeats
            // the same groups.
            if (node->groupString() != before) changed = true;
        }
        if (!ownBare.empty() && ownBare == item->jid()) setOwnUserNode(node);
    }
    // New names or phone numbers alone do not get past this point; only a new contact or a changed
    // group text causes a rebuild and a roster notice.
    if (!changed) return;
    scheduleTreeRebuild();
    raiseRoster();
}

void XmppToolkit::restoreCachedRoster(const xmpp::Stanza*) {
    RosterMap cached;
    {
        std_lock_guard<std_mutex> lock(m_rosterMutex);
        // The cache is wanted only while no contact is known. The lock ends with this block, so
        // the bridge callback below runs without m_rosterMutex, and the map may fill up in the
        // meantime.
        if (!m_rosterMap.empty()) return;
        cached = m_rosterMap;
    }
    if (!m_bridge.restoreRosterCache) return;
    std::optional<std::string> version;
    m_bridge.restoreRosterCache(cached, &version);
    std_lock_guard<std_mutex> lock(m_rosterMutex);
    // Entries that arrived meanwhile stay; the cache only fills the gaps.
    for (auto& [jid, node] : cached) {
        if (node) m_rosterMap.emplace(jid, std::move(node));
    }
    if (version && !version->empty()) m_rosterVersion = *version;
}

void XmppToolkit::onContactAdded(const xmpp::JID&) {}
void XmppToolkit::onContactSubscribed(const xmpp::JID&) {}
void XmppToolkit::onContactRemoved(const xmpp::JID& jid) { (void)findUserNode(jid.bare()); }
void XmppToolkit::onContactUpdated(const xmpp::JID&) {}
void XmppToolkit::onContactUnsubscribed(const xmpp::JID&) {}
void XmppToolkit::onOwnPresence(const xmpp::RosterItem&, const std::string&, std::int32_t, const std::string&) {}
bool XmppToolkit::onSubscriptionRequest(const xmpp::JID&, const std::string&) { return true; }
bool XmppToolkit::onUnsubscriptionRequest(const xmpp::JID&, const std::string&) { return true; }
void XmppToolkit::onStrangerPresence(const xmpp::Stanza&) {}
bool XmppToolkit::approve(const void*) { return true; }

// ---- organisation tree ----------------------------------------------------

void XmppToolkit::scheduleTreeRebuild() {
    // The queued tasks hold only weak references, so they do not keep the toolkit alive and do
    // nothing once it is gone. The order is rebuild, notice, then cache writing on the other
    // queue.
    std::weak_ptr<XmppToolkit> weak = weak_from_this();
    post(m_bridge.postToInvokeQueue, [weak] {
        const auto self = weak.lock();
        if (!self) return;
        self->buildOrganisationTree();
        self->raiseRoster();
        self->post(self->m_bridge.postToDefaultQueue, [weak] {
            const auto toolkit = weak.lock();
            if (!toolkit || !toolkit->m_bridge.writeRosterCache) return;
            // The snapshot is taken when this task runs, not when it was queued, so it includes
            // contacts that arrived in between.
            toolkit->m_bridge.writeRosterCache(toolkit->rosterMapSnapshot(), toolkit->rosterVersion());
        });
    });
}

// Detaches every contact from the previous tree. The rebuild needs this first because addGroupPath
// appends to the parents a node already has, so old groups would otherwise stay among them.
void XmppToolkit::clearOrganisationTree() {
    for (const auto& [jid, node] : rosterMapSnapshot()) {
        if (!node) continue;
        node->setParents({});
        // A leaf's child list goes back to the leaf alone, a group's to empty.
        node->setLeaf(node->isLeaf());
    }
}

// Holds m_treeMutex for the whole rebuild. Contacts are placed one by one while the children of
// each group gather in m_buildChildren; one flush at the end writes them to the group nodes, and
// the flat lists are then published.
void XmppToolkit::buildOrganisationTree() {
    std_lock_guard<std_mutex> lock(m_treeMutex);
    clearOrganisationTree();
    const RosterMap contacts = rosterMapSnapshot();
    m_rootGroups.clear();
    m_groupNodes.clear();
    m_orgContacts.clear();
    m_friendContacts.clear();
    m_ungroupedContacts.clear();
    m_building = true;
    for (const auto& [key, node] : contacts) {
        if (!node) continue;
        const std::string jid = node->jid().value_or(key);
        const std::vector<std::string> groups = node->groupItems();
        if (groups.empty()) {
            m_ungroupedContacts[jid] = node;
            continue;
        }
        // Shared by all paths of one contact, so a common ancestor counts it once. With "A::B" and
        // "A::C", the totals of A, B and C each rise by 1, not A's by 2.
        std::set<std::string> counted;
        for (const std::string& path : groups) addGroupPath(node, path, counted);
        // The set holds every accumulated path, including the bare root. A contact with at least
        // one path under the enterprise root goes to the organisation contacts only, even if it
        // has other groups too.
        if (counted.count(kEnterpriseRoot)) {
            m_orgContacts[jid] = node;
        } else {
            m_friendContacts[jid] = node;
        }
    }
    m_building = false;
    flushBuildChildren();
    // Each rebuild publishes new list objects instead of editing the old ones, so a holder of a
    // former list can go on reading it. ContactSearchIndex compares these pointers, so an index
    // over the former lists no longer counts as current.
    m_orgList = std::make_shared<const NodeArray>(valuesOf(m_orgContacts));
    m_friendList = std::make_shared<const NodeArray>(valuesOf(m_friendContacts));
}

// Hands each group its gathered children, then empties the store. The raw pointer keys stay valid
// because m_groupNodes keeps the groups alive.
void XmppToolkit::flushBuildChildren() {
    for (const NodeRef& group : m_groupNodes) {
        const auto it = m_buildChildren.find(group.get());
        if (it != m_buildChildren.end()) group->setChildren(it->second);
    }
    m_buildChildren.clear();
}

// Expects m_treeMutex held (the rebuild holds it). New group nodes are kept
// in m_groupNodes, which owns them while the contacts' parent links are weak.
void XmppToolkit::addGroupPath(const NodeRef& node, const std::string& path, std::set<std::string>& counted) {
    if (!node || path.empty()) return;
    const BaseNode* parent = nullptr;  // null: the top level
    // Begins with the parents found through the contact's earlier paths, so that setParents below
    // extends that list rather than replacing it.
    NodeArray parents = node->parents();
    std::string accumulated;
    for (const std::string& piece : splitPath(path)) {
        // Pieces are always rejoined with "::", so "A:B" and "A::B" lead to the same group.
        accumulated = accumulated.empty() ? piece : accumulated + "::" + piece;
        NodeArray& level = parent ? m_buildChildren[parent] : m_rootGroups;
        NodeRef group;
        for (const NodeRef& entry : level) {
            // Contacts and groups share a level, so the leaves are passed over.
            if (!entry || entry->isLeaf()) continue;
            const OptionalText fullpath = entry->fullpath();
            if (fullpath && *fullpath == accumulated) {
                group = entry;
                break;
            }
        }
        if (group) {
            // Only the contact's first visit to this group raises the total and adds a parent
            // link; a second path through it just walks on.
            if (counted.insert(accumulated).second) {
                group->setTotol_count(group->totol_count() + 1);
                parents.push_back(group);
            }
        } else {
            group = BaseNode::init();
            group->setFullpath(accumulated);
            // "Sales$3" shows as "Sales" with sort count 3. The full path keeps the suffix, so
            // "Sales$3" and "Sales$4" are separate groups. The group is appended; the sort count
            // does not affect its place here.
            const std::size_t dollar = piece.find('$');
            if (dollar != std::string::npos) {
                group->setShowname(piece.substr(0, dollar));
                group->setSort_count(leadingNumber(piece.substr(dollar + 1)));
                level.push_back(group);
            } else if (piece == kEnterpriseRoot) {
                group->setShowname(localizedRootName("Enterprise Address List"));
                level.insert(level.begin(), group);
            } else if (piece == kFrequentRoot) {
                group->setShowname(localizedRootName("Frequent Contact List"));
                // Puts the group at index 1, behind whatever stands first: a level of E, X becomes
                // E, F, X. With fewer than two entries, appending gives the right place without
                // stepping past the end.
                if (level.size() >= 2) {
                    level.insert(level.begin() + 1, group);
                } else {
                    level.push_back(group);
                }
            } else {
                group->setShowname(piece);
                level.push_back(group);
            }
            group->setTotol_count(1);
            group->setSubpath(piece);
            parents.push_back(group);
            // Marks the new group as counted, as its total already starts at 1 for this contact.
            counted.insert(accumulated);
            m_groupNodes.push_back(group);
        }
        parent = group.get();
    }
    // The contact itself hangs under the deepest group only. A path made of nothing but ':' has no
    // pieces, so the contact lands at the top level.
    if (parent) {
        m_buildChildren[parent].push_back(node);
    } else {
        m_rootGroups.push_back(node);
    }
    node->setParents(parents);
    // During a rebuild the flush must wait: later contacts look for existing subgroups in
    // m_buildChildren, and emptying it here would make them create those groups again.
    if (!m_building) flushBuildChildren();
}

// ---- contact presence -----------------------------------------------------

void XmppToolkit::handleRosterPresence(const xmpp::RosterItem& item, const std::string& resource, std::int32_t presence,
                                       const std::string& status, const std::string&, const std::string&) {
    const std::string jid = item.jid();
    const NodeRef node = findUserNode(jid);
    if (!node) return;
    // The value stored on the node can differ from the reported presence: presence 5 with status
    // "SmsOnline" is stored as 7, and "Appear offline" gives 255 whatever the presence.
    std::int32_t value = presence;
    if (status == "Appear offline") {
        value = 255;
    } else if (presence == 5 && status == "SmsOnline") {
        value = 7;
    }
    node->setPresence(value);
    node->setResource(resource);
    const xmpp::Tag* element = item.element();
    const xmpp::Tag* signature = element ? element->childWithAttribute("x", "xmlns", "jabber:x:signature") : nullptr;
    if (signature && !signature->text().empty()) {
        node->setSignature(signature->text());
    } else {
        // A presence without a signature, or with an empty one, erases the former signature.
        node->setSignature(std::nullopt);
    }
    std::weak_ptr<XmppToolkit> weak = weak_from_this();
    post(m_bridge.postToInvokeQueue, [weak, presence, value, jid, node] {
        const auto self = weak.lock();
        if (!self) return;
        std_lock_guard<std_mutex> lock(self->m_onlineMutex);
        // Tests the reported presence for 6 and 0 but the derived value for 255, so a contact that
        // appears offline is counted as offline even if its presence says otherwise. m_onlineMutex
        // stays held through the notice below.
        if (presence != 6 && presence != 0 && value != 255) {
            self->markOnline(jid, value);
        } else {
            self->markOffline(jid, value);
        }
        self->raisePresenceChange(node);
    });
}

// Expects m_onlineMutex held, as does markOffline. The group counts rise only when the contact is
// new to m_onlineMap, so going from one online state to another changes the presence but not the
// counts.
void XmppToolkit::markOnline(const std::string& jid, std::int32_t value) {
    const NodeRef node = findUserNode(jid);
    if (!node) return;
    if (m_onlineMap.emplace(jid, node).second) {
        for (const NodeRef& group : node->parents()) {
            if (group) group->setOnline_count(group->online_count() + 1);
        }
    }
    node->setPresence(value);
}

void XmppToolkit::markOffline(const std::string& jid, std::int32_t value) {
    const NodeRef node = findUserNode(jid);
    if (!node) return;
    if (m_onlineMap.erase(jid) > 0) {
        for (const NodeRef& group : node->parents()) {
            // A rebuild may have given the contact other parents since its count was added, so the
            // floor at 0 keeps a group from going negative.
            if (group) group->setOnline_count(std::max<std::int64_t>(group->online_count() - 1, 0));
        }
    }
    node->setPresence(value);
}

void XmppToolkit::requestPresence(const std::vector<std::string>& jids) {
    // Sends nothing for an empty list or without a client.
    if (jids.empty() || !hasClient()) return;
    xmpp::Tag iq("iq");
    iq.setAttribute("type", "get");
    iq.setAttribute("from", ownFullJid());
    iq.setAttribute("to", xmpp::SERVICE_DOMAIN);
    iq.setAttribute("id", newStanzaId());
    std::string users;
    for (const std::string& jid : jids) {
        // All contacts go into one request as a comma-separated text: two that strip to "a" and
        // "b" give "a,b".
        if (!users.empty()) users += ",";
        users += GlobalConfig::stripServiceDomain(jid);
    }
    // The child tags are attached by passing their parent to the constructor and are not deleted
    // here, so this relies on the parent tag owning them.
    auto* query = new xmpp::Tag(&iq, "query", "xmlns", "netvela:get:presence");
    new xmpp::Tag(query, "users", users);
    sendTagNow(&iq);
}
