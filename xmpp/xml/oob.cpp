/*
 * Converts out-of-band data between a Tag element and its url, description and form, with m_valid
 * deciding whether tag() builds anything.
 */
#include "xmpp/xml/oob.h"

#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

OOB::OOB(const std::string& url, const std::string& desc, bool iqForm)
    : StanzaExtension(ExtOOB), m_url(url), m_desc(desc), m_iqForm(iqForm), m_valid(!url.empty()) {}

// Validity needs only the child's presence, so an empty "url" element still counts, unlike in the
// other constructor.
OOB::OOB(const Tag* element) : StanzaExtension(ExtOOB) {
    if (!element) return;
    const std::string& name = element->elementName();
    const std::string xmlns = element->attributeValue("xmlns");
    if (name == "query" && xmlns == NS_IQ_OOB)
        m_iqForm = true;
    else if (name != "x" || xmlns != NS_X_OOB)
        return;
    if (const Tag* url = element->childNamed("url")) {
        m_url = url->text();
        m_valid = true;
    }
    if (const Tag* desc = element->childNamed("desc")) m_desc = desc->text();
}

// Null when not valid; otherwise a new tree to which this object keeps no pointer.
Tag* OOB::tag() const {
    if (!m_valid) return nullptr;
    Tag* t = m_iqForm ? new Tag("query", "xmlns", NS_IQ_OOB) : new Tag("x", "xmlns", NS_X_OOB);
    new Tag(t, "url", m_url);
    if (!m_desc.empty()) new Tag(t, "desc", m_desc);
    return t;
}

}  // namespace xmpp
