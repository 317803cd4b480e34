#pragma once

#include "xmpp/xml/delaymarker.h"

namespace xmpp {

// Delayed delivery marker, element "delay" in "urn:xmpp:delay".
class DelayedDelivery : public DelayMarker {
public:
    DelayedDelivery(const JID& from, const std::string& stamp, const std::string& reason = std::string());
    explicit DelayedDelivery(const Tag* element);
};

}  // namespace xmpp
