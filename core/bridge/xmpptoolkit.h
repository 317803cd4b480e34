#pragma once
// The core's process-wide store of model objects and the stanza handlers'
// toolbox: the contacts by JID, the organisation tree built from them, the
// contacts online, the application, group and discussion caches (its
// CacheDirectory), the own vCard with the vCard manager (its CardBook), and
// the adapters through which the XMPP library reports roster and vCard
// events.
//
// Sharing: the toolkit's own state is the bridge and the adapters (made
// at construction, fixed after) and the earlier handler's message-session
// map behind messageSessionMutex; its collections are in its role objects,
// each with its own locks (rostertree.h, cardbook.h, cachedirectory.h).
// The roster tree's mutexes and the directory's are never held while
// the card book's is taken, nor the card book's while one of theirs is;
// a stream's end runs the card book's atomic wait reset under the roster
// tree's m_onlineMutex. Events go to the event centre, which queues them
// without waiting.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/adapters/irosterlistener.h"
#include "core/adapters/ivcardhandler.h"
#include "core/bridge/cachedirectory.h"
#include "core/bridge/cardbook.h"
#include "core/bridge/rostermap.h"
#include "core/bridge/rostertree.h"
#include "core/bridge/xmpptoolbase.h"
#include "core/utility/std_mutex.h"
#include "platform/value.h"
#include "xmpp/im/vcard.h"

class BaseNode;
class ContactSearchIndex;
class DiscussNode;
class GroupMember;
class GroupNode;
class IIqHandler;
class IMessageSessionHandler;
class IPresenceHandler;
class SAASAppNode;
class XmppClient;
class XmppMessageSession;

namespace xmpp {
class ChatStateFilter;
class Client;
class MessageEventFilter;
class MessageSession;
class JID;
class RosterItem;
class Stanza;
class Tag;
class VCardManager;
}  // namespace xmpp

class XmppToolkit : public XmppToolbase, public std::enable_shared_from_this<XmppToolkit> {
public:
    using NodeRef = std::shared_ptr<BaseNode>;
    using NodeArray = std::vector<NodeRef>;
    using NodeMap = std::map<std::string, NodeRef>;
    using GroupArray = CacheDirectory::GroupArray;
    using GroupMap = CacheDirectory::GroupMap;
    using DiscussArray = CacheDirectory::DiscussArray;
    using DiscussMap = CacheDirectory::DiscussMap;
    using AppArray = CacheDirectory::AppArray;
    using AppMap = CacheDirectory::AppMap;
    using UrlMap = CacheDirectory::UrlMap;
    // The application's text for a key of its string table.
    using TextLookup = RosterTree::TextLookup;

    // What the toolkit needs of the proxy and the core manager. The default
    // reaches XmppProxy::instance() and KXCoreManager::sharedInstance();
    // tests install their own. Each member may be empty: no client, the tag
    // is dropped, the closure runs at once, no cache is read or written.
    struct Bridge {
        // The proxy's current client (an XmppClient in the running client).
        std::function<std::shared_ptr<xmpp::Client>()> client;
        std::function<void(xmpp::Tag*)> sendTag;  // takes ownership
        std::function<void(std::function<void()>)> postToProxyQueue;
        std::function<void(std::function<void()>)> postToInvokeQueue;
        // The invoke queue after a delay; empty: postToInvokeQueue at once.
        std::function<void(std::chrono::milliseconds, std::function<void()>)> postToInvokeQueueAfter;
        std::function<void(std::function<void()>)> postToDefaultQueue;
        // The core manager's own-node slot; empty members use a slot in the
        // toolkit's roster tree.
        std::function<NodeRef()> userNode;
        std::function<void(NodeRef)> setUserNode;
        // The roster cache: merge the account's cached roster into the map
        // (true when read), and the write after a rebuild.
        std::function<bool(RosterMap&, std::optional<std::string>*)> restoreRosterCache;
        std::function<void(const RosterMap&, const std::optional<std::string>&)> writeRosterCache;
    };

