/*
 * Declares the operations a TLS implementation must supply and holds the state they share: the
 * handler, the server name, the certificate details and the secure flag. The two getters return
 * the stored values unless a subclass overrides them.
 */
#pragma once

#include "xmpp/stream/certificateinfo.h"

#include <list>
#include <string>

namespace xmpp {

class TLSHandler;

// The interface of a TLS layer between the stream core and the transport.
class TLSBase {
public:
    TLSBase(TLSHandler* handler, const std::string& server) : m_handler(handler), m_server(server) {}
    virtual ~TLSBase() = default;

    TLSBase(const TLSBase&) = delete;
    TLSBase& operator=(const TLSBase&) = delete;

    virtual bool encrypt(const std::string& data) = 0;
    virtual int decrypt(const std::string& data) = 0;
    virtual void cleanup() = 0;
    virtual bool handshake() = 0;
    virtual bool isSecure() const { return m_secure; }
    virtual void setCACertificates(const std::list<std::string>& cacerts) = 0;
    virtual const CertificateInfo& certificateInfo() const { return m_certInfo; }
    virtual void setClientCertificate(const std::string& clientKey, const std::string& clientCerts) = 0;

protected:
    // Not deleted here, so the handler must stay alive for as long as an implementation may call
    // it.
    TLSHandler* m_handler;
    std::string m_server;
    CertificateInfo m_certInfo;
    // Stays false until an implementation sets it; nothing in this class does.
    bool m_secure = false;
};

}  // namespace xmpp
