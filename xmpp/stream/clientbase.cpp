// ClientBase: construction and lifetime, object access, connecting and disconnecting, the certificate report.
#include "xmpp/stream/clientbase.h"

#include "xmpp/stream/compressionbase.h"
#include "xmpp/stream/compressionzlib.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectiontcpclient.h"
#include "xmpp/stream/disco.h"
#include "xmpp/stream/tlsbase.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/parser.h"

#include <cstdio>
#include <iostream>

namespace xmpp {

// ---------------------------------------------------------------------------
// Construction and lifetime

ClientBase::ClientBase(const std::string& ns, const std::string& server, int port)
    : ClientBase(ns, std::string(), server, port) {}

ClientBase::ClientBase(const std::string& ns, const std::string& password, const std::string& server, int port)
    : m_namespace(ns),
      m_password(password),
      m_server(server),
      m_port(port),
      m_dispatcher(StanzaDispatcher::Environment{this,
                                                 [this](const std::string& feature) {
                                                     if (m_disco) m_disco->announceFeature(feature);
                                                 },
                                                 [this](const std::string& feature) {
                                                     if (m_disco) m_disco->withdrawFeature(feature);
                                                 }}),
      m_sasl(SaslLogin::Environment{[this]() -> const JID& { return m_jid; },
                                    [this]() -> const JID& { return m_authzid; },
                                    [this]() -> const std::string& { return m_password; }, [this] { return newId(); },
                                    [this](Tag* tag, bool sensitive) { sendElement(tag, sensitive); },
                                    [this](Tag* tag) { send(tag); }, &m_logInstance}) {
    init();
}

ClientBase::~ClientBase() {
    std::cout << "~ClientBase\n";
    restoreRawConnection();
    m_objects.releasePreviousConnection();
    m_encryptionActive.store(false);
    m_objects.releaseEncryption();
    m_compressionActive.store(false);
    m_objects.releaseCompression();
    m_parser.reset();
    // The responder unregisters itself from the registries, which still exist.
    m_disco.reset();
    m_dispatcher.deleteOwned();
}

void ClientBase::init() {
    if (!m_disco) {
        m_disco = std::make_unique<Disco>(this);
        m_disco->setSoftwareVersion("based on xmpp", LIBRARY_VERSION, "");
    }
    m_streamErrors.resetConditions();
    m_blocking.store(false);
    m_streamEnded.store(false);
    m_counters.reset();
    resetState();
}

void ClientBase::resetState() {}

// ---------------------------------------------------------------------------
// Object access

ConnectionBase* ClientBase::connection() const { return m_objects.connection().get(); }
CompressionBase* ClientBase::compression() const { return m_objects.compression().get(); }
TLSBase* ClientBase::encryption() const { return m_objects.encryption().get(); }
ConnectionBase* ClientBase::newConnectionInstance() const {
    const auto current = m_objects.connection();
    return current ? current->newInstance() : nullptr;
}

Disco* ClientBase::disco() const { return m_disco.get(); }

std::string ClientBase::username() const { return m_jid.username(); }
std::string ClientBase::password() const { return m_password; }

const JID& ClientBase::ownJid() const { return m_authzid.hasServer() ? m_authzid : m_jid; }

int ClientBase::connectionState() const {
    const auto conn = m_objects.connection();
    return conn ? conn->state() : ConnectionBase::StateDisconnected;
}

void ClientBase::setServer(const std::string& server) {
    m_server = server;
    if (const auto conn = m_objects.connection()) conn->setServer(server, -1);
}

void ClientBase::setClientCertificate(const std::string& clientKey, const std::string& clientCerts) {
    m_clientKey = clientKey;
    m_clientCerts = clientCerts;
}

void ClientBase::setConnection(ConnectionBase* connection) { m_objects.setConnection(connection); }
void ClientBase::setEncryption(TLSBase* encryption) { m_objects.setEncryption(encryption); }
void ClientBase::setCompression(CompressionBase* compression) { m_objects.setCompression(compression); }

ConnectionBase* ClientBase::createDefaultConnection() {
    return new ConnectionTCPClient(this, m_logInstance, m_server, m_port);
}

// ---------------------------------------------------------------------------
// Connecting and disconnecting

bool ClientBase::connect(bool block) {
    if (m_server.empty()) return false;
    if (!m_parser) m_parser = std::make_unique<Parser>(&m_readHook);
    return connectTransport(block);
}

bool ClientBase::reconnect(bool block) {
    if (m_server.empty()) return false;
    // A fresh parser: the reading thread may still be inside the old one, so
    // it is reset there before the next data rather than replaced here.
    if (!m_parser)
        m_parser = std::make_unique<Parser>(&m_readHook);
    else
        m_parserResetPending.store(true);
    if (m_objects.connection()) {
        disconnect(ConnReconnect);
        restoreRawConnection();
    }
    return connectTransport(block);
}

bool ClientBase::connectTransport(bool block) {
    std::shared_ptr<ConnectionBase> conn = m_objects.connection();
    if (conn && conn->state() > ConnectionBase::StateDisconnected) return true;
    if (!conn) {
        conn = m_objects.adoptConnection(createDefaultConnection());
        if (!conn || conn->state() > ConnectionBase::StateDisconnected) return conn != nullptr;
    }

    m_encryptionActive.store(false);
    m_compressionActive.store(false);
    m_streamUnreadable.store(false);
    m_streamErrors.startStream();

    // What this puts aside is released when the call returns.
    const StreamObjects::Released released = m_objects.startStream([this]() -> std::shared_ptr<CompressionBase> {
        if (m_compressionWanted.load()) return std::make_shared<CompressionZlib>(this);
        return nullptr;
    });
    if (const auto enc = m_objects.encryption()) {
        enc->setCACertificates(m_cacerts);
        enc->setClientCertificate(m_clientKey, m_clientCerts);
    }

    m_logInstance.log(LogDebug, AreaStream, "This is xmpp " + LIBRARY_VERSION + ", connecting...");
    m_blocking.store(block);
    return conn->connect(true) == ConnNoError;
}

void ClientBase::restoreRawConnection() { m_objects.restoreRawConnection(); }

void ClientBase::disconnect(ConnectionError reason) {
    std::shared_ptr<ConnectionBase> conn;
    {
        std::lock_guard<std::mutex> lock(m_disconnectMutex);
        conn = m_objects.connection();
        if (!conn || conn->state() < ConnectionBase::StateConnecting || m_ending == conn.get()) return;
        // From here on this call reports the end of this transport; a failed
        // write of the closing tag or the reading thread's own report is
        // dropped.
        m_ending = conn.get();
    }

    {
        // Nothing another thread sends may follow the closing tag.
        SendLock lock(*this);
        if (reason != ConnTlsFailed) sendRaw("</stream:stream>");
        conn->disconnect();
    }
    conn->cleanup();
    m_parserResetPending.store(true);
    m_encryptionActive.store(false);
    m_compressionActive.store(false);
    m_logInstance.log(LogDebug, AreaStream, "disconnect");

    try {
        notifyDisconnect(reason, true);
    } catch (...) {
    }
    try {
        restoreRawConnection();
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> lock(m_disconnectMutex);
        m_ending = nullptr;
    }
    // A failed write of the closing tag was left for later; this transport's
    // end has been told, so it only clears the record.
    runPendingDisconnect();
}

void ClientBase::handleDisconnect(const ConnectionBase* connection, ConnectionError reason, bool notify) {
    // A write failing inside sendRaw: finish the send (and release the send
    // lock) before telling anyone.
    if (m_sendOwner.load() == std::this_thread::get_id()) {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (!m_pendingDisconnect) {
            m_pendingDisconnect = true;
            m_pendingConnection = connection;
            m_pendingReason = reason;
            m_pendingNotify = notify;
        }
        return;
    }
    handleDisconnectNow(connection, reason, notify);
}

void ClientBase::handleDisconnectNow(const ConnectionBase* connection, ConnectionError reason, bool notify) {
    std::shared_ptr<ConnectionBase> conn;
    {
        std::lock_guard<std::mutex> lock(m_disconnectMutex);
        conn = m_objects.connection();
        // A transport that was already put aside, or whose end another path
        // is reporting: that disconnection has been (or is being) told.
        if (connection && conn.get() != connection) return;
        if (conn && m_ending == conn.get()) return;
        m_ending = conn.get();
    }
    if (conn) conn->cleanup();
    // The server sent a stream error and closed: when the element waits to
    // be handled on another thread, the close is read first. Report the
    // stream error, as handling the element in order would have. A reset
    // after it (our write reaching the closed socket) ends it the same way.
    if (reason == ConnStreamClosed || reason == ConnIoError) {
        if (m_streamErrors.reportRead()) reason = ConnStreamError;
    }
    // The next stream must start with a clean parser and without the old
    // stream's compression or encryption.
    m_parserResetPending.store(true);
    m_encryptionActive.store(false);
    m_compressionActive.store(false);
    notifyDisconnect(reason, notify);
    restoreRawConnection();
    std::lock_guard<std::mutex> lock(m_disconnectMutex);
    m_ending = nullptr;
}

void ClientBase::runPendingDisconnect() {
    if (m_sendOwner.load() == std::this_thread::get_id()) return;
    const ConnectionBase* connection;
    ConnectionError reason;
    bool notify;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (!m_pendingDisconnect) return;
        m_pendingDisconnect = false;
        connection = m_pendingConnection;
        reason = m_pendingReason;
        notify = m_pendingNotify;
    }
    handleDisconnectNow(connection, reason, notify);
}

void ClientBase::notifyDisconnect(ConnectionError reason, bool notify) {
    if (notify) {
        m_connectionListeners.notifyDisconnect(reason);
    }
    init();
}

void ClientBase::handleConnect(const ConnectionBase* connection) {
    (void)connection;
    sendStreamHeader();
    if (!m_blocking.load()) return;
    if (const auto conn = m_objects.connection()) {
        const ConnectionError result = conn->receive();
        if (result != ConnNoError) {
            char line[64];
            std::snprintf(line, sizeof line, "handleConnect receive failed, error code is  %d",
                          static_cast<int>(result));
            m_logInstance.log(LogError, AreaStream, line);
        }
    }
}

// ---------------------------------------------------------------------------
// Connection listeners

bool ClientBase::notifyCertificate(const CertificateInfo& info) {
    const bool accepted = m_connectionListeners.notifyCertificate(info);
    m_counters.setEncryption(accepted);
    return accepted;
}

}  // namespace xmpp
