/*
 * Maps an incoming child element to the typed extension that can read it, by comparing the element
 * name and then its xmlns with the known pairs; a pair that matches nothing gives null.
 */
#include "xmpp/xml/stanzaextensionfactory.h"

#include "xmpp/xml/delayeddelivery.h"
#include "xmpp/xml/gpgencrypted.h"
#include "xmpp/xml/gpgsigned.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/oob.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/vcardupdate.h"

namespace xmpp {

StanzaExtension* StanzaExtensionFactory::create(const Tag* tag) {
    if (!tag) return nullptr;
    const std::string& name = tag->elementName();
    const std::string xmlns = tag->attributeValue("xmlns");
    if (name == "x") {
        if (xmlns == NS_X_OOB) return new OOB(tag);
        if (xmlns == NS_X_VCARD_UPDATE) return new VCardUpdate(tag);
        if (xmlns == NS_X_SIGNED) return new GPGSigned(tag);
        if (xmlns == NS_X_ENCRYPTED) return new GPGEncrypted(tag);
        // "jabber:x:delay" is understood by XDelayedDelivery but never made here.
        return nullptr;
    }
    // OOB is built from this element as well as from the "x" form above.
    if (name == "query" && xmlns == NS_IQ_OOB) return new OOB(tag);
    if (name == "delay" && xmlns == NS_DELAY) return new DelayedDelivery(tag);
    return nullptr;
}

}  // namespace xmpp
