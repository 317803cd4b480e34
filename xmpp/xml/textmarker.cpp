/*
 * Converts between an "x" element of a given namespace and its text, with tag() giving null while
 * the marker is not valid.
 */
#include "xmpp/xml/textmarker.h"

#include "xmpp/xml/tag.h"

namespace xmpp {

// The namespace is held by reference, so the string passed here must outlive the marker.
TextMarker::TextMarker(int type, const std::string& ns, const std::string& text)
    : StanzaExtension(type), m_ns(ns), m_text(text), m_valid(!text.empty()) {}

TextMarker::TextMarker(int type, const std::string& ns, const Tag* element) : StanzaExtension(type), m_ns(ns) {
    if (!element || element->elementName() != "x" || element->attributeValue("xmlns") != ns) return;
    m_text = element->text();
    m_valid = true;
}

Tag* TextMarker::tag() const {
    if (!m_valid) return nullptr;
    Tag* t = new Tag("x", m_text);
    t->setAttribute("xmlns", m_ns);
    return t;
}

}  // namespace xmpp
