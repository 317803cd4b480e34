#pragma once

#include "xmpp/xml/jid.h"
#include "xmpp/xml/stanzaextension.h"

#include <string>

namespace xmpp {

// What the two delayed-delivery forms share: a sender, a time stamp and a
// reason, read from and written to one element whose name and namespace the
// concrete form fixes.
class DelayMarker : public StanzaExtension {
public:
    Tag* tag() const override;

    const JID& from() const { return m_from; }
    const std::string& stamp() const { return m_stamp; }
    const std::string& reason() const { return m_reason; }
    bool valid() const { return m_valid; }

protected:
    // Valid exactly when stamp is not empty.
    DelayMarker(int type, const char* name, const std::string& ns, const JID& from, const std::string& stamp,
                const std::string& reason);
    // Valid when the element has that name and namespace and a "stamp" attribute.
    DelayMarker(int type, const char* name, const std::string& ns, const Tag* element);

private:
    const char* m_name;
    const std::string& m_ns;
    JID m_from;
    std::string m_stamp;
    std::string m_reason;
    bool m_valid = false;
};

}  // namespace xmpp
