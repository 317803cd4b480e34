#include "core/bridge/xmpptoolkit.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/bridge/globalconfig.h"
#include "core/model/groupnode.h"
#include "core/adapters/iiqhandler.h"
#include "core/adapters/imessagesessionhandler.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/adapters/ipresencehandler.h"
#include "core/bridge/kxcoremanager.h"
#include "core/model/saasappnode.h"
#include "core/adapters/signature_se.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "xmpp/stream/client.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/xml/jid.h"
#include "xmpp/im/rosteritem.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/im/vcardmanager.h"

namespace {

std::mutex g_instanceMutex;
std::shared_ptr<XmppToolkit> g_instance;

constexpr const char* kEnterpriseRoot = "Enterprise Address List(Reserve)";
constexpr const char* kFrequentRoot = "Frequent Contact List(Reserve)";

template <class Map>
auto valuesOf(const Map& map) {
    std::vector<typename Map::mapped_type> values;
    values.reserve(map.size());
    for (const auto& entry : map) values.push_back(entry.second);
    return values;
}

// Every ':' separates; empty pieces are dropped.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : path) {
        if (c == ':') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// "Root$1::Sales$3::East" -> "Sales/East": the root dropped, each piece cut
// at its first '$'; a path of one piece (or none) shows as it came.
std::string displayPath(const std::string& path) {
    const std::vector<std::string> pieces = splitPath(path);
    std::string shown;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::string cut = pieces[i].substr(0, pieces[i].find('$'));
        if (!shown.empty()) shown += "/";
        shown += cut;
    }
    return shown.empty() ? path : shown;
}

// The value of the leading decimal digits; 0 when there are none.
std::int64_t leadingNumber(const std::string& text) {
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (value > (INT64_MAX - 9) / 10) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The localized names of the reserved roots come from the application's
// string table; without an entry the key itself is shown.
std::string localizedRootName(const std::string& key) { return key; }

}  // namespace

// ---- construction -------------------------------------------------------

XmppToolkit::XmppToolkit(Passkey, Bridge bridge) : m_bridge(std::move(bridge)) {
    m_presenceValue = 6;
    m_vcardHandler = std::make_unique<IVCardHandler>(this);
    m_rosterListener = std::make_unique<IRosterListener>(this);
    m_iqHandler = std::make_unique<IIqHandler>();
    m_presenceHandler = std::make_unique<IPresenceHandler>();
    m_sessionHandler = std::make_unique<IMessageSessionHandler>();
}

XmppToolkit::~XmppToolkit() {
    releaseVCardManager();
    m_vcardHandler.reset();
    m_rosterListener.reset();
    m_iqHandler.reset();
    m_presenceHandler.reset();
    m_sessionHandler.reset();
}

std::shared_ptr<XmppToolkit> XmppToolkit::instance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance) g_instance = std::make_shared<XmppToolkit>(Passkey{}, defaultBridge());
    return g_instance;
}

void XmppToolkit::destroyInstance() {
    std::shared_ptr<XmppToolkit> old;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        old.swap(g_instance);
    }
}

std::shared_ptr<XmppToolkit> XmppToolkit::init(Bridge bridge) {
    return std::make_shared<XmppToolkit>(Passkey{}, std::move(bridge));
}

