/*
 * Converts between an "x" element in the encrypted namespace and its text, with a validity flag
 * that decides whether an element can be written.
 */
#include "xmpp/gpgencrypted.h"

#include "xmpp/namespaces.h"
#include "xmpp/tag.h"

namespace xmpp {

GPGEncrypted::GPGEncrypted(const std::string& encrypted)
    : StanzaExtension(ExtGPGEncrypted), m_encrypted(encrypted), m_valid(!encrypted.empty())
{
}

GPGEncrypted::GPGEncrypted(const Tag* element)
    : StanzaExtension(ExtGPGEncrypted)
{
    if (!element || element->elementName() != "x"
        || element->attributeValue("xmlns") != NS_X_ENCRYPTED)
        return;
    m_encrypted = element->text();
    m_valid = true;
}

Tag* GPGEncrypted::tag() const
{
    // An element read with empty text is still valid and is written back, while an empty string
    // gives null.
    if (!m_valid)
        return nullptr;
    Tag* t = new Tag("x", m_encrypted);
    t->setAttribute("xmlns", NS_X_ENCRYPTED);
    return t;
}

} // namespace xmpp
