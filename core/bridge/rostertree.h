#pragma once
// The roster and the organisation tree: the contacts by JID, the tree built
// from them, the contacts online with their presence steps, and the contact
// search. XmppToolkit owns one and forwards to it; what it takes from
// outside (the client, the own node's slot, the queues, the roster cache)
// comes through Environment.
//
// Sharing: every collection sits behind one of its mutexes and readers get
// copies (snapshots); the nodes in them are the shared model objects. Lock
// order: m_treeMutex and m_onlineMutex are never held together; either may
// be held while m_rosterMutex is taken (a lookup) and while node mutexes are
// taken. A rebuild makes the new tree under no lock of its own, holds
// m_treeMutex only to swap it in, then counts the online contacts into it
// under m_onlineMutex. m_rosterMutex, m_textMutex and m_stepMutex are
// leaves. m_searchMutex is taken under no other of its mutexes; node
// mutexes are taken under it while the search index is made. Events go to
// the event centre, which queues them without waiting.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/rostermap.h"
#include "core/utility/std_mutex.h"
#include "xmpp/im/rosterlistener.h"

class BaseNode;
class ContactSearchIndex;

namespace xmpp {
class Client;
class RosterItem;
}  // namespace xmpp

class RosterTree {
public:
    using NodeRef = std::shared_ptr<BaseNode>;
    using NodeArray = std::vector<NodeRef>;
    using NodeMap = std::map<std::string, NodeRef>;
    // The application's text for a key of its string table.
    using TextLookup = std::function<std::string(const std::string& key)>;

    // What the roster uses of its owner. Each member may be empty: no
    // client, the own node is not set, the task runs at once (a delayed one
    // too), no cache is read or written, nothing more happens at a stream's
    // end.
    struct Environment {
        // The library client of the moment (read anew at every use).
        std::function<std::shared_ptr<xmpp::Client>()> client;
        // Sets the own contact node (the intake finds it in the roster).
        std::function<void(NodeRef)> setOwnUserNode;
        // The queues; each runs the task only while the owner lives.
        std::function<void(std::function<void()>)> postToInvokeQueue;
        std::function<void(std::chrono::milliseconds, std::function<void()>)> postToInvokeQueueAfter;
        std::function<void(std::function<void()>)> postToDefaultQueue;
        // The roster cache: merge the account's cached roster into the map
        // (true when read), and the write after a rebuild.
        std::function<bool(RosterMap&, std::optional<std::string>*)> restoreRosterCache;
        std::function<void(const RosterMap&, const std::optional<std::string>&)> writeRosterCache;
        // Called by markAllOffline under m_onlineMutex once the stream's
        // epoch has moved on, before any contact goes offline.
        std::function<void()> streamEnded;
    };

    explicit RosterTree(Environment environment);
    ~RosterTree();
    RosterTree(const RosterTree&) = delete;
    RosterTree& operator=(const RosterTree&) = delete;

    // Snapshots.
    NodeArray rootGroups() const;
    NodeArray onlineContacts() const;
    NodeArray orgContacts() const;
    NodeArray friendContacts() const;
    NodeArray ungroupedContacts() const;
    NodeArray groupNodes() const;
    RosterMap rosterMapSnapshot() const;
    std::string rosterVersion() const;
    void setRosterVersion(std::string version);
    // The own-node slot the owner uses when the core manager has none.
    NodeRef userNodeSlot() const;
    void setUserNodeSlot(NodeRef node);
    // Counts the streams ended (markAllOffline); read on any thread.
    std::uint64_t streamEpoch() const { return m_onlineEpoch.load(); }

    // Nodes and search.
    NodeRef findUserNode(const std::string& jid) const;
    NodeRef createUserNode(const std::string& jid);
    void searchContacts(const std::string& key, NodeArray& orgResults, NodeArray& friendResults, bool digitsOnly) const;
    static bool matchesContact(const std::string& key, const NodeRef& node, bool digitsOnly);

    // Roster subscription texts and values.
    static std::string subscriptionText(std::int64_t value);
    static std::int32_t subscriptionValue(const std::string& text, bool ask);

    // Connection end: every online contact goes offline and is reported.
    void markAllOffline();