    // Singleton: made once on first use (also under concurrent first calls).
    static std::shared_ptr<XmppToolkit> instance();
    // Clears the singleton; holders of the old one keep it alive.
    static void destroyInstance();
    // A toolkit of its own, not the singleton (tests), with the given bridge.
    static std::shared_ptr<XmppToolkit> init(Bridge bridge);
    static Bridge defaultBridge();

    ~XmppToolkit() override;
    XmppToolkit(const XmppToolkit&) = delete;
    XmppToolkit& operator=(const XmppToolkit&) = delete;

    // Client and own identity; each call reads the client anew.
    // currentClient is the proxy's XmppClient (null for any other client).
    std::shared_ptr<XmppClient> currentClient() const;
    bool hasClient() const;
    bool isConnectionReady() const;
    std::string ownFullJid() const;
    std::string ownBareJid() const;
    std::string ownUserName() const;
    std::string newStanzaId() const;
    NodeRef ownUserNode() const;
    void setOwnUserNode(NodeRef node);
    std::string ownDisplayName() const;

    // Queues the tag on the proxy's stanza list (ownership passes, also for
    // a null tag) and tells whether the stream was connected at that moment.
    bool sendTag(xmpp::Tag* tag);
    // Writes a copy at once when the stream is connecting or connected; the
    // caller keeps its tag. Belongs on the proxy queue. Always false.
    bool sendTagNow(const xmpp::Tag* tag);

    // The roster, the organisation tree, the contacts' presence and the
    // contact search: the roster tree (other callers reach the rest of it
    // as roster()).
    RosterTree& roster() { return m_roster; }
    const RosterTree& roster() const { return m_roster; }

    // Snapshots.
    NodeArray rootGroups() const { return m_roster.rootGroups(); }
    NodeArray onlineContacts() const { return m_roster.onlineContacts(); }
    NodeArray orgContacts() const { return m_roster.orgContacts(); }
    NodeArray friendContacts() const { return m_roster.friendContacts(); }
    NodeArray ungroupedContacts() const { return m_roster.ungroupedContacts(); }
    RosterMap rosterMapSnapshot() const { return m_roster.rosterMapSnapshot(); }
    std::string rosterVersion() const { return m_roster.rosterVersion(); }

    // Nodes and search.
    IRosterListener* rosterListener() const { return m_rosterListener.get(); }
    IVCardHandler* vcardHandler() const { return m_vcardHandler.get(); }
    NodeRef findUserNode(const std::string& jid) const { return m_roster.findUserNode(jid); }
    NodeRef createUserNode(const std::string& jid) { return m_roster.createUserNode(jid); }
    void searchContacts(const std::string& key, NodeArray& orgResults, NodeArray& friendResults,
                        bool digitsOnly) const {
        m_roster.searchContacts(key, orgResults, friendResults, digitsOnly);
    }
    static bool matchesContact(const std::string& key, const NodeRef& node, bool digitsOnly) {
        return RosterTree::matchesContact(key, node, digitsOnly);
    }

    // Roster subscription texts and values.
    static std::string subscriptionText(std::int64_t value) { return RosterTree::subscriptionText(value); }
    static std::int32_t subscriptionValue(const std::string& text, bool ask) {
        return RosterTree::subscriptionValue(text, ask);
    }

    // Connection end.
    void markAllOffline() { m_roster.markAllOffline(); }
    void releaseVCardManager() { m_cards.releaseVCardManager(); }

