#pragma once

#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/stream/connectionerror.h"
#include "xmpp/stream/connectionhandler.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace xmpp {

class ConnectionBase;
class ConnectionTCPServer;
class LogSink;

// The own machine as a SOCKS5 stream host: listens on a local TCP port, does
// the server side of the SOCKS5 exchange that bytestreams need (no
// authentication, CONNECT, a 40-byte domain name, port 0), grants only
// destination hashes registered beforehand, and hands a granted connection
// over to the bytestream manager.
//
// Threads: one thread drives listen, recv and stop (the connections'
// callbacks run inside recv); registerHash, removeHash and takeConnection
// may come from another thread. One lock guards the hash list and the
// connection records wherever they are used; it is recursive because a
// connection's callbacks run while recv holds it for that connection.
class SOCKS5BytestreamServer : public ConnectionHandler, public ConnectionDataHandler {
public:
    enum ServerConnectionState { AwaitingGreeting, AwaitingRequest, Accepted, Closed };

    // The longest negotiation message kept while it is incomplete.
    static constexpr std::size_t kMaxMessage = 512;
    // The most the peer may send after the grant before the manager takes
    // the connection; more closes the connection.
    static constexpr std::size_t kMaxEarlyData = 1 << 20;

    // localAddress: dotted IPv4 address to bind, empty for every address;
    // port 0 lets the system choose (see localPort).
    SOCKS5BytestreamServer(const LogSink& logSink, int port, const std::string& localAddress = std::string());
    ~SOCKS5BytestreamServer() override;

    SOCKS5BytestreamServer(const SOCKS5BytestreamServer&) = delete;
    SOCKS5BytestreamServer& operator=(const SOCKS5BytestreamServer&) = delete;

    ConnectionError listen();
    // Waits at most timeout microseconds (-1: no limit) for a new connection
    // or data, then accepts at most one connection and reads every accepted
    // one that has data.
    ConnectionError recv(int timeout);
    void stop();

    // The bound port (the chosen one when built with port 0), 0 when not listening.
    int localPort() const;
    const std::string& localAddress() const { return m_localAddress; }

    void registerHash(const std::string& hash);
    void removeHash(const std::string& hash);
    // The granted connection that asked for hash, now owned by the caller,
    // or null. early, when given, receives what the peer sent after the grant.
    ConnectionBase* takeConnection(const std::string& hash, std::string* early = nullptr);

    // How many accepted connections the server holds (for tests).
    std::size_t connectionCount() const;

    // ConnectionHandler.
    void onIncomingConnection(ConnectionBase* connection) override;
    // ConnectionDataHandler (called by the accepted connections).
    void handleReceivedData(const ConnectionBase* connection, const std::string& data) override;
    void handleConnect(const ConnectionBase* connection) override;
    void handleDisconnect(const ConnectionBase* connection, ConnectionError reason, bool notify) override;

private:
    struct ServerConnection {
        ServerConnectionState state = AwaitingGreeting;
        std::string hash;
        std::string buffer;  // an incomplete negotiation message
        std::string early;   // bytes after the grant
    };

    void answerGreeting(ConnectionBase* connection, ServerConnection& record);
    void answerRequest(ConnectionBase* connection, ServerConnection& record);

    std::map<ConnectionBase*, ServerConnection> m_connections;  // keys owned while registered
    std::vector<ConnectionBase*> m_closedConnections;
    std::vector<std::string> m_hashes;
    std::unique_ptr<ConnectionTCPServer> m_listener;
    mutable std::recursive_mutex m_mutex;
    std::string m_localAddress;
};

}  // namespace xmpp
