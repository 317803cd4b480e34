#pragma once

#include "xmpp/jid.h"
#include "xmpp/stanzaextension.h"

#include <string>

namespace xmpp {

// Delayed delivery marker, element "x" in "jabber:x:delay" (the older form).
class XDelayedDelivery : public StanzaExtension {
public:
    // Valid exactly when stamp is not empty.
    XDelayedDelivery(const JID& from, const std::string& stamp,
        const std::string& reason = std::string());
    // Valid when the element is "x" in "jabber:x:delay" with a "stamp" attribute.
    explicit XDelayedDelivery(const Tag* element);

    Tag* tag() const override;

    const JID& from() const { return m_from; }
    const std::string& stamp() const { return m_stamp; }
    const std::string& reason() const { return m_reason; }
    bool valid() const { return m_valid; }

private:
    JID m_from;
    std::string m_stamp;
    std::string m_reason;
    bool m_valid = false;
};

} // namespace xmpp