    // Roster intake (proxy queue): the roster listener's calls. Only the
    // roster itself changes anything; the others answer as the library
    // expects.
    void handleRoster(const xmpp::Roster& roster, const std::string& version) {
        m_roster.handleRoster(roster, version);
    }
    void restoreCachedRoster(const xmpp::Stanza*) { m_roster.restoreCachedRoster(); }
    void onContactAdded(const xmpp::JID& jid);
    void onContactSubscribed(const xmpp::JID& jid);
    void onContactRemoved(const xmpp::JID& jid);
    void onContactUpdated(const xmpp::JID& jid);
    void onContactUnsubscribed(const xmpp::JID& jid);
    void onOwnPresence(const xmpp::RosterItem& item, const std::string& resource, std::int32_t presence,
                       const std::string& status);
    bool onSubscriptionRequest(const xmpp::JID& jid, const std::string& message);
    bool onUnsubscriptionRequest(const xmpp::JID& jid, const std::string& message);
    void onStrangerPresence(const xmpp::Stanza& stanza);
    bool approve(const void* argument);

    // Organisation tree (rebuild on the invoke queue).
    void scheduleTreeRebuild() { m_roster.scheduleTreeRebuild(); }
    void buildOrganisationTree() { m_roster.buildOrganisationTree(); }
    void clearOrganisationTree() { m_roster.clearOrganisationTree(); }
    // See RosterTree::setTextLookup.
    void setTextLookup(TextLookup lookup) { m_roster.setTextLookup(std::move(lookup)); }

    // Contact presence, and the presence query (written at once: proxy queue).
    void handleRosterPresence(const xmpp::RosterItem& item, const std::string& resource, std::int32_t presence,
                              const std::string& status, const std::string& priority, const std::string& version,
                              const std::string& signature) {
        m_roster.handleRosterPresence(item, resource, presence, status, priority, version, signature);
    }
    void markOnline(const std::string& jid, std::int32_t value) { m_roster.markOnline(jid, value); }
    void markOffline(const std::string& jid, std::int32_t value) { m_roster.markOffline(jid, value); }
    void requestPresence(const std::vector<std::string>& jids);

    // Own presence, signature and vCards: the card book (the proxy and the
    // adapters reach the rest of it as cards()).
    CardBook& cards() { return m_cards; }
    const CardBook& cards() const { return m_cards; }
    // Takes the proxy's XmppClient (any library client); the manager keeps it alive.
    void createVCardManager(std::shared_ptr<xmpp::Client> client) { m_cards.createVCardManager(std::move(client)); }
    void setPresenceValue(std::int32_t value) { m_cards.setPresenceValue(value); }
    std::int32_t presenceValue() const { return m_cards.presenceValue(); }
    void fetchVCard(const std::string& jid) { m_cards.fetchVCard(jid); }
    void storeOwnPhones(const std::string& tel, const std::string& mobile, const std::string& fax) {
        m_cards.storeOwnPhones(tel, mobile, fax);
    }
    static std::string presenceText(std::int32_t value) { return CardBook::presenceText(value); }
    void setOwnPresence(std::int32_t value) { m_cards.setOwnPresence(value); }
    static constexpr std::chrono::seconds kOwnCardWait = CardBook::kOwnCardWait;
    void broadcastPresence(const std::string& signature, std::int32_t value, const std::string& status) {
        m_cards.broadcastPresence(signature, value, status);
    }
    void setOwnSignature(const std::string& signature) { m_cards.setOwnSignature(signature); }
    void setStoredOwnSignature(const std::string& signature) { m_cards.setStoredOwnSignature(signature); }
    void handleVCard(const xmpp::JID& jid, const xmpp::VCard* card) { m_cards.handleVCard(jid, card); }
    void applyVCard(const xmpp::JID& jid, const xmpp::VCard* card) { m_cards.applyVCard(jid, card); }
    void handleVCardError(std::int32_t context, const xmpp::JID& jid, std::int32_t error) {
        m_cards.handleVCardError(context, jid, error);
    }
    bool ownCardPending() const { return m_cards.ownCardPending(); }
    bool ownCardReceived() const { return m_cards.ownCardReceived(); }
    bool ownCardRefused() const { return m_cards.ownCardRefused(); }

