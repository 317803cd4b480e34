/*
 * Joins the library's client to the proxy in both directions. Parsed elements and parse errors go
 * up to the proxy's dispatch, and outgoing bytes pass from sendData through rawSend into its
 * sendRawData. The data-path overrides hold the core manager, then leave the real work to the base
 * class.
 */
#include "core/bridge/xmppclient.h"

#include <atomic>

#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/handlers/unconfirmedlines.h"
#include "xmpp/xml/tag.h"

namespace {

// Counts from 1, so 0 stays free: the proxy stores 0 as the current generation while it has no
// client.
std::uint64_t nextGeneration() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1) + 1;
}

// Holds the core manager for the duration of one call of the library's data
// path, so the singletons around it cannot be missing halfway.
class CoreScope {
public:
    CoreScope() : m_manager(KXCoreManager::sharedInstance()) {}

private:
    std::shared_ptr<KXCoreManager> m_manager;
};

}  // namespace

XmppClient::XmppClient(const std::string& server) : xmpp::Client(server), m_generation(nextGeneration()) {
    KXCoreManager::sharedInstance();
}

XmppClient::XmppClient(const xmpp::JID& jid, const std::string& password, int port)
    : xmpp::Client(jid, password, port), m_generation(nextGeneration()) {
    KXCoreManager::sharedInstance();
}

XmppClient::~XmppClient() = default;

void XmppClient::handleTag(xmpp::Tag* tag) {
    if (!tag) return;
    CoreScope scope;
    XmppProxy::instance()->dispatchTag(this, tag);
}

void XmppClient::handleTagError(xmpp::Tag* tag, const std::string& text) {
    if (!tag) return;
    CoreScope scope;
    XmppProxy::instance()->dispatchTagWithText(this, tag, text);
}

void XmppClient::send(xmpp::Tag* tag) {
    if (tag && UnconfirmedLines::isLine(*tag) && !XmppProxy::instance()->lineSent(ownJid().bare(), *tag)) {
        // The tag belongs to this call, so a line that is not passed on to the library must be
        // freed here.
        delete tag;  // this connection has the line already
        return;
    }
    xmpp::Client::send(tag);
}

bool XmppClient::rawSend(const std::string& data) { return XmppProxy::instance()->sendRawData(this, data); }

bool XmppClient::sendData(const std::string& data) { return rawSend(data); }

void XmppClient::handleCompressedData(const std::string& data) {
    CoreScope scope;
    xmpp::ClientBase::handleCompressedData(data);
}

void XmppClient::handleDecompressedData(const std::string& data) {
    CoreScope scope;
    xmpp::ClientBase::handleDecompressedData(data);
}

void XmppClient::handleReceivedData(const xmpp::ConnectionBase* connection, const std::string& data) {
    CoreScope scope;
    // Noted before the library handles the bytes, so data that completes no element yet still
    // counts as received.
    XmppProxy::instance()->noteReceived(this);
    xmpp::ClientBase::handleReceivedData(connection, data);
}

void XmppClient::handleConnect(const xmpp::ConnectionBase* connection) {
    CoreScope scope;
    static std::atomic<std::uint64_t> streams{0};
    // Set before the base class handles the connection, so whatever it sends already sees the new
    // number. All clients share the counter: if two clients took 1 and 2, a reconnection of the
    // first gets 3.
    m_stream.store(streams.fetch_add(1) + 1);
    xmpp::ClientBase::handleConnect(connection);
}

void XmppClient::handleEncryptedData(const xmpp::TLSBase* tls, const std::string& data) {
    CoreScope scope;
    xmpp::ClientBase::handleEncryptedData(tls, data);
}

void XmppClient::handleDecryptedData(const xmpp::TLSBase* tls, const std::string& data) {
    CoreScope scope;
    xmpp::ClientBase::handleDecryptedData(tls, data);
}

void XmppClient::handleHandshakeResult(const xmpp::TLSBase* tls, bool success, const xmpp::CertificateInfo& info) {
    CoreScope scope;
    xmpp::ClientBase::handleHandshakeResult(tls, success, info);
}

// Overloads the library's handleDisconnect rather than replacing it; the header's using
// declaration keeps the base forms callable.
void XmppClient::handleDisconnect(const xmpp::ConnectionBase* connection, xmpp::ConnectionError reason) {
    CoreScope scope;
    xmpp::ClientBase::handleDisconnect(connection, reason, true);
}
