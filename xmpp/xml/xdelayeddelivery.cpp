/*
 * Fixes the extension type, element name and namespace, leaving all other work to DelayMarker.
 */
#include "xmpp/xml/xdelayeddelivery.h"

#include "xmpp/xml/namespaces.h"

namespace xmpp {

XDelayedDelivery::XDelayedDelivery(const JID& from, const std::string& stamp, const std::string& reason)
    : DelayMarker(ExtXDelay, "x", NS_X_DELAY, from, stamp, reason) {}

// Keep these constants matching the constructor above.
XDelayedDelivery::XDelayedDelivery(const Tag* element) : DelayMarker(ExtXDelay, "x", NS_X_DELAY, element) {}

}  // namespace xmpp
