/*
 * Callback interface for the results of a TLS layer: encrypted output, decrypted output and the
 * handshake outcome, each passed with the TLS object concerned.
 */
#pragma once

#include "xmpp/stream/certificateinfo.h"

#include <string>

namespace xmpp {

class TLSBase;

class TLSHandler {
public:
    virtual ~TLSHandler() = default;
    virtual void handleEncryptedData(const TLSBase* tls, const std::string& data) = 0;
    virtual void handleDecryptedData(const TLSBase* tls, const std::string& data) = 0;
    virtual void handleHandshakeResult(const TLSBase* tls, bool success, const CertificateInfo& info) = 0;
};

}  // namespace xmpp
