#pragma once

#include "xmpp/filetransfer/streamhost.h"
#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/stream/connectionerror.h"
#include "xmpp/xml/jid.h"

#include <functional>
#include <memory>
#include <string>

namespace xmpp {

class ConnectionBase;
class ConnectionSOCKS5Proxy;
class LogSink;
class SOCKS5BytestreamManager;
class SOCKS5StreamDataHandler;

// Sends a relayed bytestream's data: the stream id and the bytes; true when
// they went out.
using RelaySendCallback = std::function<bool(const std::string& sid, const std::string& data)>;

// One SOCKS5 bytestream between an initiator and a target, named by its
// stream id. It reaches a stream host through a SOCKS5 client transport over
// a plain connection, asks for the destination hash, reports the granted
// host to its manager and then moves bytes between the transport and its
// data handler. In relay mode it counts as open without any connection,
// sends through a callback and reads nothing.
//
// Made and deleted by its SOCKS5BytestreamManager. Takes no lock: one thread
// drives connect, send, recv and close, and the transport's callbacks run
// inside those calls.
class SOCKS5Bytestream : public ConnectionDataHandler {
public:
    // connection (may be null) passes to the bytestream.
    SOCKS5Bytestream(SOCKS5BytestreamManager* manager, ConnectionBase* connection, const LogSink& logSink,
                     const JID& initiator, const JID& target, const std::string& sid);
    ~SOCKS5Bytestream() override;

    SOCKS5Bytestream(const SOCKS5Bytestream&) = delete;
    SOCKS5Bytestream& operator=(const SOCKS5Bytestream&) = delete;

    // Replaces the plain connection (deleting the old one with its
    // transport) and builds a new transport towards the destination hash.
    void setConnection(ConnectionBase* connection);
    void setStreamHosts(const StreamHostList& hosts);
    const StreamHostList& streamHosts() const { return m_streamHosts; }

    // Tries the stream hosts in order; false when none could be reached
    // (the manager is told).
    bool connect();
    bool send(const std::string& data);
    // timeout in microseconds; received bytes go to the data handler.
    ConnectionError recv(int timeout);
    void close();
    // The stream is usable (after activation, or at once on the own host).
    void activate();

    // The connection was already negotiated by the own SOCKS5 server: its
    // data comes to this bytestream directly, and early holds what the peer
    // sent after the grant, delivered by the next recv before anything else.
    void takeGrantedConnection(const std::string& early);

    void registerDataHandler(SOCKS5StreamDataHandler* handler) { m_dataHandler = handler; }
    void removeDataHandler() { m_dataHandler = nullptr; }

    // Relay mode.
    virtual void activateRelay();
    void openRelay();
    void endRelay();
    void setSendCallback(RelaySendCallback callback);

    const std::string& sid() const { return m_sid; }
    const JID& target() const { return m_target; }
    const JID& initiator() const { return m_initiator; }
    const JID& usedHost() const { return m_usedHost; }
    bool isOpen() const { return m_open; }
    // A stream host granted the destination hash (or the own server did).
    bool isGranted() const { return m_granted; }
    bool isRelay() const { return m_relay; }
    // The plain connection under the transport, or null.
    ConnectionBase* connection() const { return m_connection; }
    const std::string& hash() const { return m_hash; }

    // SHA-1 of sid, initiator and target in their hashed forms: the full JID,
    // with the service domain as server for a JID on the offline-file server.
    static std::string destinationHash(const std::string& sid, const JID& initiator, const JID& target);
    // The full JID text used in hashes.
    static std::string hashedJid(const JID& jid);

    // ConnectionDataHandler (called by the transport).
    void handleReceivedData(const ConnectionBase* connection, const std::string& data) override;
    void handleConnect(const ConnectionBase* connection) override;
    void handleDisconnect(const ConnectionBase* connection, ConnectionError reason, bool notify) override;

private:
    void log(const std::string& message) const;

    SOCKS5BytestreamManager* m_manager;
    ConnectionBase* m_connection = nullptr;  // owned by m_transport
    std::unique_ptr<ConnectionSOCKS5Proxy> m_transport;
    const LogSink& m_logSink;
    SOCKS5StreamDataHandler* m_dataHandler = nullptr;
    JID m_initiator;
    JID m_target;
    std::string m_sid;
    bool m_open = false;
    bool m_granted = false;
    JID m_usedHost;
    bool m_relay = false;
    bool m_relayEnded = false;
    RelaySendCallback m_sendCallback;
    StreamHostList m_streamHosts;
    std::string m_hash;
    std::string m_early;
};

}  // namespace xmpp
