#pragma once

#include "xmpp/im/rosteritem.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/stanza.h"

#include <map>
#include <string>

namespace xmpp {

// The contact list keyed by bare JID; the roster manager owns the items.
using Roster = std::map<std::string, RosterItem*>;

// A roster as the service sent it: its version and the result's XML text.
struct RosterSnapshot {
    std::string version;
    std::string xml;

    bool operator==(const RosterSnapshot& other) const = default;
};

// Learns everything the roster manager sees. Items and stanzas passed in are
// valid only during the call.
class RosterListener {
public:
    virtual ~RosterListener() = default;

    virtual void onContactAdded(const JID& jid) = 0;
    virtual void onContactSubscribed(const JID& jid) = 0;
    virtual void onContactRemoved(const JID& jid) = 0;
    virtual void onContactUpdated(const JID& jid) = 0;
    virtual void onContactUnsubscribed(const JID& jid) = 0;
    virtual void onRosterReceived(const Roster& roster, const RosterSnapshot& snapshot) = 0;
    // priority and version are the texts of the presence's children of those
    // names, signature that of its x child in the signature namespace; each
    // empty when absent.
    virtual void onContactPresence(const RosterItem& item, const std::string& resource, PresenceShow presence,
                                   const std::string& status, const std::string& priority, const std::string& version,
                                   const std::string& signature) = 0;
    virtual void onOwnPresence(const RosterItem& item, const std::string& resource, PresenceShow presence,
                               const std::string& status) = 0;
    // true accepts the request.
    virtual bool onSubscriptionRequest(const JID& jid, const std::string& message) = 0;
    // true asks the manager to remove the contact.
    virtual bool onUnsubscriptionRequest(const JID& jid, const std::string& message) = 0;
    virtual void onStrangerPresence(const Stanza& stanza) = 0;
    virtual void onRosterRequestError(const Stanza& stanza) = 0;
    virtual RosterSnapshot cachedRoster() = 0;
    virtual void storeRoster(const RosterSnapshot& snapshot) = 0;
};

}  // namespace xmpp