    // Roster intake (proxy queue).
    void handleRoster(const xmpp::Roster& roster, const std::string& version);
    void restoreCachedRoster();

    // Organisation tree (rebuild on the invoke queue). The rebuild works on
    // one snapshot of the roster map and swaps the new tree in whole.
    void scheduleTreeRebuild();
    void buildOrganisationTree();
    void clearOrganisationTree();
    // The shown names of the reserved roots come from the application's
    // string table, by the keys "Enterprise Address List" and "Frequent
    // Contact List"; without a lookup the key itself is shown. Takes effect
    // at the next rebuild.
    void setTextLookup(TextLookup lookup);

    // Contact presence. markOnline/markOffline expect m_onlineMutex held.
    void handleRosterPresence(const xmpp::RosterItem& item, const std::string& resource, std::int32_t presence,
                              const std::string& status, const std::string& priority, const std::string& version,
                              const std::string& signature);
    void markOnline(const std::string& jid, std::int32_t value);
    void markOffline(const std::string& jid, std::int32_t value);

private:
    // One presence as the invoke queue counts it: for the connection
    // (client and epoch) it arrived on.
    struct PresenceStep {
        std::string jid;
        NodeRef node;
        std::weak_ptr<xmpp::Client> sender;
        std::uint64_t epoch = 0;
        std::int32_t presence = 0;
        std::int32_t value = 0;
    };
    // Presence steps posted together; their list is guarded by m_stepMutex
    // until the invoke queue takes it.
    struct PresenceBatch {
        std::vector<PresenceStep> steps;
    };
    using PresenceBatchRef = std::shared_ptr<PresenceBatch>;

    std::shared_ptr<xmpp::Client> libraryClient() const;
    void setOwnUserNode(NodeRef node) const;
    static void post(const std::function<void(std::function<void()>)>& poster, std::function<void()> task);
    void raisePresenceChange(const NodeRef& node) const;
    void raiseRoster() const;
    static bool matches(const std::optional<std::string>& key, const NodeRef& node, bool digitsOnly);
    void countOnlineContacts(const NodeArray& groups);
    PresenceBatchRef closePresenceBatch();
    void markOnline(const std::string& jid, const NodeRef& node, std::int32_t value);
    void markOffline(const std::string& jid, const NodeRef& node, std::int32_t value);
    void runPresenceSteps(const PresenceBatchRef& batch);
    std::vector<NodeRef> rosterNodes(const xmpp::Roster& roster, bool& created);

    const Environment m_env;

    mutable std_mutex m_rosterMutex;  // m_rosterVersion, m_rosterMap, m_userNodeSlot
    std::string m_rosterVersion;
    RosterMap m_rosterMap;
    mutable std_mutex m_treeMutex;
    NodeArray m_rootGroups;
    mutable std_mutex m_onlineMutex;
    NodeMap m_onlineMap;
    // Counts the connections ended (markAllOffline); written under
    // m_onlineMutex, read without it when a presence step is posted.
    std::atomic<std::uint64_t> m_onlineEpoch{0};
    // Whether a rebuild has run in this process.
    std::atomic<bool> m_treeBuilt{false};
    mutable std_mutex m_stepMutex;  // m_openSteps and the batches' lists
    // The presence steps posted to the invoke queue and not yet taken up
    // there: the next presence joins them.
    PresenceBatchRef m_openSteps;
    NodeArray m_groupNodes;
    // The enterprise and the other grouped contacts by JID, as lists in JID
    // order, shared with searches so that a keystroke copies nothing.
    std::shared_ptr<const NodeArray> m_orgList = std::make_shared<const NodeArray>();
    std::shared_ptr<const NodeArray> m_friendList = std::make_shared<const NodeArray>();
    // The search's copy of the two lists' texts, made again on the first
    // search after a list or a contact's search texts changed.
    mutable std_mutex m_searchMutex;  // m_searchIndex
    mutable std::shared_ptr<const ContactSearchIndex> m_searchIndex;
    NodeMap m_ungroupedContacts;
    mutable std_mutex m_textMutex;  // m_textLookup
    TextLookup m_textLookup;
    NodeRef m_userNodeSlot;  // used only when the owner's bridge has no own-node slot
};
