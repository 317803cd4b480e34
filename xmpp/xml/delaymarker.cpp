/*
 * Holds the reading and writing common to the delay markers. The constructors decide validity,
 * from the stamp or from the element, and tag() writes an element only for a valid marker, leaving
 * out an absent sender or reason.
 */
#include "xmpp/xml/delaymarker.h"

#include "xmpp/xml/tag.h"

namespace xmpp {

// Keeps name as a pointer and ns as a reference, so both must outlive the marker; passing a
// temporary string for ns would leave m_ns dangling.
DelayMarker::DelayMarker(int type, const char* name, const std::string& ns, const JID& from, const std::string& stamp,
                         const std::string& reason)
    : StanzaExtension(type),
      m_name(name),
      m_ns(ns),
      m_from(from),
      m_stamp(stamp),
      m_reason(reason),
      m_valid(!stamp.empty()) {}

DelayMarker::DelayMarker(int type, const char* name, const std::string& ns, const Tag* element)
    : StanzaExtension(type), m_name(name), m_ns(ns) {
    // All checks come before the first assignment, so a rejected element leaves sender, stamp and
    // reason empty.
    if (!element || element->elementName() != name || element->attributeValue("xmlns") != ns ||
        !element->hasAttributeValue("stamp"))
        return;
    m_reason = element->text();
    m_stamp = element->attributeValue("stamp");
    m_from.setJid(element->attributeValue("from"));
    m_valid = true;
}

Tag* DelayMarker::tag() const {
    if (!m_valid) return nullptr;
    Tag* t = new Tag(m_name, "xmlns", m_ns);
    if (m_from.hasServer()) t->setAttribute("from", m_from.full());
    t->setAttribute("stamp", m_stamp);
    if (!m_reason.empty()) t->setText(m_reason);
    return t;
}

}  // namespace xmpp
