#pragma once

#include "xmpp/stanzaextension.h"

#include <string>

namespace xmpp {

// The encryption marker, "x" in "jabber:x:encrypted"; its text is the armoured payload.
class GPGEncrypted : public StanzaExtension {
public:
    // Valid exactly when the text is not empty.
    explicit GPGEncrypted(const std::string& encrypted);
    // Valid when the element is "x" in "jabber:x:encrypted"; its text may be empty.
    explicit GPGEncrypted(const Tag* element);

    Tag* tag() const override;

    const std::string& encrypted() const { return m_encrypted; }
    bool valid() const { return m_valid; }

private:
    std::string m_encrypted;
    bool m_valid = false;
};

} // namespace xmpp
