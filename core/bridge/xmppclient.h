#pragma once
// The core's client: the library's client whose every parsed element and
// parse error is handed to XmppProxy (processed on the proxy queue whatever
// thread parsed it), and whose every raw write goes through XmppProxy, which
// writes only for the current client and a live connection.
//
// Held in std::shared_ptr by the proxy; each client carries a generation
// number unique in the process, by which the proxy tells whether work
// started for a client still concerns the current one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "xmpp/client/client.h"

class XmppClient : public xmpp::Client {
public:
    explicit XmppClient(const std::string& server);
    XmppClient(const xmpp::JID& jid, const std::string& password, int port = -1);
    ~XmppClient() override;

    std::uint64_t generation() const { return m_generation; }
    // The number of the client's current stream: a new one, growing and
    // unique in the process, each time its connection is made (a
    // reconnection keeps the client and its generation); 0 before the first.
    std::uint64_t stream() const { return m_stream.load(); }

    // The parser's output: to the proxy.
    void handleTag(xmpp::Tag* tag) override;
    void handleTagError(xmpp::Tag* tag, const std::string& text) override;
    // Every stanza the library or the core sends; a line (a message with a
    // seq_id and a body) is first noted by the proxy until it is confirmed.
    void send(xmpp::Tag* tag) override;
    // The raw send: through the proxy.
    bool rawSend(const std::string& data);
    // Every unencrypted write of the library (after compression when it is
    // active) ends here.
    bool sendData(const std::string& data) override;

    // The library's data path, with the core's singletons held for the call.
    void handleCompressedData(const std::string& data) override;
    void handleDecompressedData(const std::string& data) override;
    void handleReceivedData(const xmpp::ConnectionBase* connection, const std::string& data) override;
    void handleConnect(const xmpp::ConnectionBase* connection) override;
    void handleEncryptedData(const xmpp::TLSBase* tls, const std::string& data) override;
    void handleDecryptedData(const xmpp::TLSBase* tls, const std::string& data) override;
    void handleHandshakeResult(const xmpp::TLSBase* tls, bool success, const xmpp::CertificateInfo& info) override;
    using xmpp::ClientBase::handleDisconnect;
    // Reports the disconnect to the listeners; nothing in the client calls it.
    void handleDisconnect(const xmpp::ConnectionBase* connection, xmpp::ConnectionError reason);

    // The connection the library uses (tests install their own transport
    // through setConnection before connect).
    using xmpp::ClientBase::connection;

private:
    const std::uint64_t m_generation;
    std::atomic<std::uint64_t> m_stream{0};
};
