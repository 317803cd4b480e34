/*
 * Turns a bound, listening IPv4 socket into a source of client connections. connect publishes the
 * listening descriptor in m_socket and clears m_cancel; recvWithTimeout needs both, waits for a
 * peer, accepts it and passes a new connection object to the handler. connect therefore has to
 * come before the first accept step. The two run under different mutexes, so the descriptor and
 * the cancel flag they share are atomics.
 */
#include "xmpp/stream/connectiontcpserver.h"

#include "xmpp/stream/connectionhandler.h"
#include "xmpp/stream/connectiontcpclient.h"
#include "xmpp/stream/hostresolver.h"
#include "xmpp/xml/logsink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace xmpp {

namespace {

// A client transport over a socket that the listener accepted: connected at
// the socket level (the cancel flag is clear), state still disconnected.
class TcpServerAcceptedConnection : public ConnectionTCPClient {
public:
    TcpServerAcceptedConnection(const LogSink& logSink, const std::string& peer, int port, int fd)
        : ConnectionTCPClient(logSink, peer, port) {
        // The descriptor goes in before the flag is cleared: a thread that sees the cleared flag
        // through an acquire load also sees this descriptor in its later reads.
        m_socket.store(fd, std::memory_order_release);
        m_cancel.store(false, std::memory_order_release);
    }
};

}  // namespace

ConnectionTCPServer::ConnectionTCPServer(ConnectionHandler* handler, const LogSink& logSink,
                                         const std::string& localAddress, int port)
    : ConnectionTCPBase(logSink, localAddress, port), m_connectionHandler(handler) {}

ConnectionTCPServer::~ConnectionTCPServer() = default;

ConnectionError ConnectionTCPServer::connect(bool /*notify*/) {
    MutexGuard guard(m_sendMutex);
    // Success leaves the state at StateConnecting, so either half of this test recognises a server
    // that already listens.
    if (socket() >= 0 || state() != StateDisconnected) return ConnNoError;
    setState(StateConnecting);

    // Shared exit for each failure after the state has changed; -1 means there is no descriptor to
    // close.
    const auto fail = [this](int fd) {
        // Closed at once, back to disconnected: the next connect tries again.
        if (fd >= 0) HostResolver::closeSocket(fd);
        setState(StateDisconnected);
        m_logInstance.log(LogError, AreaTcp, "ConnectionTCPClient::connect errcode ConnIoError");
        return ConnIoError;
    };

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return fail(-1);
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The mask only keeps the cast in range: 70000 would become 4464 here, but the range check
    // below rejects it before bind. Port 0 passes and lets the kernel choose.
    address.sin_port = htons(static_cast<uint16_t>(m_port & 0xFFFF));
    if (m_server.empty()) {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::inet_pton(AF_INET, m_server.c_str(), &address.sin_addr) != 1) {
        // inet_pton takes dotted-decimal text only, so a host name ends here instead of being
        // looked up.
        return fail(fd);
    }
    if (m_port < 0 || m_port > 0xFFFF) return fail(fd);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(fd);
    if (::listen(fd, kBacklog) != 0) return fail(fd);

    // Published only once listen has succeeded, so no accept step can pick up a half-prepared
    // socket.
    m_socket.store(fd, std::memory_order_release);
    m_cancel.store(false, std::memory_order_release);
    return ConnNoError;
}

ConnectionError ConnectionTCPServer::recvWithTimeout(int timeout) {
    int accepted = -1;
    sockaddr_in peer{};
    {
        MutexGuard guard(m_recvMutex);
        const int fd = socket();
        if (m_cancel.load(std::memory_order_acquire) || fd < 0 || !m_connectionHandler) return ConnNotConnected;
        if (!waitReadableLocked(fd, timeout)) return ConnNoError;
        socklen_t length = sizeof peer;
        do {
            // SOCK_NONBLOCK applies to the accepted socket, not to the listener.
            accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        } while (accepted < 0 && errno == EINTR);
    }
    // A connection that went away before it was accepted is no failure of
    // the listener.
    if (accepted < 0) return ConnNoError;

    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    // The handler receives a raw pointer and nothing here keeps or deletes it, so disposing of the
    // connection is up to the handler.
    auto* connection = new TcpServerAcceptedConnection(m_logInstance, text, ntohs(peer.sin_port), accepted);
    m_connectionHandler->onIncomingConnection(connection);
    return ConnNoError;
}

ConnectionBase* ConnectionTCPServer::newInstance() const {
    // Passes on the configured port, not the bound one: with port 0 the new server gets its own
    // choice from the kernel.
    return new ConnectionTCPServer(m_connectionHandler, m_logInstance, m_server, m_port);
}

int ConnectionTCPServer::localPort() const {
    const int fd = socket();
    if (fd < 0) return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace xmpp