XmppToolkit::Bridge XmppToolkit::defaultBridge() {
    auto onQueue = [](KXCoreManager::QueueRef (KXCoreManager::*queue)() const) {
        return [queue](std::function<void()> task) {
            const KXCoreManager::QueueRef target = (KXCoreManager::sharedInstance().get()->*queue)();
            if (target) {
                target->callInDispatchQueue(std::move(task));
            } else {
                task();
            }
        };
    };
    Bridge bridge;
    bridge.client = [] { return std::shared_ptr<xmpp::Client>(XmppProxy::instance()->client()); };
    bridge.sendTag = [](xmpp::Tag* tag) { XmppProxy::instance()->sendTag(tag); };
    bridge.postToProxyQueue = onQueue(&KXCoreManager::proxyQueue);
    bridge.postToInvokeQueue = onQueue(&KXCoreManager::invokeQueue);
    bridge.postToDefaultQueue = onQueue(&KXCoreManager::defualtQueue);
    bridge.userNode = [] { return KXCoreManager::sharedInstance()->m_userNode(); };
    bridge.setUserNode = [](NodeRef node) { KXCoreManager::sharedInstance()->setM_userNode(std::move(node)); };
    bridge.restoreRosterCache = [](RosterMap& map, std::optional<std::string>* version) {
        return KXCoreManager::sharedInstance()->restoreCachedRoster(map, version);
    };
    bridge.writeRosterCache = [](const RosterMap& map, const std::optional<std::string>& version) {
        const auto manager = KXCoreManager::sharedInstance();
        manager->setCanUpdateRoster(true);
        manager->cachedRosterMap(map, version);
    };
    return bridge;
}

void XmppToolkit::post(const std::function<void(std::function<void()>)>& poster, std::function<void()> task) const {
    if (poster) {
        poster(std::move(task));
    } else {
        task();
    }
}

// ---- client and identity --------------------------------------------------

std::shared_ptr<xmpp::Client> XmppToolkit::libraryClient() const {
    return m_bridge.client ? m_bridge.client() : nullptr;
}

int XmppToolkit::connectionState(const std::shared_ptr<xmpp::Client>& client) const {
    return client ? client->connectionState() : xmpp::ConnectionBase::StateDisconnected;
}

std::shared_ptr<XmppClient> XmppToolkit::currentClient() const {
    return std::dynamic_pointer_cast<XmppClient>(libraryClient());
}

bool XmppToolkit::hasClient() const { return libraryClient() != nullptr; }

bool XmppToolkit::isConnectionReady() const {
    const auto client = libraryClient();
    return connectionState(client) == xmpp::ConnectionBase::StateConnected;
}

std::string XmppToolkit::ownFullJid() const {
    const auto client = libraryClient();
    return client ? client->ownJid().full() : std::string();
}

std::string XmppToolkit::ownBareJid() const {
    const auto client = libraryClient();
    return client ? client->ownJid().bare() : std::string();
}

std::string XmppToolkit::ownUserName() const {
    const auto client = libraryClient();
    return client ? client->ownJid().username() : std::string();
}

std::string XmppToolkit::newStanzaId() const {
    const auto client = libraryClient();
    return client ? client->newId() : std::string();
}

XmppToolkit::NodeRef XmppToolkit::ownUserNode() const {
    NodeRef node;
    if (m_bridge.userNode) {
        node = m_bridge.userNode();
    } else {
        std_lock_guard<std_mutex> lock(m_rosterMutex);
        node = m_userNodeSlot;
    }
    if (node) return node;
    const std::string bare = ownBareJid();
    return bare.empty() ? nullptr : findUserNode(bare);
}

void XmppToolkit::setOwnUserNode(NodeRef node) {
    if (m_bridge.setUserNode) {
        m_bridge.setUserNode(std::move(node));
    } else {
        std_lock_guard<std_mutex> lock(m_rosterMutex);
        m_userNodeSlot = std::move(node);
    }
}

std::string XmppToolkit::ownDisplayName() const {
    const auto client = libraryClient();
    if (!client || client->ownJid().bare().empty()) return {};
    if (!client->ownJid().username().empty()) return client->ownJid().username();
    const NodeRef node = ownUserNode();
    return node ? node->showname().value_or(std::string()) : std::string();
}

// ---- sending --------------------------------------------------------------

bool XmppToolkit::sendTag(xmpp::Tag* tag) {
    const auto client = libraryClient();
    const bool connected = tag && connectionState(client) == xmpp::ConnectionBase::StateConnected;
    if (m_bridge.sendTag) {
        m_bridge.sendTag(tag);
    } else {
        delete tag;
    }
    return connected;
}

bool XmppToolkit::sendTagNow(const xmpp::Tag* tag) {
    const auto client = libraryClient();
    const int state = connectionState(client);
    if (tag && (state == xmpp::ConnectionBase::StateConnecting || state == xmpp::ConnectionBase::StateConnected)) {
        client->send(tag->deepCopy());
    }
    return false;
}

