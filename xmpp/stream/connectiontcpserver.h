#pragma once

#include "xmpp/stream/connectiontcpbase.h"

#include <string>

namespace xmpp {

class ConnectionHandler;

// A listening TCP transport: connect binds the local IPv4 address (any
// address when the text is empty) and port and listens; each receive step
// accepts at most one connection and hands it, as a ConnectionTCPClient over
// the accepted socket, to the connection handler.
//
// Locking as in ConnectionTCPBase: connect holds the send mutex, an accept
// step holds the receive mutex while it waits and accepts and releases it
// before the handler is called, so the handler may call back into the
// server. disconnect (from any thread) stops the accept steps; cleanup
// closes the socket, after which connect listens again.
class ConnectionTCPServer : public ConnectionTCPBase {
public:
    static constexpr int kBacklog = 10;

    // handler is not owned; a server without one listens but accepts nothing.
    ConnectionTCPServer(ConnectionHandler* handler, const LogSink& logSink, const std::string& localAddress, int port);
    ~ConnectionTCPServer() override;

    // Listens; 0 (also when already listening) or 7 after a failed socket,
    // bind or listen, which leaves the server closed so that the next call
    // tries again. notify is not used.
    ConnectionError connect(bool notify) override;
    // One accept step: waits at most timeout microseconds (-1: no limit) for
    // a connection. 0 (one handed over, or none in time) or 18 (stopped, not
    // listening, or no handler).
    ConnectionError recvWithTimeout(int timeout) override;
    // A server with the same handler, log sink, address and port, not listening.
    ConnectionBase* newInstance() const override;

    // The port the socket is bound to (the chosen one for port 0), or 0 when
    // not listening.
    int localPort() const;

private:
    ConnectionHandler* m_connectionHandler;
};

}  // namespace xmpp
