#pragma once

#include "xmpp/xml/delaymarker.h"

namespace xmpp {

// Delayed delivery marker, element "x" in "jabber:x:delay" (the older form).
class XDelayedDelivery : public DelayMarker {
public:
    XDelayedDelivery(const JID& from, const std::string& stamp, const std::string& reason = std::string());
    explicit XDelayedDelivery(const Tag* element);
};

}  // namespace xmpp
