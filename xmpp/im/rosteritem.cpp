#include "xmpp/im/rosteritem.h"

namespace xmpp {

RosterItem::RosterItem(const JID& jid, const std::string& name) : m_name(name), m_jid(jid.bare()) {}

RosterItem::~RosterItem() {
    // Resources before the element copy, as the owner expects.
    m_resources.clear();
    m_element.reset();
}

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

void RosterItem::setElement(Tag* element) {
    if (element != m_element.get()) m_element.reset(element);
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
