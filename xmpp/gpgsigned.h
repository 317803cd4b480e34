#pragma once

#include "xmpp/stanzaextension.h"

#include <string>

namespace xmpp {

// The signature marker, "x" in "jabber:x:signed"; its text is the armoured payload.
class GPGSigned : public StanzaExtension {
public:
    // Valid exactly when the text is not empty.
    explicit GPGSigned(const std::string& signature);
    // Valid when the element is "x" in "jabber:x:signed"; its text may be empty.
    explicit GPGSigned(const Tag* element);

    Tag* tag() const override;

    const std::string& signature() const { return m_signature; }
    bool valid() const { return m_valid; }

private:
    std::string m_signature;
    bool m_valid = false;
};

} // namespace xmpp