// ---- snapshots ------------------------------------------------------------

XmppToolkit::NodeArray XmppToolkit::rootGroups() const {
    std_lock_guard<std_mutex> lock(m_treeMutex);
    return m_rootGroups;
}

XmppToolkit::NodeArray XmppToolkit::onlineContacts() const {
    std_lock_guard<std_mutex> lock(m_onlineMutex);
    return valuesOf(m_onlineMap);
}

XmppToolkit::NodeArray XmppToolkit::orgContacts() const {
    std_lock_guard<std_mutex> lock(m_treeMutex);
    return *m_orgList;
}

XmppToolkit::NodeArray XmppToolkit::friendContacts() const {
    std_lock_guard<std_mutex> lock(m_treeMutex);
    return *m_friendList;
}

XmppToolkit::NodeArray XmppToolkit::ungroupedContacts() const {
    std_lock_guard<std_mutex> lock(m_treeMutex);
    return valuesOf(m_ungroupedContacts);
}

XmppToolkit::NodeArray XmppToolkit::groupNodes() const {
    std_lock_guard<std_mutex> lock(m_treeMutex);
    return m_groupNodes;
}

RosterMap XmppToolkit::rosterMapSnapshot() const {
    std_lock_guard<std_mutex> lock(m_rosterMutex);
    return m_rosterMap;
}

std::string XmppToolkit::rosterVersion() const {
    std_lock_guard<std_mutex> lock(m_rosterMutex);
    return m_rosterVersion;
}

void XmppToolkit::setRosterVersion(std::string version) {
    std_lock_guard<std_mutex> lock(m_rosterMutex);
    m_rosterVersion = std::move(version);
}

// ---- nodes and search -----------------------------------------------------

XmppToolkit::NodeRef XmppToolkit::findUserNode(const std::string& jid) const {
    if (jid.empty()) return nullptr;
    std_lock_guard<std_mutex> lock(m_rosterMutex);
    const auto it = m_rosterMap.find(jid);
    return it == m_rosterMap.end() ? nullptr : it->second;
}

XmppToolkit::NodeRef XmppToolkit::createUserNode(const std::string& jid) {
    if (jid.empty()) return nullptr;
    NodeRef node = BaseNode::initLeaf();
    node->setJid(jid);
    {
        std_lock_guard<std_mutex> lock(m_rosterMutex);
        m_rosterMap[jid] = node;
    }
    {
        std_lock_guard<std_mutex> lock(m_treeMutex);
        m_ungroupedContacts[jid] = node;
    }
    return node;
}

void XmppToolkit::searchContacts(const std::string& key, NodeArray& orgResults, NodeArray& friendResults,
                                 bool digitsOnly) const {
    if (key.empty()) return;
    std::shared_ptr<const NodeArray> org, friends;
    {
        std_lock_guard<std_mutex> lock(m_treeMutex);
        org = m_orgList;
        friends = m_friendList;
    }
    const OptionalText searchKey = key;
    for (const NodeRef& node : *org) {
        if (matches(searchKey, node, digitsOnly)) orgResults.push_back(node);
    }
    for (const NodeRef& node : *friends) {
        if (matches(searchKey, node, digitsOnly)) friendResults.push_back(node);
    }
}

bool XmppToolkit::matchesContact(const std::string& key, const NodeRef& node, bool digitsOnly) {
    return !key.empty() && matches(key, node, digitsOnly);
}

// The key is non-empty. The three tests are independent, so the cheap
// prefix tests go before the name and pinyin test (all in the node, under
// one lock).
bool XmppToolkit::matches(const OptionalText& key, const NodeRef& node, bool digitsOnly) {
    return node && node->matchesSearchKey(key, digitsOnly);
}

std::string XmppToolkit::subscriptionText(std::int64_t value) {
    switch (value) {
    case 4:
    case 5:
        return "to";
    case 6:
    case 7:
        return "from";
    case 8:
        return "both";
    default:
        return "none";
    }
}

