#pragma once

#include "xmpp/im/resource.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xmpp {

// The subscription state of a roster item; "ask" marks an outgoing request
// that is still pending. 2 and 3 are never produced.
enum RosterSubscription : int32_t {
    SubscriptionNone = 0,
    SubscriptionNoneAsk = 1,
    SubscriptionTo = 4,
    SubscriptionToAsk = 5,
    SubscriptionFrom = 6,
    SubscriptionFromAsk = 7,
    SubscriptionBoth = 8,
};

// One group of an item with the service's order number ("itemtop", 0 when absent).
struct RosterGroupEntry {
    std::string name;
    int32_t order = 0;

    bool operator==(const RosterGroupEntry& other) const = default;
};

using RosterGroupList = std::vector<RosterGroupEntry>;
using ResourceMap = std::map<std::string, std::unique_ptr<Resource>>;

// One contact of the roster (or the account itself): its bare JID, name,
// subscription, groups, the other attributes of the item element it was last
// updated from and the presence of each of its resources. Neither the element
// nor a presence stanza is kept: a roster holds every colleague of an
// organisation, and a copy of each was most of the roster's memory.
class RosterItem {
public:
    RosterItem(const JID& jid, const std::string& name);
    virtual ~RosterItem();

    RosterItem(const RosterItem&) = delete;
    RosterItem& operator=(const RosterItem&) = delete;

    virtual void setName(const std::string& name);
    virtual const std::string& name() const { return m_name; }
    virtual const std::string& jid() const { return m_jid; }
    virtual RosterSubscription subscription() const { return m_subscription; }
    virtual void setGroups(const RosterGroupList& groups);
    virtual const RosterGroupList& groups() const { return m_groups; }
    virtual bool changed() const { return m_changed; }
    // True as soon as any resource is known, whatever its presence value.
    virtual bool online() const { return !m_resources.empty(); }
    virtual const ResourceMap& resources() const { return m_resources; }
    virtual const Resource* resource(const std::string& name) const;
    // An attribute of the item element other than "jid" and "name" (the
    // service's numbers, "itemtop", "subscription"), as sent; empty when the
    // element had none of that name.
    virtual std::string attribute(const std::string& name) const;
    // Keeps the attributes of an item element, replacing those kept before;
    // its children are the groups (setGroups).
    virtual void setAttributes(const Tag& element);
    virtual void setPresence(const std::string& resource, PresenceShow presence);
    virtual void setStatus(const std::string& resource, const std::string& status);
    virtual void setPriority(const std::string& resource, int32_t priority);
    // Texts other than "none", "to", "from" and "both" leave the state as it is.
    virtual void setSubscription(const std::string& subscription, bool ask);
    virtual void setSynchronized() { m_changed = false; }
    virtual void removeResource(const std::string& resource);

private:
    Resource* findResource(const std::string& name) const;

    RosterGroupList m_groups;
    ResourceMap m_resources;
    RosterSubscription m_subscription = SubscriptionNone;
    std::string m_name;
    std::string m_jid;
    // Per attribute: the name's length (4 bytes), the name, the value's
    // length (4 bytes), the value.
    std::string m_attributes;
    bool m_changed = false;
};

}  // namespace xmpp
