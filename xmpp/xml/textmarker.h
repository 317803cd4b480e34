#pragma once

#include "xmpp/xml/stanzaextension.h"

#include <string>

namespace xmpp {

// An "x" element of one namespace whose only content is its text: the signed
// and encrypted markers.
class TextMarker : public StanzaExtension {
public:
    Tag* tag() const override;

    bool valid() const { return m_valid; }

protected:
    // Valid exactly when the text is not empty.
    TextMarker(int type, const std::string& ns, const std::string& text);
    // Valid when the element is "x" in that namespace; its text may be empty.
    TextMarker(int type, const std::string& ns, const Tag* element);

    const std::string& payload() const { return m_text; }

private:
    const std::string& m_ns;
    std::string m_text;
    bool m_valid = false;
};

}  // namespace xmpp