std::int32_t XmppToolkit::subscriptionValue(const std::string& text, bool ask) {
    if (text == "from") return ask ? 7 : 6;
    if (text == "to") return ask ? 5 : 4;
    if (text == "none") return ask ? 1 : 0;
    if (text == "both") return 8;
    return 0;
}

// ---- connection end -------------------------------------------------------

void XmppToolkit::markAllOffline() {
    std_lock_guard<std_mutex> lock(m_onlineMutex);
    if (m_onlineMap.empty()) return;
    const NodeMap online = m_onlineMap;
    for (const auto& [jid, node] : online) {
        if (node) {
            for (const NodeRef& group : node->parents()) {
                if (group) group->setOnline_count(std::max<std::int64_t>(group->online_count() - 1, 0));
            }
            node->setPresence(0);
            raisePresenceChange(node);
        }
        m_onlineMap.erase(jid);
    }
}

void XmppToolkit::releaseVCardManager() {
    std::unique_ptr<xmpp::VCardManager> manager;
    std::shared_ptr<xmpp::Client> client;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
        if (!m_vcardManager) return;
        m_ownCardPending = false;
        m_presenceValue = 255;
        m_pendingPhones.reset();
        manager = std::move(m_vcardManager);
        client = std::move(m_vcardClient);
    }
    // The manager goes before the client it is registered with.
    manager.reset();
}

// ---- events ---------------------------------------------------------------

void XmppToolkit::raisePresenceChange(const NodeRef& node) const {
    imXmppDelegateCenter* centre = imXmppDelegateCenter::instance();
    if (centre->rosterDelegate() && centre->respondsTo(RVEvent::OnPresenceChange)) centre->OnPresenceChange(node, true);
}

void XmppToolkit::raiseRoster() const {
    imXmppDelegateCenter* centre = imXmppDelegateCenter::instance();
    if (centre->rosterDelegate() && centre->respondsTo(RVEvent::OnRosterNew) && centre->respondsTo(RVEvent::OnRoster)) {
        centre->OnRoster(rootGroups());
    }
}

// ---- roster intake --------------------------------------------------------

void XmppToolkit::handleRoster(const xmpp::Roster& roster, const std::string& version) {
    if (!version.empty()) setRosterVersion(version);
    const auto client = libraryClient();
    const std::string ownBare = client ? client->ownJid().bare() : std::string();
    bool changed = false;
    for (const auto& [key, item] : roster) {
        if (!item) continue;
        NodeRef node = findUserNode(key);
        if (!node) {
            changed = true;
            node = BaseNode::initLeaf();
            std_lock_guard<std_mutex> lock(m_rosterMutex);
            m_rosterMap[key] = node;
        }
        const xmpp::Tag* element = item->element();
        auto attribute = [element](const char* name) {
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
            tops[group.name] = std::to_string(group.order);
            shownGroups.push_back(displayPath(group.name));
        }
        if (!shownGroups.empty()) node->setShowGroups(shownGroups);
        if (subscription == 4 || subscription == 5 || subscription == 8) {
            const std::string before = node->groupString();
            node->setGroupItems(names);
            node->setGroupTops(std::move(tops));
            if (node->groupString() != before) changed = true;
        }
        if (!ownBare.empty() && ownBare == item->jid()) setOwnUserNode(node);
    }
    if (!changed) return;
    scheduleTreeRebuild();
    raiseRoster();
}

