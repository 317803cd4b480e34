#include "xmpp/gpgencrypted.h"

#include "xmpp/namespaces.h"

namespace xmpp {

GPGEncrypted::GPGEncrypted(const std::string& encrypted)
    : TextMarker(ExtGPGEncrypted, NS_X_ENCRYPTED, encrypted)
{
}

GPGEncrypted::GPGEncrypted(const Tag* element)
    : TextMarker(ExtGPGEncrypted, NS_X_ENCRYPTED, element)
{
}

} // namespace xmpp
