#pragma once

#include "xmpp/xml/textmarker.h"

namespace xmpp {

// The signature marker, "x" in "jabber:x:signed"; its text is the armoured payload.
class GPGSigned : public TextMarker {
public:
    explicit GPGSigned(const std::string& signature);
    explicit GPGSigned(const Tag* element);

    const std::string& signature() const { return payload(); }
};

}  // namespace xmpp
