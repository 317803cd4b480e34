#pragma once

#include "xmpp/xml/stanzaextension.h"

#include <string>

namespace xmpp {

// The vCard-avatar update, "x" in "vcard-temp:x:update", carried in presence.
class VCardUpdate : public StanzaExtension {
public:
    // "Not ready": writes an "x" without a "photo" child.
    VCardUpdate();
    // The avatar's hash; an empty hash gives an extension that is not valid.
    explicit VCardUpdate(const std::string& hash);
    explicit VCardUpdate(const Tag* element);

    Tag* tag() const override;

    const std::string& hash() const { return m_hash; }
    bool notReady() const { return m_notReady; }
    bool noImage() const { return m_noImage; }
    bool valid() const { return m_valid; }

private:
    std::string m_hash;
    bool m_notReady = true;
    bool m_noImage = true;
    bool m_valid = false;
};

}  // namespace xmpp
