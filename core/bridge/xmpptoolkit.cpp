// XmppToolkit: construction, the client and own identity, sending, snapshots, search, the connection end, events.
#include "core/bridge/xmpptoolkit.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/adapters/iiqhandler.h"
#include "core/adapters/imessagesessionhandler.h"
#include "core/adapters/ipresencehandler.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit_internal.h"
#include "core/bridge/xmpptoolkit_search.h"
#include "core/model/basenode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "xmpp/stream/client.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/tag.h"

using xmpptoolkit_detail::valuesOf;

namespace {

std::mutex g_toolkitMutex;
std::shared_ptr<XmppToolkit> g_toolkit;

}  // namespace

// ---- construction -------------------------------------------------------

XmppToolkit::XmppToolkit(Passkey, Bridge bridge) : m_bridge(std::move(bridge)), m_cards(cardEnvironment()) {
    m_vcardHandler = std::make_unique<IVCardHandler>(this);
    m_rosterListener = std::make_unique<IRosterListener>(this);
    m_iqHandler = std::make_unique<IIqHandler>();
    m_presenceHandler = std::make_unique<IPresenceHandler>();
    m_sessionHandler = std::make_unique<IMessageSessionHandler>();
}

XmppToolkit::~XmppToolkit() {
    m_cards.releaseVCardManager();
    m_vcardHandler.reset();
    m_rosterListener.reset();
    m_iqHandler.reset();
    m_presenceHandler.reset();
    m_sessionHandler.reset();
}

CardBook::Environment XmppToolkit::cardEnvironment() {
    CardBook::Environment environment;
    environment.client = [this] { return libraryClient(); };
    environment.postToProxyQueue = [this](std::function<void()> task) {
        post(m_bridge.postToProxyQueue, whileAlive(std::move(task)));
    };
    environment.findUserNode = [this](const std::string& jid) { return findUserNode(jid); };
    environment.createUserNode = [this](const std::string& jid) { return createUserNode(jid); };
    environment.setOwnUserNode = [this](NodeRef node) { setOwnUserNode(std::move(node)); };
    environment.streamEpoch = [this] { return m_onlineEpoch.load(); };
    environment.handler = [this] { return m_vcardHandler.get(); };
    return environment;
}

std::shared_ptr<XmppToolkit> XmppToolkit::instance() {
    std::lock_guard<std::mutex> lock(g_toolkitMutex);
    if (!g_toolkit) g_toolkit = std::make_shared<XmppToolkit>(Passkey{}, defaultBridge());
    return g_toolkit;
}

void XmppToolkit::destroyInstance() {
    std::shared_ptr<XmppToolkit> old;
    {
        std::lock_guard<std::mutex> lock(g_toolkitMutex);
        old.swap(g_toolkit);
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
    bridge.postToInvokeQueueAfter = [](std::chrono::milliseconds delay, std::function<void()> task) {
        const KXCoreManager::QueueRef target = KXCoreManager::sharedInstance()->invokeQueue();
        if (target) {
            target->theDispatchCallbackQueue()->after(delay, std::move(task));
        } else {
            task();
        }
    };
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

std::function<void()> XmppToolkit::whileAlive(std::function<void()> task) const {
    std::weak_ptr<const XmppToolkit> weak = weak_from_this();
    return [weak, task = std::move(task)] {
        if (const auto self = weak.lock()) task();
    };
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
    // Read before the index reads any node (see BaseNode::searchGeneration).
    const std::uint64_t generation = BaseNode::searchGeneration();
    std::shared_ptr<const NodeArray> org, friends;
    {
        std_lock_guard<std_mutex> lock(m_treeMutex);
        org = m_orgList;
        friends = m_friendList;
    }
    std::shared_ptr<const ContactSearchIndex> index;
    {
        std_lock_guard<std_mutex> lock(m_searchMutex);
        if (!m_searchIndex || !m_searchIndex->isCurrent(org, friends, generation))
            m_searchIndex = std::make_shared<const ContactSearchIndex>(org, friends, generation, m_searchIndex.get());
        index = m_searchIndex;
    }
    index->search(key, digitsOnly, orgResults, friendResults);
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
    case 5: return "to";
    case 6:
    case 7: return "from";
    case 8: return "both";
    default: return "none";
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
    // Presence steps of the connection that ended, still queued, are void.
    m_onlineEpoch.fetch_add(1);
    // A presence still held for the own card waits afresh on the next
    // stream, which asks for the card again.
    m_cards.restartOwnCardWait();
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