    // The application, discussion and group caches and the group creation
    // under way (the handlers reach them here).
    CacheDirectory& directory() { return m_directory; }
    const CacheDirectory& directory() const { return m_directory; }
    // The look-ups and entries other rooms reach through the toolkit.
    std::shared_ptr<SAASAppNode> findApp(const std::string& appId) const { return m_directory.findApp(appId); }
    std::optional<std::string> appUrl(const std::string& type) const { return m_directory.appUrl(type); }
    std::shared_ptr<DiscussNode> findDiscussion(const std::string& id) const { return m_directory.findDiscussion(id); }
    void addDiscussion(const std::shared_ptr<DiscussNode>& node) { m_directory.addDiscussion(node); }
    std::shared_ptr<GroupNode> findGroup(const std::string& id) const { return m_directory.findGroup(id); }
    void addGroup(const std::shared_ptr<GroupNode>& node) { m_directory.addGroup(node); }
    bool removeGroup(const std::string& id) { return m_directory.removeGroup(id); }

    // Earlier handler's message sessions, one per peer under its bare JID
    // text, guarded by messageSessionMutex (taken before the stream's own
    // locks; no operation calls another while holding it).
    using MessageSessionRef = std::shared_ptr<XmppMessageSession>;
    using MessageSessionMap = std::map<std::string, MessageSessionRef>;
    // A text with "@" unchanged; any other as the bare JID of a user of the
    // service domain (resource dropped); the empty text stays empty.
    static std::string normalizeJid(const std::string& text);
    // normalizeJid of the peer's bare JID; empty for null.
    static std::string sessionKey(const xmpp::MessageSession* session);
    MessageSessionRef findMessageSession(const std::string& key) const;
    // By the peer's bare JID taken as it is.
    MessageSessionRef findMessageSessionByPeer(const xmpp::MessageSession* session) const;
    // The peer's session, found or opened in one locked step: a library
    // session on the current client for the JID as given, its chat-state
    // then its event filter, no handlers, the manual flag set. Null without
    // a client.
    MessageSessionRef openMessageSession(const std::string& jid);
    // Enters a new object under the session's key, replacing (and
    // releasing) one there; null when the session or a filter is null.
    MessageSessionRef registerMessageSession(xmpp::MessageSession* session, xmpp::MessageEventFilter* eventFilter,
                                             xmpp::ChatStateFilter* chatState, bool manual = false);
    // Clears the handlers, hands the session to the current client to be
    // disposed of (with its filters; without a client they are only
    // forgotten), and removes the entry.
    void removeMessageSession(const std::string& key);
    void removeAllMessageSessions();
    MessageSessionMap messageSessionSnapshot() const;

private:
    struct Passkey {};

public:
    XmppToolkit(Passkey, Bridge bridge);

private:
    std::shared_ptr<xmpp::Client> libraryClient() const;
    int connectionState(const std::shared_ptr<xmpp::Client>& client) const;
    void post(const std::function<void(std::function<void()>)>& poster, std::function<void()> task) const;
    // The task, made to run only while this toolkit lives (holding it meanwhile).
    std::function<void()> whileAlive(std::function<void()> task) const;
    RosterTree::Environment rosterEnvironment();
    CardBook::Environment cardEnvironment();

    const Bridge m_bridge;

    // Fields in the order of the design, the collections in the role
    // objects (roster tree, cache directory, card book); the spare
    // collections are left out (nothing uses them), and the earlier group
    // creation's table is XmppLegacyToolkit's.
    RosterTree m_roster;
    std::unique_ptr<IRosterListener> m_rosterListener;
    std::unique_ptr<IVCardHandler> m_vcardHandler;
    std::unique_ptr<IIqHandler> m_iqHandler;
    std::unique_ptr<IPresenceHandler> m_presenceHandler;
    CacheDirectory m_directory;
    std::unique_ptr<IMessageSessionHandler> m_sessionHandler;
    CardBook m_cards;

    // Earlier handler's message sessions (a leaf mutex but for the stream's locks).
    mutable std_mutex messageSessionMutex;
    MessageSessionMap messageSessionMap;
};
