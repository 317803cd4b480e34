#pragma once

#include "xmpp/stream/tlsbase.h"

#include <list>
#include <memory>
#include <string>

namespace xmpp {

// Picks a TLS implementation for the stream. This build has none, so every
// operation reports failure and no handler operation is ever called.
class TLSDefault : public TLSBase {
public:
    enum Type { VerifyingClient = 1, AnonymousClient = 2, VerifyingServer = 4, AnonymousServer = 8 };

    TLSDefault(TLSHandler* handler, const std::string& server, int type = VerifyingClient);
    ~TLSDefault() override;

    // The kinds this build supports, as a bit set of Type.
    static int types();

    bool encrypt(const std::string& data) override;
    int decrypt(const std::string& data) override;
    void cleanup() override;
    bool handshake() override;
    bool isSecure() const override;
    void setCACertificates(const std::list<std::string>& cacerts) override;
    const CertificateInfo& certificateInfo() const override;
    void setClientCertificate(const std::string& clientKey, const std::string& clientCerts) override;

private:
    std::unique_ptr<TLSBase> m_impl;
};

}  // namespace xmpp
