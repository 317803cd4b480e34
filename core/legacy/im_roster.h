#pragma once
// The earlier roster listener: makes one contact leaf per subscribed roster
// item ("both", "to", "to" with a request pending), builds the organisation
// tree from the items' group texts (pieces split at ":", "$" sort numbers,
// the two reserved roots placed first and second), keeps the groups'
// online counters from the contacts' presence, searches the contacts and
// counts everyone offline. Reports OnRoster and OnPresenceChange through
// the event centre. onRosterReceived stays abstract: a concrete listener
// decides how a delivered roster reaches onRosterArrived.
//
// Threads: onRosterArrived, findUserNode, createUserNode, searchContacts and
// addGroupPath run on the one thread that delivers roster events; the online
// set and the groups' online counters are guarded by onlineMutex, which is
// a leaf (the event centre only queues while it is held).
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/utility/std_mutex.h"
#include "xmpp/im/rosterlistener.h"

class BaseNode;
class XmppToolkit;

namespace xmpp {
class ClientBase;
}

class im_roster : public xmpp::RosterListener {
public:
    using NodeRef = std::shared_ptr<BaseNode>;
    using NodeArray = std::vector<NodeRef>;
    using NodeMap = std::map<std::string, NodeRef>;
    // The application's text for a key of its string table; without one the
    // key itself is shown.
    using TextLookup = std::function<std::string(const std::string& key)>;

    // The client is used only for its own JID; the owner is held for the
    // listener's life.
    im_roster(xmpp::ClientBase* client, std::shared_ptr<void> owner);
    ~im_roster() override;
    im_roster(const im_roster&) = delete;
    im_roster& operator=(const im_roster&) = delete;

    void onContactAdded(const xmpp::JID& jid) override;
    void onContactSubscribed(const xmpp::JID& jid) override;
    void onContactRemoved(const xmpp::JID& jid) override;
    void onContactUpdated(const xmpp::JID& jid) override;
    void onContactUnsubscribed(const xmpp::JID& jid) override;
    void onContactPresence(const xmpp::RosterItem& item, const std::string& resource, xmpp::PresenceShow presence,
                           const std::string& status, const std::string& priority, const std::string& version,
                           const std::string& signature) override;
    void onOwnPresence(const xmpp::RosterItem& item, const std::string& resource, xmpp::PresenceShow presence,
                       const std::string& status) override;
    bool onSubscriptionRequest(const xmpp::JID& jid, const std::string& message) override;
    bool onUnsubscriptionRequest(const xmpp::JID& jid, const std::string& message) override;
    void onStrangerPresence(const xmpp::Stanza& stanza) override;
    void onRosterRequestError(const xmpp::Stanza& stanza) override;
    xmpp::RosterSnapshot cachedRoster() override;
    void storeRoster(const xmpp::RosterSnapshot& snapshot) override;

    // Replaces the contact maps and the tree with those of the roster and
    // raises OnRoster with a snapshot of the top level. Contacts still
    // counted online are counted, once each, into their new groups.
    virtual void onRosterArrived(const xmpp::Roster& roster);

    NodeRef findUserNode(const std::string& jid) const;
    // A new leaf for the JID, entered among the extra nodes unless one is
    // there already (the new leaf is answered either way).
    NodeRef createUserNode(const std::string& jid);
    // Appends the enterprise contacts that match to the first list and the
    // other contacts that match to the second, each in JID order.
    void searchContacts(const std::string& key, NodeArray& enterpriseResults, NodeArray& otherResults,
                        bool matchMobile) const;
    void markAllOffline();
    // Places the leaf under the group text's path, making the groups that are
    // missing; countedPaths holds the paths the contact is counted in.
    void addGroupPath(const std::string& groupText, std::set<std::string>& countedPaths, const NodeRef& leaf);

    void setTextLookup(TextLookup lookup) { m_textLookup = std::move(lookup); }
    // The toolkit that receives the own contact's leaf; without one, the
    // process's toolkit.
    void setToolkit(std::shared_ptr<XmppToolkit> toolkit) { m_toolkit = std::move(toolkit); }

    // Snapshots (the roster thread).
    NodeArray rootNodes() const { return m_rootNodes; }
    NodeMap enterpriseNodes() const { return m_enterpriseNodes; }
    NodeMap contactNodes() const { return m_contactNodes; }
    NodeMap extraNodes() const { return m_extraNodes; }
    std::set<std::string> onlineJids() const;

private:
    // Children and parents lists grow here during a build and are written to
    // the nodes once at its end (a node's lists are replaced whole).
    struct Build {
        std::unordered_map<const BaseNode*, NodeArray> children;
    };
    void placePath(Build& build, const std::string& groupText, std::set<std::string>& countedPaths, const NodeRef& leaf,
                   NodeArray& parents);
    void commit(Build& build);
    std::string rootName(const std::string& key) const;
    void raisePresence(const NodeRef& node, bool flush) const;

    std::shared_ptr<void> owner;
    NodeArray m_rootNodes;
    NodeMap m_enterpriseNodes;
    NodeMap m_contactNodes;
    NodeMap m_extraNodes;
    mutable std_mutex onlineMutex;
    std::set<std::string> m_onlineJids;
    xmpp::ClientBase* client;
    TextLookup m_textLookup;
    std::shared_ptr<XmppToolkit> m_toolkit;
    // The path index of the tree made by the last delivery.
    std::unordered_map<std::string, NodeRef> m_byPath;
};