void XmppToolkit::restoreCachedRoster(const xmpp::Stanza*) {
    RosterMap cached;
    {
        std_lock_guard<std_mutex> lock(m_rosterMutex);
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
    std::weak_ptr<XmppToolkit> weak = weak_from_this();
    post(m_bridge.postToInvokeQueue, [weak] {
        const auto self = weak.lock();
        if (!self) return;
        self->buildOrganisationTree();
        self->raiseRoster();
        self->post(self->m_bridge.postToDefaultQueue, [weak] {
            const auto toolkit = weak.lock();
            if (!toolkit || !toolkit->m_bridge.writeRosterCache) return;
            toolkit->m_bridge.writeRosterCache(toolkit->rosterMapSnapshot(), toolkit->rosterVersion());
        });
    });
}

void XmppToolkit::clearOrganisationTree() {
    for (const auto& [jid, node] : rosterMapSnapshot()) {
        if (!node) continue;
        node->setParents({});
        // A leaf's child list goes back to the leaf alone, a group's to empty.
        node->setLeaf(node->isLeaf());
    }
}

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
        std::set<std::string> counted;
        for (const std::string& path : groups) addGroupPath(node, path, counted);
        if (counted.count(kEnterpriseRoot)) {
            m_orgContacts[jid] = node;
        } else {
            m_friendContacts[jid] = node;
        }
    }
    m_building = false;
    flushBuildChildren();
    m_orgList = std::make_shared<const NodeArray>(valuesOf(m_orgContacts));
    m_friendList = std::make_shared<const NodeArray>(valuesOf(m_friendContacts));
}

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
    NodeArray parents = node->parents();
    std::string accumulated;
    for (const std::string& piece : splitPath(path)) {
        accumulated = accumulated.empty() ? piece : accumulated + "::" + piece;
        NodeArray& level = parent ? m_buildChildren[parent] : m_rootGroups;
        NodeRef group;
        for (const NodeRef& entry : level) {
            if (!entry || entry->isLeaf()) continue;
            const OptionalText fullpath = entry->fullpath();
            if (fullpath && *fullpath == accumulated) {
                group = entry;
                break;
            }
        }
        if (group) {
            if (counted.insert(accumulated).second) {
                group->setTotol_count(group->totol_count() + 1);
                parents.push_back(group);
            }
        } else {
            group = BaseNode::init();
            group->setFullpath(accumulated);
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
            counted.insert(accumulated);
            m_groupNodes.push_back(group);
        }
        parent = group.get();
    }
    if (parent) {
        m_buildChildren[parent].push_back(node);
    } else {
        m_rootGroups.push_back(node);
    }
    node->setParents(parents);
    if (!m_building) flushBuildChildren();
}

// ---- contact presence -----------------------------------------------------

void XmppToolkit::handleRosterPresence(const xmpp::RosterItem& item, const std::string& resource,
                                       std::int32_t presence, const std::string& status, const std::string&,
                                       const std::string&) {
    const std::string jid = item.jid();
    const NodeRef node = findUserNode(jid);
    if (!node) return;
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
        node->setSignature(std::nullopt);
    }
    std::weak_ptr<XmppToolkit> weak = weak_from_this();
    post(m_bridge.postToInvokeQueue, [weak, presence, value, jid, node] {
        const auto self = weak.lock();
        if (!self) return;
        std_lock_guard<std_mutex> lock(self->m_onlineMutex);
        if (presence != 6 && presence != 0 && value != 255) {
            self->markOnline(jid, value);
        } else {
            self->markOffline(jid, value);
        }
        self->raisePresenceChange(node);
    });
}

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
            if (group) group->setOnline_count(std::max<std::int64_t>(group->online_count() - 1, 0));
        }
    }
    node->setPresence(value);
}

void XmppToolkit::requestPresence(const std::vector<std::string>& jids) {
    if (jids.empty() || !hasClient()) return;
    xmpp::Tag iq("iq");
    iq.setAttribute("type", "get");
    iq.setAttribute("from", ownFullJid());
    iq.setAttribute("to", xmpp::SERVICE_DOMAIN);
    iq.setAttribute("id", newStanzaId());
    std::string users;
    for (const std::string& jid : jids) {
        if (!users.empty()) users += ",";
        users += GlobalConfig::stripServiceDomain(jid);
    }
    auto* query = new xmpp::Tag(&iq, "query", "xmlns", "netvela:get:presence");
    new xmpp::Tag(query, "users", users);
    sendTagNow(&iq);
}

// ---- own presence, signature and vCards -----------------------------------

void XmppToolkit::createVCardManager(std::shared_ptr<xmpp::Client> client) {
    releaseVCardManager();
    if (!client) return;
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    if (m_vcardManager) return;
    m_ownCardPending = true;
    m_presenceValue = 255;
    m_vcardManager = std::make_unique<xmpp::VCardManager>(client.get());
    m_vcardClient = std::move(client);
}

