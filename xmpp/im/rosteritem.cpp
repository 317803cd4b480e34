#include "xmpp/im/rosteritem.h"

#include <cstring>
#include <string_view>

namespace xmpp {

namespace {

void rosterAttributeAppend(std::string& packed, const std::string& text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    char length[sizeof size];
    std::memcpy(length, &size, sizeof size);
    packed.append(length, sizeof size);
    packed.append(text);
}

// The text at `at` in `packed`, `at` moved past it; nothing once the rest is too short.
bool rosterAttributeRead(const std::string& packed, std::size_t& at, std::string_view& text) {
    std::uint32_t size = 0;
    if (packed.size() - at < sizeof size) return false;
    std::memcpy(&size, packed.data() + at, sizeof size);
    at += sizeof size;
    if (packed.size() - at < size) return false;
    text = std::string_view(packed).substr(at, size);
    at += size;
    return true;
}

}  // namespace

RosterItem::RosterItem(const JID& jid, const std::string& name) : m_name(name), m_jid(jid.bare()) {}

RosterItem::~RosterItem() = default;

void RosterItem::setName(const std::string& name) {
    m_name = name;
    m_changed = true;
}

void RosterItem::setGroups(const RosterGroupList& groups) {
    m_groups = groups;
    m_changed = true;
}

const Resource* RosterItem::resource(const std::string& name) const { return findResource(name); }

Resource* RosterItem::findResource(const std::string& name) const {
    const auto it = m_resources.find(name);
    return it == m_resources.end() ? nullptr : it->second.get();
}

std::string RosterItem::attribute(const std::string& name) const {
    std::size_t at = 0;
    std::string_view key;
    std::string_view value;
    while (rosterAttributeRead(m_attributes, at, key) && rosterAttributeRead(m_attributes, at, value)) {
        if (key == name) return std::string(value);
    }
    return std::string();
}

void RosterItem::setAttributes(const Tag& element) {
    std::string packed;
    for (const auto& [name, value] : element.attributeList()) {
        if (name == "jid" || name == "name") continue;
        rosterAttributeAppend(packed, name);
        rosterAttributeAppend(packed, value);
    }
    packed.shrink_to_fit();
    m_attributes.swap(packed);
}

void RosterItem::setPresence(const std::string& resource, PresenceShow presence) {
    if (Resource* r = findResource(resource))
        r->setPresence(presence);
    else
        m_resources.emplace(resource, std::make_unique<Resource>(0, std::string(), presence));
}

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

void RosterItem::removeResource(const std::string& resource) { m_resources.erase(resource); }

}  // namespace xmpp
