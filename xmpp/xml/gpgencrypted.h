#pragma once

#include "xmpp/xml/textmarker.h"

namespace xmpp {

// The encryption marker, "x" in "jabber:x:encrypted"; its text is the encrypted payload.
class GPGEncrypted : public TextMarker {
public:
    explicit GPGEncrypted(const std::string& encrypted);
    explicit GPGEncrypted(const Tag* element);

    const std::string& encrypted() const { return payload(); }
};

}  // namespace xmpp
