/*
 * Opens a TCP connection and reads from it, adding the client side to the base class's send,
 * disconnect and cleanup. connect stores the new descriptor, clears the cancel flag and calls
 * handleConnect; after that each recv makes at most one successful read and hands the bytes to the
 * handler. Failures and the end of the stream go to handleDisconnect, while the socket stays open
 * until cleanup.
 */
#include "xmpp/stream/connectiontcpclient.h"

#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/stream/hostresolver.h"
#include "xmpp/xml/logsink.h"

#include <cerrno>
#include <cstdint>

namespace xmpp {

namespace {
constexpr int kDefaultPortTimeout = 5;
constexpr int kOtherPortTimeout = 2;
}  // namespace

ConnectionTCPClient::ConnectionTCPClient(const LogSink& logSink, const std::string& server, int port)
    : ConnectionTCPBase(logSink, server, port) {}

ConnectionTCPClient::ConnectionTCPClient(ConnectionDataHandler* handler, const LogSink& logSink,
                                         const std::string& server, int port)
    : ConnectionTCPBase(handler, logSink, server, port) {}

ConnectionTCPClient::~ConnectionTCPClient() = default;

ConnectionError ConnectionTCPClient::connect(bool notify) {
    int fd;
    {
        MutexGuard guard(m_sendMutex);
        if (!m_handler || socket() >= 0) return ConnNotConnected;
        // A state above disconnected without a socket belongs to an attempt not yet cleaned up. No
        // new attempt and no callback follow, so cleanup must come between two attempts.
        if (state() > StateDisconnected) return ConnNoError;
        setState(StateConnecting);
        const int timeout = m_port == HostResolver::kDefaultPort ? kDefaultPortTimeout : kOtherPortTimeout;
        fd = socket();
        if (fd < 0) {
            if (m_port == -1)
                fd = HostResolver::connectHostList(m_server, m_logInstance);
            else
                fd =
                    HostResolver::connectHost(m_server, static_cast<uint16_t>(m_port & 0xFFFF), m_logInstance, timeout);
            // A failed attempt stores a negative value, which socket() callers read as no socket.
            m_socket.store(fd, std::memory_order_release);
        }
    }

    if (fd < 0) {
        // The state stays "connecting" until the handler's cleanup.
        const ConnectionError reason = fd == -10 ? ConnDnsError : ConnConnectionRefused;
        m_logInstance.log(LogError, AreaConnect,
                          m_server + (reason == ConnDnsError ? ": host not found" : ": connection refused"));
        m_handler->handleDisconnect(this, reason, notify);
        return reason;
    }

    setState(StateConnected);
    // Must precede handleConnect: while the flag is set, send and recv refuse to work, and a
    // handler such as the SOCKS5 proxy sends its greeting from that callback.
    m_cancel.store(false, std::memory_order_release);
    m_handler->handleConnect(this);
    return ConnNoError;
}

ConnectionError ConnectionTCPClient::recvWithTimeout(int timeout) { return recv(timeout, nullptr); }

ConnectionError ConnectionTCPClient::recv(int timeout, int* received) {
    if (received) *received = 0;

    ssize_t n;
    std::string data;
    {
        MutexGuard guard(m_recvMutex);
        const int fd = socket();
        // Tested under the lock, since disconnect or cleanup may have run while this call waited
        // for it.
        if (m_cancel.load(std::memory_order_acquire) || fd < 0) return ConnNotConnected;
        // A time-out and a cancelled wait both return ConnNoError with *received at 0; receive
        // notices the cancel in its own loop.
        if (!waitReadableLocked(fd, timeout)) return ConnNoError;
        do {
            n = socketRead(fd, m_buf.get(), static_cast<std::size_t>(m_bufsize));
        } while (n < 0 && errno == EINTR);
        // Readiness can be spurious; an empty non-blocking read is not an error.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ConnNoError;
        if (n > 0) {
            m_totalBytesIn.fetch_add(static_cast<int>(n), std::memory_order_relaxed);
            // Stays in bounds for a full read of 262144 bytes because the buffer has one byte
            // more.
            m_buf[n] = 0;
            // Copied under the lock: the buffer is reused by the next read.
            data.assign(m_buf.get(), static_cast<std::size_t>(n));
        }
    }

    if (n > 0) {
        if (received) *received = static_cast<int>(n);
        if (m_handler) m_handler->handleReceivedData(this, data);
        return ConnNoError;
    }

    // Zero bytes after readiness mean the peer ended the stream; a negative count is a read error.
    ConnectionError reason = ConnStreamClosed;
    if (n < 0) {
        reason = ConnIoError;
        m_logInstance.log(LogError, AreaTcp, "ConnectionTCPClient::recv error ConnIoError");
    }
    if (m_handler) m_handler->handleDisconnect(this, reason, true);
    return reason;
}

// Copies the handler and the destination, not the socket: the new object must connect for itself,
// and the caller owns it.
ConnectionBase* ConnectionTCPClient::newInstance() const {
    return new ConnectionTCPClient(m_handler, m_logInstance, m_server, m_port);
}

}  // namespace xmpp
