/*
 * Reads and writes the older delay marker. Either constructor settles m_valid once, and tag()
 * relies on it: an invalid marker yields null instead of an element without a stamp.
 */
#include "xmpp/xdelayeddelivery.h"

#include "xmpp/namespaces.h"
#include "xmpp/tag.h"

namespace xmpp {

XDelayedDelivery::XDelayedDelivery(const JID& from, const std::string& stamp,
    const std::string& reason)
    : StanzaExtension(ExtXDelay), m_from(from), m_stamp(stamp), m_reason(reason),
      m_valid(!stamp.empty())
{
}

XDelayedDelivery::XDelayedDelivery(const Tag* element)
    : StanzaExtension(ExtXDelay)
{
    // Any mismatch leaves the marker invalid with stamp and reason empty, because nothing is
    // copied before all checks pass.
    if (!element || element->elementName() != "x"
        || element->attributeValue("xmlns") != NS_X_DELAY
        || !element->hasAttributeValue("stamp"))
        return;
    m_reason = element->text();
    m_stamp = element->attributeValue("stamp");
    m_from.setJid(element->attributeValue("from"));
    m_valid = true;
}

Tag* XDelayedDelivery::tag() const
{
    if (!m_valid)
        return nullptr;
    // The element is allocated here and handed out as a raw pointer; this object keeps no
    // reference to it.
    Tag* t = new Tag("x", "xmlns", NS_X_DELAY);
    if (m_from.hasServer())
        t->setAttribute("from", m_from.full());
    t->setAttribute("stamp", m_stamp);
    if (!m_reason.empty())
        t->setText(m_reason);
    return t;
}

} // namespace xmpp
