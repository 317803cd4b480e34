// XmppToolkit: construction and the role objects' environments, the client and own identity, sending, the roster
// listener's answers and the presence query.
#include "core/bridge/xmpptoolkit.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/adapters/iiqhandler.h"
#include "core/adapters/imessagesessionhandler.h"
#include "core/adapters/ipresencehandler.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/basenode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "xmpp/client/client.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

namespace {

std::mutex g_toolkitMutex;
std::shared_ptr<XmppToolkit> g_toolkit;

}  // namespace

// ---- construction -------------------------------------------------------

XmppToolkit::XmppToolkit(Passkey, Bridge bridge)
    : m_bridge(std::move(bridge)), m_roster(rosterEnvironment()), m_cards(cardEnvironment()) {
    m_vcardHandler = std::make_unique<IVCardHandler>(this);
    m_rosterListener = std::make_unique<IRosterListener>(this);
    m_iqHandler = std::make_unique<IIqHandler>();
    m_presenceHandler = std::make_unique<IPresenceHandler>();
    m_sessionHandler = std::make_unique<IMessageSessionHandler>();
}

XmppToolkit::~XmppToolkit() {
    // The card book lets go of its manager while the handler that its environment returns still
    // exists; the adapters may go only after that.
    m_cards.releaseVCardManager();
    m_vcardHandler.reset();
    m_rosterListener.reset();
    m_iqHandler.reset();
    m_presenceHandler.reset();
    m_sessionHandler.reset();
}

// Runs in the constructor's initialiser list, so it can read only m_bridge, which is declared
// first. The closures hold a plain this, enough because the roster tree is a member and dies with
// the toolkit; tasks put on a queue can outlast both, so whileAlive wraps them.
RosterTree::Environment XmppToolkit::rosterEnvironment() {
    RosterTree::Environment environment;
    environment.client = [this] { return libraryClient(); };
    environment.setOwnUserNode = [this](NodeRef node) { setOwnUserNode(std::move(node)); };
    environment.postToInvokeQueue = [this](std::function<void()> task) {
        post(m_bridge.postToInvokeQueue, whileAlive(std::move(task)));
    };
    environment.postToInvokeQueueAfter = [this](std::chrono::milliseconds delay, std::function<void()> task) {
        if (m_bridge.postToInvokeQueueAfter) {
            m_bridge.postToInvokeQueueAfter(delay, whileAlive(std::move(task)));
        } else {
            // Without a delaying poster the delay is dropped: the task goes to the invoke queue
            // like any other, or runs before the call returns if that poster is empty too.
            post(m_bridge.postToInvokeQueue, whileAlive(std::move(task)));
        }
    };
    environment.postToDefaultQueue = [this](std::function<void()> task) {
        post(m_bridge.postToDefaultQueue, whileAlive(std::move(task)));
    };
    environment.restoreRosterCache = m_bridge.restoreRosterCache;
    environment.writeRosterCache = m_bridge.writeRosterCache;
    // A presence still held for the own card waits afresh on the next
    // stream, which asks for the card again.
    environment.streamEnded = [this] { m_cards.restartOwnCardWait(); };
    return environment;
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
    environment.streamEpoch = [this] { return m_roster.streamEpoch(); };
    // Looked up at each call, not captured as a pointer: m_vcardHandler is still null when the
    // constructor builds this environment.
    environment.handler = [this] { return m_vcardHandler.get(); };
    return environment;
}

std::shared_ptr<XmppToolkit> XmppToolkit::instance() {
    // The lock is held through construction, so the constructor must not come back to instance():
    // the mutex is not recursive. Using make_shared also sets up the weak reference that
    // whileAlive takes.
    std::lock_guard<std::mutex> lock(g_toolkitMutex);
    if (!g_toolkit) g_toolkit = std::make_shared<XmppToolkit>(Passkey{}, defaultBridge());
    return g_toolkit;
}

void XmppToolkit::destroyInstance() {
    // Declared outside the locked block so that, if this was the last reference, the toolkit is
    // destroyed after the mutex is released and its destructor cannot deadlock on it.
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
    // Builds a poster from a queue getter. The getter is called on each post, so a queue that
    // appears or changes after the bridge was made is still used; while it gives null, the task
    // runs on the calling thread.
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
    // During construction no shared_ptr owns the toolkit yet, so the weak reference would be empty
    // and the wrapped task would never run.
    std::weak_ptr<const XmppToolkit> weak = weak_from_this();
    return [weak, task = std::move(task)] {
        // The locked reference lasts as long as the task, so the toolkit can't be destroyed
        // halfway through. If the other holders let go meanwhile, the destructor runs on the
        // task's thread.
        if (const auto self = weak.lock()) task();
    };
}

void XmppToolkit::post(const std::function<void(std::function<void()>)>& poster, std::function<void()> task) const {
    if (poster) {
        poster(std::move(task));
    } else {
        // Runs before post returns, so a caller must not hold a lock that the task takes.
        task();
    }
}

// ---- client and identity --------------------------------------------------

std::shared_ptr<xmpp::Client> XmppToolkit::libraryClient() const {
    return m_bridge.client ? m_bridge.client() : nullptr;
}

int XmppToolkit::connectionState(const std::shared_ptr<xmpp::Client>& client) const {
    // A null client counts as disconnected, so callers can test the state without a null check of
    // their own; sendTagNow relies on this before it uses the client.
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
    // A bridge should supply userNode and setUserNode together: with only one of them, writes go
    // to one slot and reads come from the other.
    if (m_bridge.userNode) {
        node = m_bridge.userNode();
    } else {
        node = m_roster.userNodeSlot();
    }
    if (node) return node;
    const std::string bare = ownBareJid();
    // A node found this way is returned but not stored, so the look-up repeats until
    // setOwnUserNode fills the slot. An empty bare JID, as without a client, gives null.
    return bare.empty() ? nullptr : findUserNode(bare);
}

void XmppToolkit::setOwnUserNode(NodeRef node) {
    if (m_bridge.setUserNode) {
        m_bridge.setUserNode(std::move(node));
    } else {
        m_roster.setUserNodeSlot(std::move(node));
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
    // Read before the hand-over, because after it the tag may already be gone. The result does not
    // tell of delivery: a tag is passed on even when this is false, and a null tag gives false.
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

// ---- roster listener and presence query ---------------------------------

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

void XmppToolkit::requestPresence(const std::vector<std::string>& jids) {
    // Without a client the sender and the id below would be empty texts. The stream's state is not
    // checked here; sendTagNow drops the query unless the stream is connecting or connected.
    if (jids.empty() || !hasClient()) return;
    xmpp::Tag iq("iq");
    iq.setAttribute("type", "get");
    iq.setAttribute("from", ownFullJid());
    iq.setAttribute("to", xmpp::SERVICE_DOMAIN);
    iq.setAttribute("id", newStanzaId());
    std::string users;
    for (const std::string& jid : jids) {
        // The test is on the text gathered so far: stripped names ann and bob give ann,bob. An
        // empty first name adds no leading comma, but an empty one in the middle leaves two in a
        // row, as in ann,,bob.
        if (!users.empty()) users += ",";
        users += GlobalConfig::stripServiceDomain(jid);
    }
    auto* query = new xmpp::Tag(&iq, "query", "xmlns", "netvela:get:presence");
    new xmpp::Tag(query, "users", users);
    // The iq tag lives on the stack, so it must go through sendTagNow, which sends a copy; sendTag
    // would take ownership of it.
    sendTagNow(&iq);
}
