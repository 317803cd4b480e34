/*
 * Checks that TLSDefault without a backend refuses to work for every kind tried: operations report
 * failure, certificate data stays empty and the handler is never called.
 */
#include "xmpp/stream/tlsdefault.h"
#include "xmpp/stream/tlshandler.h"

#include <gtest/gtest.h>

namespace {

class CountingTLSHandler : public xmpp::TLSHandler {
public:
    // All three callbacks share one counter, so a single check for zero covers them.
    void handleEncryptedData(const xmpp::TLSBase*, const std::string&) override { ++calls; }
    void handleDecryptedData(const xmpp::TLSBase*, const std::string&) override { ++calls; }
    void handleHandshakeResult(const xmpp::TLSBase*, bool, const xmpp::CertificateInfo&) override { ++calls; }
    int calls = 0;
};

TEST(TLSDefault, WithoutABackendEveryOperationFails) {
    EXPECT_EQ(xmpp::TLSDefault::types(), 0);
    for (const int kind : {1, 2, 4, 8, 0, 99}) {
        SCOPED_TRACE(kind);
        CountingTLSHandler handler;
        xmpp::TLSDefault tls(&handler, "localhost", kind);
        EXPECT_FALSE(tls.handshake());
        EXPECT_FALSE(tls.encrypt("<iq/>"));
        EXPECT_EQ(tls.decrypt("\x16\x03\x01"), 0);
        EXPECT_FALSE(tls.isSecure());
        // These calls give no result to check; the expectations after them show that they fill in
        // no certificate data and trigger no callback.
        tls.setCACertificates({"ca.pem"});
        tls.setClientCertificate("key", "cert");
        tls.cleanup();
        const xmpp::CertificateInfo& info = tls.certificateInfo();
        EXPECT_TRUE(info.issuer.empty());
        EXPECT_TRUE(info.server.empty());
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(handler.calls, 0);
    }
}

}  // namespace
