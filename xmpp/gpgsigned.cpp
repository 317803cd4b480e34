/*
 * Converts between an "x" element in the signed namespace and its text, with a validity flag that
 * decides whether an element can be written.
 */
#include "xmpp/gpgsigned.h"

#include "xmpp/namespaces.h"
#include "xmpp/tag.h"

namespace xmpp {

GPGSigned::GPGSigned(const std::string& signature)
    : StanzaExtension(ExtGPGSigned), m_signature(signature), m_valid(!signature.empty())
{
}

GPGSigned::GPGSigned(const Tag* element)
    : StanzaExtension(ExtGPGSigned)
{
    // Both name and namespace must match, because the encrypted marker is also named "x".
    if (!element || element->elementName() != "x"
        || element->attributeValue("xmlns") != NS_X_SIGNED)
        return;
    m_signature = element->text();
    m_valid = true;
}

Tag* GPGSigned::tag() const
{
    if (!m_valid)
        return nullptr;
    Tag* t = new Tag("x", m_signature);
    t->setAttribute("xmlns", NS_X_SIGNED);
    return t;
}

} // namespace xmpp
