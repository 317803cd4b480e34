#pragma once

#include <string>

namespace xmpp {

// The peer's certificate and the negotiated connection, as a TLS layer would
// describe them. No TLS layer exists in this build, so it stays empty.
struct CertificateInfo {
    std::string issuer;
    std::string server;
    std::string protocol;
    std::string cipher;
    std::string mac;
    std::string compression;
    int status = 0;
    bool chain = false;
};

}  // namespace xmpp
