/*
 * Ties the generic text marker to the signature extension type and namespace, for a given
 * signature or a received element.
 */
#include "xmpp/xml/gpgsigned.h"

#include "xmpp/xml/namespaces.h"

namespace xmpp {

GPGSigned::GPGSigned(const std::string& signature) : TextMarker(ExtGPGSigned, NS_X_SIGNED, signature) {}

GPGSigned::GPGSigned(const Tag* element) : TextMarker(ExtGPGSigned, NS_X_SIGNED, element) {}

}  // namespace xmpp
