/*
 * Holds one contact in compact form and makes its XML on request. Item attributes pass through
 * keepAttributes into one string of length-prefixed names and values, and the same string can
 * carry the resource of the last presence under an empty name. Both uses share m_attributes, so
 * code that rewrites it has to carry the other's entries over or drop them on purpose. element()
 * picks madePresence or madeItem by m_presenceLast. For a presence the resource setters must run
 * before setElement, because what is kept depends on which resources exist at that moment.
 */
#include "xmpp/im/rosteritem.h"

#include "xmpp/xml/tagparse.h"

#include <cstring>
#include <string_view>

namespace xmpp {

namespace {

// Writes a 4-byte length in the machine's byte order and then the text, so no character needs
// escaping. An attribute ask with the value subscribe takes 4 + 3 + 4 + 9 = 20 bytes.
void rosterAttributeAppend(std::string& packed, std::string_view text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    char length[sizeof size];
    std::memcpy(length, &size, sizeof size);
    packed.append(length, sizeof size);
    packed.append(text);
}

// The text at `at` in `packed`, `at` moved past it; nothing once the rest is too short.
bool rosterAttributeRead(const std::string& packed, std::size_t& at, std::string_view& text) {
    std::uint32_t size = 0;
    // The position never exceeds the size of the string, so this unsigned difference cannot wrap.
    if (packed.size() - at < sizeof size) return false;
    std::memcpy(&size, packed.data() + at, sizeof size);
    at += sizeof size;
    if (packed.size() - at < size) return false;
    // The result is a view into the string and is valid only until that string changes.
    text = std::string_view(packed).substr(at, size);
    at += size;
    return true;
}

}  // namespace

RosterItem::RosterItem(const JID& jid, const std::string& name) : m_name(name), m_jid(jid.bare()) {}

RosterItem::~RosterItem() = default;

// Marks the item as changed even when the name is the same; parseItems clears the mark afterwards
// with setSynchronized.
void RosterItem::setName(const std::string& name) {
    m_name = name;
    m_changed = true;
}

void RosterItem::setGroups(const RosterGroupList& groups) {
    m_groups = groups;
    m_changed = true;
}

const Resource* RosterItem::resource(const std::string& name) const { return findResource(name); }

// Gives a changeable resource from a const item, which works because the map holds pointers; the
// resource setters rely on it.
Resource* RosterItem::findResource(const std::string& name) const {
    const auto it = m_resources.find(name);
    return it == m_resources.end() ? nullptr : it->second.get();
}

std::string RosterItem::attribute(const std::string& name) const {
    // The entry without a name is no attribute.
    if (name.empty()) return std::string();
    std::size_t at = 0;
    std::string_view key;
    std::string_view value;
    // Names and values alternate, so both reads have to succeed. If a name occurs twice, the first
    // entry wins.
    while (rosterAttributeRead(m_attributes, at, key) && rosterAttributeRead(m_attributes, at, value)) {
        if (key == name) return std::string(value);
    }
    return std::string();
}

void RosterItem::keepAttributes(const Tag* element) {
    std::string packed;
    if (element) {
        for (const auto& [name, value] : element->attributeList()) {
            // An empty name is reserved for the presence entry, and madeItem writes jid and name
            // from the item's own fields.
            if (name.empty() || name == "jid" || name == "name") continue;
            rosterAttributeAppend(packed, name);
            rosterAttributeAppend(packed, value);
        }
    }
    packed.shrink_to_fit();
    m_attributes.swap(packed);
}

void RosterItem::setAttributes(const Tag& element) {
    keepAttributes(&element);
    m_hasItem = true;
    m_presenceLast = false;
}

std::optional<std::string_view> RosterItem::presenceEntry() const {
    std::size_t at = 0;
    std::string_view key;
    std::string_view value;
    while (rosterAttributeRead(m_attributes, at, key) && rosterAttributeRead(m_attributes, at, value)) {
        if (key.empty()) return value;
    }
    return std::nullopt;
}

std::string RosterItem::presenceResource() const {
    if (const auto entry = presenceEntry()) return std::string(*entry);
    // Without an entry the presence came from the item's only resource.
    return m_resources.size() == 1 ? m_resources.begin()->first : std::string();
}

void RosterItem::keepPresenceResource(const std::string& resource) {
    // Most contacts have one resource, the one their presences come from:
    // they keep no entry, and no presence makes their attributes anew.
    const bool sole = m_resources.size() == 1 && m_resources.begin()->first == resource;
    const auto entry = presenceEntry();
    // An entry that already names the resource stays; without one, being the only resource is
    // enough. Example: desk is known and phone sends a presence, so there are two resources and an
    // entry phone is written. When phone goes unavailable and is removed, the entry still matches
    // and nothing is rewritten, though desk is now the only resource.
    if (entry ? *entry == resource : sole) return;
    std::string packed;
    std::size_t at = 0;
    std::string_view key;
    std::string_view value;
    while (rosterAttributeRead(m_attributes, at, key) && rosterAttributeRead(m_attributes, at, value)) {
        if (key.empty()) continue;
        rosterAttributeAppend(packed, key);
        rosterAttributeAppend(packed, value);
    }
    if (!sole) {
        rosterAttributeAppend(packed, std::string_view());
        rosterAttributeAppend(packed, resource);
    }
    packed.shrink_to_fit();
    m_attributes.swap(packed);
}

std::string RosterItem::itemXml() const { return m_hasItem ? madeItem()->toXml() : std::string(); }

void RosterItem::setItemXml(const std::string& xml) {
    // Copied first, because keepAttributes drops the entry this may come from; the last step of
    // the method puts it back.
    const std::string resource = m_presenceLast ? presenceResource() : std::string();
    const TagParse parsed(xml);
    keepAttributes(parsed.tag());
    m_hasItem = parsed.tag() != nullptr;
    if (m_presenceLast) keepPresenceResource(resource);
}

std::unique_ptr<Tag> RosterItem::element() const {
    if (m_presenceLast) return madePresence();
    return m_hasItem ? madeItem() : nullptr;
}

void RosterItem::setElement(Tag* element) {
    // The element is deleted on return whichever kind it is; null changes nothing.
    const std::unique_ptr<Tag> taken(element);
    if (taken) setElement(*taken);
}

void RosterItem::setElement(const Tag& element) {
    if (element.elementName() != "presence") {
        setAttributes(element);
        return;
    }
    // The stream's stanza has its sender parsed already.
    const auto* stanza = dynamic_cast<const Stanza*>(&element);
    keepPresenceResource(stanza ? stanza->from().resource() : JID(element.attributeValue("from")).resource());
    m_presenceLast = true;
}

std::unique_ptr<Tag> RosterItem::madeItem() const {
    auto item = std::make_unique<Tag>("item", "jid", m_jid);
    item->setAttribute("name", m_name);
    std::size_t at = 0;
    std::string_view key;
    std::string_view value;
    while (rosterAttributeRead(m_attributes, at, key) && rosterAttributeRead(m_attributes, at, value)) {
        if (!key.empty()) item->attributeList().emplace_back(key, value);
    }
    for (const RosterGroupEntry& group : m_groups) {
        Tag* child = new Tag(item.get(), "group", group.name);
        if (group.order != 0) child->setAttributeNumber("itemtop", group.order);
    }
    return item;
}

std::unique_ptr<Tag> RosterItem::madePresence() const {
    // A resource that is no longer in the map yields an unavailable presence with no status and no
    // priority.
    const std::string resource = presenceResource();
    const Resource* held = findResource(resource);
    std::unique_ptr<Tag> presence(Stanza::buildPresence(JID(), held ? held->status() : std::string(),
                                                        held ? held->presence() : PresenceUnavailable));
    presence->setAttribute("from", resource.empty() ? m_jid : m_jid + "/" + resource);
    // New resources start with priority 0, so a 0 that was really received is left out as well.
    if (held && held->priority() != 0) new Tag(presence.get(), "priority", std::to_string(held->priority()));
    return presence;
}

void RosterItem::setPresence(const std::string& resource, PresenceShow presence) {
    if (Resource* r = findResource(resource))
        r->setPresence(presence);
    else
        m_resources.emplace(resource, std::make_unique<Resource>(0, std::string(), presence));
}

// A resource created here is unavailable but already makes online() true; updateResource therefore
// calls setPresence first.
void RosterItem::setStatus(const std::string& resource, const std::string& status) {
    if (Resource* r = findResource(resource))
        r->setStatus(status);
    else
        m_resources.emplace(resource, std::make_unique<Resource>(0, status, PresenceUnavailable));
}

void RosterItem::setPriority(const std::string& resource, int32_t priority) {
    if (Resource* r = findResource(resource))
        r->setPriority(priority);
    else
        m_resources.emplace(resource, std::make_unique<Resource>(priority, std::string(), PresenceUnavailable));
}

// A pending request raises the state by one: to is 4, and to with ask is 5. The state both has no
// such form, so ask is ignored there.
void RosterItem::setSubscription(const std::string& subscription, bool ask) {
    if (subscription == "from")
        m_subscription = ask ? SubscriptionFromAsk : SubscriptionFrom;
    else if (subscription == "to")
        m_subscription = ask ? SubscriptionToAsk : SubscriptionTo;
    else if (subscription == "none")
        m_subscription = ask ? SubscriptionNoneAsk : SubscriptionNone;
    else if (subscription == "both")
        m_subscription = SubscriptionBoth;
}

// Deletes the resource, so pointers obtained from resource() end here; an unknown name does
// nothing.
void RosterItem::removeResource(const std::string& resource) { m_resources.erase(resource); }

}  // namespace xmpp