void XmppToolkit::setPresenceValue(std::int32_t value) {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    m_presenceValue = value;
}

std::int32_t XmppToolkit::presenceValue() const {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    return m_presenceValue;
}

bool XmppToolkit::ownCardPending() const {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    return m_ownCardPending;
}

bool XmppToolkit::hasVCardManager() const {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    return m_vcardManager != nullptr;
}

xmpp::VCard XmppToolkit::ownCard() const {
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    return m_ownCard;
}

void XmppToolkit::fetchVCard(const std::string& jid) {
    if (jid.empty() || !hasClient()) return;
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    if (m_vcardManager) m_vcardManager->requestVCard(jid, m_vcardHandler.get());
}

void XmppToolkit::storeOwnPhones(const std::string& tel, const std::string& mobile, const std::string& fax) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
        setPhones(m_ownCard, tel, mobile, fax);
        if (m_ownCardPending) {
            // The card held now is an earlier login's (or none): storing it
            // would replace this account's card on the server.
            m_pendingPhones = std::array<std::string, 3>{tel, mobile, fax};
            return;
        }
    }
    // Called on the application's thread: the manager and its client belong
    // to the proxy queue, so the store runs there.
    std::weak_ptr<XmppToolkit> weak = weak_from_this();
    post(m_bridge.postToProxyQueue, [weak] {
        if (const auto self = weak.lock()) self->publishOwnCard();
    });
}

void XmppToolkit::setPhones(xmpp::VCard& card, const std::string& tel, const std::string& mobile,
                            const std::string& fax) {
    card.telephones().clear();
    card.appendTelephone(fax, xmpp::VCardWork | xmpp::VCardFax);
    card.appendTelephone(tel, xmpp::VCardWork | xmpp::VCardVoice);
    card.appendTelephone(mobile, xmpp::VCardWork | xmpp::VCardCell);
}

// The manager may be gone (or another one made) by the time this runs: it
// publishes the card as it is then, with whatever manager exists.
void XmppToolkit::publishOwnCard() {
    if (!hasClient()) return;
    std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
    if (m_vcardManager) m_vcardManager->publishVCard(m_ownCard, m_vcardHandler.get());
}

std::string XmppToolkit::presenceText(std::int32_t value) {
    switch (value) {
    case 1:
        return "Online";
    case 3:
        return "Be right back";
    case 4:
        return "Busy";
    case 5:
        return "Away";
    case 6:
        return "Offline";
    case 7:
        return "SmsOnline";
    case 255:
        return "Appear offline";
    default:
        return {};
    }
}

void XmppToolkit::setOwnPresence(std::int32_t value) {
    std::string signature;
    {
        std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
        m_presenceValue = value;
        signature = m_ownCard.desc();
    }
    broadcastPresence(signature, value, presenceText(value));
}

void XmppToolkit::broadcastPresence(const std::string& signature, std::int32_t value, const std::string& status) {
    const auto client = libraryClient();
    if (!client) return;
    client->clearPresenceExtensions();
    client->addPresenceExtension(new signature_se(signature));
    if (value != 0 && value != 6) client->setPresence(static_cast<xmpp::PresenceShow>(value), 0, status);
}

void XmppToolkit::setOwnSignature(const std::string& signature) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
        m_ownCard.setDesc(signature);
    }
    // Called on the application's thread: the client's presence belongs to
    // the proxy queue, so the broadcast runs there with the value of then.
    std::weak_ptr<XmppToolkit> weak = weak_from_this();
    post(m_bridge.postToProxyQueue, [weak, signature] {
        const auto self = weak.lock();
        if (!self) return;
        const std::int32_t value = self->presenceValue();
        self->broadcastPresence(signature, value, presenceText(value));
    });
}

