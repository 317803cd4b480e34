/*
 * Maps an avatar state to an "x" element and back, keeping three cases apart: no "photo" (not
 * ready), an empty one (no image) and one with the hash.
 */
#include "xmpp/xml/vcardupdate.h"

#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

VCardUpdate::VCardUpdate() : StanzaExtension(ExtVCardUpdate), m_valid(true) {}

// With an empty hash tag() returns null; an empty "photo" is written only after one was parsed.
VCardUpdate::VCardUpdate(const std::string& hash)
    : StanzaExtension(ExtVCardUpdate),
      m_hash(hash),
      m_notReady(false),
      m_noImage(hash.empty()),
      m_valid(!hash.empty()) {}

VCardUpdate::VCardUpdate(const Tag* element) : StanzaExtension(ExtVCardUpdate) {
    if (!element || element->elementName() != "x" || element->attributeValue("xmlns") != NS_X_VCARD_UPDATE) return;
    m_valid = true;
    if (const Tag* photo = element->childNamed("photo")) {
        m_notReady = false;
        m_hash = photo->text();
        m_noImage = m_hash.empty();
    }
}

Tag* VCardUpdate::tag() const {
    if (!m_valid) return nullptr;
    Tag* t = new Tag("x", "xmlns", NS_X_VCARD_UPDATE);
    if (!m_notReady) new Tag(t, "photo", m_noImage ? std::string() : m_hash);
    return t;
}

}  // namespace xmpp
