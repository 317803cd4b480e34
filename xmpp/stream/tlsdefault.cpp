/*
 * Forwards each TLS operation to the implementation held in m_impl and gives a fixed answer when
 * there is none. The constructor leaves m_impl empty, so encrypt, handshake and isSecure return
 * false, decrypt returns 0, and cleanup and the two certificate setters do nothing.
 */
#include "xmpp/stream/tlsdefault.h"

namespace xmpp {

TLSDefault::TLSDefault(TLSHandler* handler, const std::string& server, int type) : TLSBase(handler, server) {
    // No backend is built in, whatever kind is asked for.
    static_cast<void>(type);
}

TLSDefault::~TLSDefault() = default;

int TLSDefault::types() { return 0; }

bool TLSDefault::encrypt(const std::string& data) { return m_impl ? m_impl->encrypt(data) : false; }

int TLSDefault::decrypt(const std::string& data) { return m_impl ? m_impl->decrypt(data) : 0; }

void TLSDefault::cleanup() {
    if (m_impl) m_impl->cleanup();
}

bool TLSDefault::handshake() { return m_impl ? m_impl->handshake() : false; }

bool TLSDefault::isSecure() const { return m_impl ? m_impl->isSecure() : false; }

void TLSDefault::setCACertificates(const std::list<std::string>& cacerts) {
    if (m_impl) m_impl->setCACertificates(cacerts);
}

// Without an implementation the reference is to the base class's own member, which lives as long
// as this object.
const CertificateInfo& TLSDefault::certificateInfo() const { return m_impl ? m_impl->certificateInfo() : m_certInfo; }

void TLSDefault::setClientCertificate(const std::string& clientKey, const std::string& clientCerts) {
    if (m_impl) m_impl->setClientCertificate(clientKey, clientCerts);
}

}  // namespace xmpp