void XmppToolkit::handleVCard(const xmpp::JID& jid, const xmpp::VCard* card) {
    if (!card) return;
    const std::string bare = jid.bare();
    NodeRef node = findUserNode(bare);
    if (node) {
        node->setUid(card->uidAttribute());
        node->setResource(jid.resource());
        const OptionalText shown = node->showname();
        if (!shown || *shown != card->formattedName()) node->setShowname(card->formattedName());
    } else {
        node = createUserNode(bare);
        if (!node) return;
        node->setUid(card->uidAttribute());
        node->setResource(jid.resource());
        node->setShowname(card->formattedName());
        node->setUserid(GlobalConfig::shortUserName(bare));
    }
    const auto client = libraryClient();
    bool publish = false;
    if (client && bare == client->ownJid().bare()) {
        bool announce = false;
        std::int32_t value = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
            m_ownCard = *card;
            if (m_ownCardPending) {
                m_ownCardPending = false;
                announce = true;
                value = m_presenceValue;
            }
            if (m_pendingPhones) {
                const auto [tel, mobile, fax] = *m_pendingPhones;
                setPhones(m_ownCard, tel, mobile, fax);
                m_pendingPhones.reset();
                publish = true;
            }
        }
        if (announce) broadcastPresence(card->desc(), value, presenceText(value));
    }
    node->setSignature(card->desc());
    applyVCard(jid, card);
    // Numbers the user stored while the card was on its way go out now, in
    // the card just received (as a store after its arrival would).
    if (publish) publishOwnCard();
}

void XmppToolkit::applyVCard(const xmpp::JID& jid, const xmpp::VCard* card) {
    const std::string bare = jid.bare();
    const NodeRef node = findUserNode(bare);
    if (!node || !card) return;
    const auto client = libraryClient();
    if (client && bare == client->ownJid().bare()) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_cardMutex);
            m_ownCard.setOrgNameAndUnits("unknow", card->org().units);
        }
        setOwnUserNode(node);
    }
    std::string mobile, tel, fax;
    for (const xmpp::VCardTelephone& phone : card->telephones()) {
        if (phone.cell) mobile = phone.number;
        if (phone.voice) tel = phone.number;
        if (phone.fax) fax = phone.number;
    }
    std::vector<std::string> paths;
    for (const std::string& entry : card->org().paths) paths.push_back(displayPath(entry));
    node->setUid(card->uidAttribute());
    node->setTitle(card->title());
    node->setTel(tel);
    node->setMobi(mobile);
    node->setFax(fax);
    node->setShowGroups(paths);
    imXmppDelegateCenter* centre = imXmppDelegateCenter::instance();
    if (centre->vcardDelegate() && centre->respondsTo(RVEvent::OnVcard)) centre->OnVcard(node);
}

void XmppToolkit::handleVCardError(std::int32_t, const xmpp::JID& jid, std::int32_t error) {
    imXmppDelegateCenter* centre = imXmppDelegateCenter::instance();
    if (centre->vcardDelegate() && centre->respondsTo(RVEvent::OnVcardFailed)) centre->OnVcardFailed(jid.bare(), error);
}

// ---- application caches ---------------------------------------------------

XmppToolkit::AppArray XmppToolkit::appList() const {
    std_lock_guard<std_mutex> lock(m_appMutex);
    return m_appList;
}

XmppToolkit::AppArray XmppToolkit::velaAppList() const {
    std_lock_guard<std_mutex> lock(m_appMutex);
    return m_velaAppList;
}

XmppToolkit::AppMap XmppToolkit::appsById() const {
    std_lock_guard<std_mutex> lock(m_appMutex);
    return m_appsById;
}

XmppToolkit::UrlMap XmppToolkit::appUrls() const {
    std_lock_guard<std_mutex> lock(m_appMutex);
    return m_appUrls;
}

std::shared_ptr<SAASAppNode> XmppToolkit::findApp(const std::string& appId) const {
    std_lock_guard<std_mutex> lock(m_appMutex);
    const auto it = m_appsById.find(appId);
    return it == m_appsById.end() ? nullptr : it->second;
}

