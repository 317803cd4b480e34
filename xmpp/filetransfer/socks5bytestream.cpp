/*
 * Carries one SOCKS5 bytestream, either over a connection of its own or through a relay. On the
 * direct path setConnection builds the transport, connect tries the stream hosts in order,
 * handleConnect reports the host used to the manager, and activate or the first data opens the
 * stream. In relay mode recv reads nothing from the transport and close does nothing, while
 * outgoing data can go through the send callback. Data and open or close events reach the user
 * through m_dataHandler.
 */
#include "xmpp/filetransfer/socks5bytestream.h"

#include "xmpp/filetransfer/filetransferhosts.h"
#include "xmpp/filetransfer/socks5bytestreammanager.h"
#include "xmpp/filetransfer/socks5streamdatahandler.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectionsocks5proxy.h"
#include "xmpp/xml/logsink.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/sha.h"

#include <cstdio>

namespace xmpp {

SOCKS5Bytestream::SOCKS5Bytestream(SOCKS5BytestreamManager* manager, ConnectionBase* connection, const LogSink& logSink,
                                   const JID& initiator, const JID& target, const std::string& sid)
    : m_manager(manager), m_logSink(logSink), m_initiator(initiator), m_target(target), m_sid(sid) {
    // A connection that is already up makes the stream open from the start: connect then returns
    // true at once, and the first data brings no onStreamOpen.
    if (connection && connection->state() == ConnectionBase::StateConnected) m_open = true;
    setConnection(connection);
}

SOCKS5Bytestream::~SOCKS5Bytestream() {
    // Runs while the members are still intact and may call onStreamClose, so a data handler that
    // is still set must be alive here.
    if (m_open) close();
    // The transport's own cleanup must not call back into a half-destroyed
    // bytestream.
    if (m_connection) m_connection->setDataHandler(nullptr);
    m_transport.reset();
}

void SOCKS5Bytestream::log(const std::string& message) const { m_logSink.log(LogDebug, AreaSocks5, message); }

// An address on the offline file server is hashed as if it were on the service domain, with the
// rest unchanged; other addresses are hashed as they are.
std::string SOCKS5Bytestream::hashedJid(const JID& jid) {
    if (jid.server() != OFFLINE_FILE_SERVER_HOST) return jid.full();
    JID copy = jid;
    copy.setServer(SERVICE_DOMAIN);
    return copy.full();
}

// The order is part of the key: sid "s1", initiator "a" and target "b" hash "s1ab", while swapped
// roles would hash "s1ba". Both sides must agree on who is the initiator, or their keys differ.
std::string SOCKS5Bytestream::destinationHash(const std::string& sid, const JID& initiator, const JID& target) {
    SHA sha;
    sha.feed(sid);
    sha.feed(hashedJid(initiator));
    sha.feed(hashedJid(target));
    return sha.hexDigest();
}

// Ownership passes to the transport built here. The argument must not be the connection already in
// use, since that one is deleted with the old transport.
void SOCKS5Bytestream::setConnection(ConnectionBase* connection) {
    if (m_connection) m_connection->setDataHandler(nullptr);
    m_transport.reset();  // deletes the old plain connection with it
    m_connection = connection;
    m_granted = false;
    m_hash = destinationHash(m_sid, m_initiator, m_target);
    // The hash takes the place of the destination host and 0 that of the port, as SOCKS5
    // bytestreams prescribe.
    m_transport = std::make_unique<ConnectionSOCKS5Proxy>(this, connection, m_logSink, m_hash, 0, false);
    log("connecting to socks5 proxy with key " + m_hash);
}

void SOCKS5Bytestream::setStreamHosts(const StreamHostList& hosts) { m_streamHosts = hosts; }

// The first host that connects wins: with three hosts, if the first fails and the second succeeds,
// m_usedHost is the second's and the third is not tried. An empty list counts as failure and is
// reported to the manager.
bool SOCKS5Bytestream::connect() {
    if (!m_connection || !m_transport || !m_manager) return false;
    if (m_open) return true;
    for (const StreamHost& host : m_streamHosts) {
        // Each attempt starts from a closed connection.
        m_connection->cleanup();
        m_connection->setServer(host.host, host.port);
        const ConnectionError result = m_transport->connect(true);
        if (result == ConnNoError) {
            m_usedHost = host.jid;
            log("connect to socks5 server successed " + host.host);
            return true;
        }
        char code[64];
        std::snprintf(code, sizeof code, ", the error code is %d", static_cast<int>(result));
        log("connect to socks5 server fail " + host.host + code);
    }
    // The stream's own sid, so that the manager can answer the offer.
    m_manager->confirmStreamHost(false, JID(), m_sid);
    return false;
}

void SOCKS5Bytestream::handleConnect(const ConnectionBase* /*connection*/) {
    // The stream is not open yet; that takes activate or the first received data.
    m_granted = true;
    if (m_manager) m_manager->confirmStreamHost(true, m_usedHost, m_sid);
}

void SOCKS5Bytestream::handleReceivedData(const ConnectionBase* /*connection*/, const std::string& data) {
    if (!m_dataHandler) return;
    // Data can come before activate, so the stream is opened here to let the handler see
    // onStreamOpen before its first onStreamData.
    if (!m_open) {
        m_open = true;
        m_dataHandler->onStreamOpen(this);
    }
    m_dataHandler->onStreamData(this, data);
}

void SOCKS5Bytestream::handleDisconnect(const ConnectionBase* /*connection*/, ConnectionError reason, bool /*notify*/) {
    if (m_dataHandler) m_dataHandler->onStreamClose(this);
    char code[64];
    std::snprintf(code, sizeof code, ", the error code is %d", static_cast<int>(reason));
    log(std::string("SOCKS5Bytestream::handleDisconnect") + code);
}

bool SOCKS5Bytestream::send(const std::string& data) {
    // The callback takes precedence over everything else, even when the stream is not open; the
    // sid tells it which stream the data belongs to.
    if (m_sendCallback) return m_sendCallback(m_sid, data);
    if (m_open && m_connection && m_transport && m_manager) return m_transport->send(data, nullptr);
    log("SOCKS5Bytestream::send failed  ");
    return false;
}

ConnectionError SOCKS5Bytestream::recv(int timeout) {
    if (!m_relay) {
        if (!m_connection || !m_transport || !m_manager) return ConnNotConnected;
        if (!m_early.empty() && m_dataHandler) {
            // What the peer sent before the stream was handed over comes first.
            std::string early;
            // Emptied before delivery, so a nested recv cannot deliver the same bytes twice. Until
            // a data handler is set they stay in m_early.
            early.swap(m_early);
            handleReceivedData(m_connection, early);
            return ConnNoError;
        }
        return m_transport->recvWithTimeout(timeout);
    }
    // A relayed stream has nothing to read here: timeout is ignored and the call returns at once,
    // with an error only after endRelay.
    if (m_relayEnded) return ConnUserDisconnected;
    log("[im-file]SOCKS5Bytestream::recv ConnNoError ");
    return ConnNoError;
}

void SOCKS5Bytestream::close() {
    if (m_relay || !m_open) return;
    // Cleared first, so a close called again from a callback returns at once and onStreamClose is
    // not repeated by it.
    m_open = false;
    if (m_transport) m_transport->disconnect();
    if (m_dataHandler) m_dataHandler->onStreamClose(this);
    log("SOCKS5Bytestream::close ");
}

void SOCKS5Bytestream::activate() {
    m_open = true;
    // A relayed stream is only marked open, without an onStreamOpen call.
    if (m_relay) return;
    if (m_dataHandler) m_dataHandler->onStreamOpen(this);
}

void SOCKS5Bytestream::takeGrantedConnection(const std::string& early) {
    // The server already did the SOCKS5 exchange: the transport only
    // passes sends and reads through, and the data comes here directly.
    if (m_connection) m_connection->setDataHandler(this);
    m_granted = m_connection != nullptr;
    // Kept until recv can hand it to a data handler, ahead of anything read from the connection.
    m_early = early;
}

// Besides switching to relay mode, this names the relay as the used host to the manager, which
// openRelay does not.
void SOCKS5Bytestream::activateRelay() {
    m_relay = true;
    m_open = true;
    m_usedHost = streamHostJid(BYTESTREAM_PROXY_HOST);
    if (m_manager) m_manager->confirmStreamHost(true, m_usedHost, m_sid);
}

void SOCKS5Bytestream::openRelay() {
    m_open = true;
    m_relay = true;
}

// Calls nobody back; the end shows only when recv is next called.
void SOCKS5Bytestream::endRelay() { m_relayEnded = true; }

void SOCKS5Bytestream::setSendCallback(RelaySendCallback callback) { m_sendCallback = std::move(callback); }

}  // namespace xmpp
