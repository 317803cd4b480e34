/*
 * Fixes the extension type, element name and namespace of this delay form; DelayMarker does the
 * validation, parsing and writing for both constructors.
 */
#include "xmpp/xml/delayeddelivery.h"

#include "xmpp/xml/namespaces.h"

namespace xmpp {

DelayedDelivery::DelayedDelivery(const JID& from, const std::string& stamp, const std::string& reason)
    : DelayMarker(ExtDelay, "delay", NS_DELAY, from, stamp, reason) {}

DelayedDelivery::DelayedDelivery(const Tag* element) : DelayMarker(ExtDelay, "delay", NS_DELAY, element) {}

}  // namespace xmpp
