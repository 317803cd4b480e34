#pragma once

#include "xmpp/im/resource.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// updated from and the presence of each of its resources.
//
// The item's XML text and its element (the last roster item, or the last
// presence from the contact) are made when asked from what the item keeps:
// neither the element, nor its text, nor a presence stanza is held, since a
// roster holds every colleague of an organisation and a copy of each was
// most of the roster's memory. What is made differs from what was received:
// - the item element: "jid" (the bare JID) and "name" first, then the other
//   attributes as received; one "group" child per group entry, whatever the
//   child was named, with "itemtop" only when its order number is not 0 (as
//   a number: "12abc" reads back as "12"); no other attribute of a child;
// - a presence: "from" (the bare JID and the resource), "type"
//   "unavailable" once the resource is gone, "show", "status" and
//   "priority" as the resource holds them; nothing else of the stanza ("id",
//   "to", the signature and the other extensions).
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
    // its children are the groups (setGroups). The element is then the
    // item's element.
    virtual void setAttributes(const Tag& element);
    // The item element as text; empty before the item was given one.
    virtual std::string itemXml() const;
    // The text of an item element: its attributes are kept as setAttributes
    // keeps them (the element stays what it was); a text that holds no
    // element leaves the item without item text and attributes.
    virtual void setItemXml(const std::string& xml);
    // The last item element or presence given, made now and the caller's;
    // null before either.
    virtual std::unique_ptr<Tag> element() const;
    // Takes an item element (as setAttributes) or a presence from the
    // contact (its resource, after the resource setters have run) as the
    // item's element, and deletes it.
    virtual void setElement(Tag* element);
    // The same without taking it.
    void setElement(const Tag& element);
    virtual void setPresence(const std::string& resource, PresenceShow presence);
    virtual void setStatus(const std::string& resource, const std::string& status);
    virtual void setPriority(const std::string& resource, int32_t priority);
    // Texts other than "none", "to", "from" and "both" leave the state as it is.
    virtual void setSubscription(const std::string& subscription, bool ask);
    virtual void setSynchronized() { m_changed = false; }
    virtual void removeResource(const std::string& resource);

private:
    Resource* findResource(const std::string& name) const;
    // The attributes of the element (none without one) replace those kept.
    void keepAttributes(const Tag* element);
    // The resource of the last presence given: kept beside the attributes
    // unless it is the item's only resource.
    void keepPresenceResource(const std::string& resource);
    std::optional<std::string_view> presenceEntry() const;
    std::string presenceResource() const;
    std::unique_ptr<Tag> madeItem() const;
    std::unique_ptr<Tag> madePresence() const;

    RosterGroupList m_groups;
    ResourceMap m_resources;
    RosterSubscription m_subscription = SubscriptionNone;
    std::string m_name;
    std::string m_jid;
    // Per attribute: the name's length (4 bytes), the name, the value's
    // length (4 bytes), the value. After a presence from another resource
    // than the item's only one, an entry without a name holds it.
    std::string m_attributes;
    bool m_changed = false;
    // Whether an item element was given, and whether a presence came after.
    bool m_hasItem = false;
    bool m_presenceLast = false;
};

}  // namespace xmpp
