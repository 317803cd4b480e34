/*
 * Ties the generic text marker to the encryption extension type and namespace, for a given payload
 * or a received element.
 */
#include "xmpp/xml/gpgencrypted.h"

#include "xmpp/xml/namespaces.h"

namespace xmpp {

GPGEncrypted::GPGEncrypted(const std::string& encrypted) : TextMarker(ExtGPGEncrypted, NS_X_ENCRYPTED, encrypted) {}

GPGEncrypted::GPGEncrypted(const Tag* element) : TextMarker(ExtGPGEncrypted, NS_X_ENCRYPTED, element) {}

}  // namespace xmpp