std::optional<std::string> XmppToolkit::appUrl(const std::string& type) const {
    std_lock_guard<std_mutex> lock(m_appMutex);
    const auto it = m_appUrls.find(type);
    return it == m_appUrls.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void XmppToolkit::setAppLists(AppArray apps, AppArray velaApps, AppMap byId) {
    std_lock_guard<std_mutex> lock(m_appMutex);
    m_appList = std::move(apps);
    m_velaAppList = std::move(velaApps);
    m_appsById = std::move(byId);
}

void XmppToolkit::setAppUrl(const std::string& type, const std::string& url) {
    std_lock_guard<std_mutex> lock(m_appMutex);
    m_appUrls[type] = url;
}

// ---- discussion cache -----------------------------------------------------

XmppToolkit::DiscussArray XmppToolkit::discussions() const {
    std_lock_guard<std_mutex> lock(m_discussMutex);
    return m_discussions;
}

XmppToolkit::DiscussMap XmppToolkit::discussionsById() const {
    std_lock_guard<std_mutex> lock(m_discussMutex);
    return m_discussionsById;
}

std::shared_ptr<DiscussNode> XmppToolkit::findDiscussion(const std::string& id) const {
    std_lock_guard<std_mutex> lock(m_discussMutex);
    const auto it = m_discussionsById.find(id);
    return it == m_discussionsById.end() ? nullptr : it->second;
}

void XmppToolkit::setDiscussions(DiscussArray list, DiscussMap byId) {
    std_lock_guard<std_mutex> lock(m_discussMutex);
    m_discussions = std::move(list);
    m_discussionsById = std::move(byId);
}

void XmppToolkit::addDiscussion(const std::shared_ptr<DiscussNode>& node) {
    if (!node) return;
    const OptionalText id = node->discussid();
    std_lock_guard<std_mutex> lock(m_discussMutex);
    m_discussions.push_back(node);
    if (id) m_discussionsById[*id] = node;
}

void XmppToolkit::removeDiscussion(const std::string& id) {
    std_lock_guard<std_mutex> lock(m_discussMutex);
    const auto it = m_discussionsById.find(id);
    if (it == m_discussionsById.end()) return;
    const std::shared_ptr<DiscussNode> node = it->second;
    m_discussionsById.erase(it);
    m_discussions.erase(std::remove(m_discussions.begin(), m_discussions.end(), node), m_discussions.end());
}

// ---- group cache ----------------------------------------------------------

XmppToolkit::GroupArray XmppToolkit::groups() const {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    return m_groups;
}

XmppToolkit::GroupMap XmppToolkit::groupsById() const {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    return m_groupsById;
}

std::shared_ptr<GroupNode> XmppToolkit::findGroup(const std::string& id) const {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    const auto it = m_groupsById.find(id);
    return it == m_groupsById.end() ? nullptr : it->second;
}

void XmppToolkit::setGroups(GroupArray list, GroupMap byId) {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    m_groups = std::move(list);
    m_groupsById = std::move(byId);
}

void XmppToolkit::addGroup(const std::shared_ptr<GroupNode>& node) {
    if (!node) return;
    const OptionalText id = node->groupid();
    std_lock_guard<std_mutex> lock(m_groupMutex);
    m_groups.push_back(node);
    if (id) m_groupsById[*id] = node;
}

void XmppToolkit::removeGroup(const std::string& id) {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    const auto it = m_groupsById.find(id);
    if (it == m_groupsById.end()) return;
    const std::shared_ptr<GroupNode> node = it->second;
    m_groupsById.erase(it);
    m_groups.erase(std::remove(m_groups.begin(), m_groups.end(), node), m_groups.end());
}

std::string XmppToolkit::pendingGroupName() const {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    return m_pendingGroupName;
}

void XmppToolkit::setPendingGroupName(std::string name) {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    m_pendingGroupName = std::move(name);
}

std::optional<XmppToolkit::NodeArray> XmppToolkit::pendingGroupMembers() const {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    return m_pendingGroupMembers;
}

void XmppToolkit::setPendingGroupMembers(std::optional<NodeArray> members) {
    std_lock_guard<std_mutex> lock(m_groupMutex);
    m_pendingGroupMembers = std::move(members);
}
