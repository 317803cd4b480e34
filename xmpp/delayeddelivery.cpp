/*
 * Converts a delay notice between its XML element and an object. Parsing marks the object valid
 * only after the element name, namespace and stamp have passed, and tag() builds nothing for an
 * object not marked valid.
 */
#include "xmpp/delayeddelivery.h"

#include "xmpp/namespaces.h"
#include "xmpp/tag.h"

namespace xmpp {

DelayedDelivery::DelayedDelivery(const JID& from, const std::string& stamp,
    const std::string& reason)
    : StanzaExtension(ExtDelay), m_from(from), m_stamp(stamp), m_reason(reason),
      m_valid(!stamp.empty())
{
}

DelayedDelivery::DelayedDelivery(const Tag* element)
    : StanzaExtension(ExtDelay)
{
    if (!element || element->elementName() != "delay"
        || element->attributeValue("xmlns") != NS_DELAY
        || !element->hasAttributeValue("stamp"))
        return;
    m_reason = element->text();
    m_stamp = element->attributeValue("stamp");
    m_from.setJid(element->attributeValue("from"));
    m_valid = true;
}

// The caller owns the new element. Sender and reason are optional and left out when empty.
Tag* DelayedDelivery::tag() const
{
    if (!m_valid)
        return nullptr;
    Tag* t = new Tag("delay", "xmlns", NS_DELAY);
    if (m_from.hasServer())
        t->setAttribute("from", m_from.full());
    t->setAttribute("stamp", m_stamp);
    if (!m_reason.empty())
        t->setText(m_reason);
    return t;
}

} // namespace xmpp
