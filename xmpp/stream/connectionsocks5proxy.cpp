/*
 * Performs the SOCKS5 client handshake over the inner connection, then passes data through
 * unchanged. connect starts the inner connection, whose handleConnect callback sends the greeting;
 * handleReceivedData then moves m_s5state through the method choice, optional authentication and
 * the connect request sent by negotiate, until the handler learns that the tunnel is up. Each
 * state is set before the message whose reply it expects. Handshake failures end in
 * reportDisconnect, either through fail or after cleanup.
 */
#include "xmpp/stream/connectionsocks5proxy.h"

#include "xmpp/stream/hostresolver.h"
#include "xmpp/stream/socks5wire.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/logsink.h"

#include <optional>

namespace xmpp {

namespace {

// The four bytes of a dotted IPv4 address, or nothing when the text is not one.
std::optional<std::string> ipv4Bytes(const std::string& text) {
    std::string bytes;
    int value = 0;
    int digits = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            // Refuses an empty part, as in "1..2.3" or after a trailing dot, and a fifth part.
            if (digits == 0 || bytes.size() == 4) return std::nullopt;
            bytes.push_back(static_cast<char>(value));
            value = 0;
            digits = 0;
            continue;
        }
        const char c = text[i];
        // Leading zeros count towards the three digits and are read as decimal: "010" is ten,
        // "0010" is refused.
        if (c < '0' || c > '9' || ++digits > 3) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 255) return std::nullopt;
    }
    if (bytes.size() != 4) return std::nullopt;
    return bytes;
}

// High byte first, as the protocol wants it: port 5222 is 0x1466 and goes out as 0x14, 0x66.
void appendPort(std::string& out, int port) {
    out.push_back(static_cast<char>((port >> 8) & 0xFF));
    out.push_back(static_cast<char>(port & 0xFF));
}

// User name and password each follow a single length byte; a length of 256 would be sent as 0.
constexpr std::size_t kMaxCredentialLength = 255;

}  // namespace

ConnectionSOCKS5Proxy::ConnectionSOCKS5Proxy(ConnectionDataHandler* handler, ConnectionBase* connection,
                                             const LogSink& logSink, const std::string& server, int port, bool ip)
    : ConnectionProxyBase(handler, connection, logSink, server, port), m_ip(ip) {}

ConnectionSOCKS5Proxy::ConnectionSOCKS5Proxy(ConnectionBase* connection, const LogSink& logSink,
                                             const std::string& server, int port, bool ip)
    : ConnectionSOCKS5Proxy(nullptr, connection, logSink, server, port, ip) {}

ConnectionSOCKS5Proxy::~ConnectionSOCKS5Proxy() = default;

// A name is checked for length only, because the proxy resolves it; an address must parse, because
// its bytes go into the request.
bool ConnectionSOCKS5Proxy::destinationValid() const {
    if (m_ip) return ipv4Bytes(m_server).has_value();
    return !m_server.empty() && m_server.size() <= kMaxHostLength;
}

ConnectionError ConnectionSOCKS5Proxy::connect(bool notify) {
    if (!m_connection || !m_handler) return ConnNotConnected;
    // The request carries the name in a length byte (or the address in four
    // bytes); anything else would go out truncated and reach the wrong host.
    if (!destinationValid()) {
        m_logInstance.log(LogError, AreaSocks5,
                          "socks5 proxy: unusable destination " + m_server.substr(0, kMaxHostLength));
        // Calls the handler directly: m_reported may still be set from an earlier attempt, and
        // reportDisconnect would then stay silent.
        m_handler->handleDisconnect(this, ConnDnsError, notify);
        return ConnDnsError;
    }
    // All of this must be in place before the inner connect, which may call handleConnect before
    // it returns, as ConnectionTCPClient does.
    m_replyBuffer.clear();
    rearmReport();
    setState(StateConnecting);
    m_s5state.store(S5StateConnecting, std::memory_order_release);
    return m_connection->connect(true);
}

// Handshake messages and tunnel data share this path, so m_s5state is not consulted; the tunnel
// takes data once the handler's handleConnect has been called.
bool ConnectionSOCKS5Proxy::send(const std::string& data, void* context) {
    return m_connection ? m_connection->send(data, context) : false;
}

void ConnectionSOCKS5Proxy::disconnect() {
    if (m_connection) m_connection->disconnect();
    cleanup();
}

void ConnectionSOCKS5Proxy::cleanup() {
    // Reset first, so that data still arriving during the cleanup falls into the default branch of
    // handleReceivedData and is dropped.
    m_s5state.store(S5StateDisconnected, std::memory_order_release);
    ConnectionProxyBase::cleanup();
}

ConnectionBase* ConnectionSOCKS5Proxy::newInstance() const {
    // The inner connection is cloned too, and the constructor makes the copy the clone's data
    // handler, so the clone does not report to this proxy. The caller owns the result, which
    // starts out disconnected.
    auto* copy = new ConnectionSOCKS5Proxy(m_handler, m_connection ? m_connection->newInstance() : nullptr,
                                           m_logInstance, m_server, m_port, m_ip);
    copy->setProxyAuth(m_proxyUser, m_proxyPassword);
    return copy;
}

// Leaves both connection states as they are; cleanup resets them, and the handler may call it from
// within the report.
void ConnectionSOCKS5Proxy::fail(ConnectionError reason, const std::string& trace) {
    m_replyBuffer.clear();
    if (m_connection) m_connection->disconnect();
    reportDisconnect(reason);
    m_logInstance.log(LogDebug, AreaSocks5, trace);
}

void ConnectionSOCKS5Proxy::handleConnect(const ConnectionBase* /*connection*/) {
    if (!m_connection) return;
    m_logInstance.log(LogDebug, AreaSocks5, "attempting to negotiate socks5 proxy connection");

    // User name and password are offered only when both are set. The byte after the version counts
    // the methods that follow, so it must match the number pushed.
    const bool auth = hasCredentials();
    std::string greeting;
    greeting.push_back(static_cast<char>(socks5wire::kVersion));
    if (auth) {
        greeting.push_back(2);
        greeting.push_back(static_cast<char>(socks5wire::kMethodNone));
        greeting.push_back(static_cast<char>(socks5wire::kMethodUserPassword));
    } else {
        greeting.push_back(1);
        greeting.push_back(static_cast<char>(socks5wire::kMethodNone));
    }
    if (!send(greeting, nullptr)) {
        m_logInstance.log(LogDebug, AreaSocks5, "send data fail, data is " + greeting);
        // The inner send may already have come back through handleDisconnect; running cleanup
        // twice does no harm, and the second report is suppressed.
        cleanup();
        reportDisconnect(ConnIoError);
    }
}

void ConnectionSOCKS5Proxy::negotiate() {
    m_s5state.store(S5StateNegotiating, std::memory_order_release);

    std::string host = m_server;
    int port = m_port;
    std::string request;
    request.push_back(static_cast<char>(socks5wire::kVersion));
    request.push_back(static_cast<char>(socks5wire::kCommandConnect));
    // Reserved byte, zero by the protocol.
    request.push_back(0x00);
    if (m_ip) {
        // Parsed again for its bytes, and checked because negotiate is public and can be called
        // without connect's test.
        const auto address = ipv4Bytes(m_server);
        if (!address) {
            fail(ConnIoError, "socks5 proxy: destination is not an IPv4 address");
            return;
        }
        request.push_back(static_cast<char>(socks5wire::kAddressIPv4));
        request += *address;
    } else {
        // No port was given, so the service lookup supplies one. Only the port of the first entry
        // reaches the request; its host appears in the log line alone.
        if (port == -1) {
            const HostResolver::HostMap servers = HostResolver::lookupClientService(m_server, m_logInstance);
            if (!servers.empty()) {
                host = servers.begin()->first;
                port = servers.begin()->second;
            }
        }
        if (m_server.empty() || m_server.size() > kMaxHostLength) {
            fail(ConnIoError, "socks5 proxy: destination name too long");
            return;
        }
        // The request names the destination itself even when the lookup
        // found another host: the proxy resolves it.
        request.push_back(static_cast<char>(socks5wire::kAddressDomain));
        // For "example.org" this is 11, and the whole request takes 4 + 1 + 11 + 2 = 18 bytes.
        request.push_back(static_cast<char>(m_server.size()));
        request += m_server;
    }
    appendPort(request, port);

    m_logInstance.log(LogDebug, AreaSocks5,
                      "requesting socks5 proxy connection to " + host + ":" + std::to_string(port));
    if (!send(request, nullptr)) {
        cleanup();
        reportDisconnect(ConnIoError);
    }
}

void ConnectionSOCKS5Proxy::handleReceivedData(const ConnectionBase* /*connection*/, const std::string& data) {
    if (!m_connection || !m_handler) return;

    // The cast keeps bytes from 0x80 up positive: a name length of 200 could otherwise read as
    // -56. The index must lie below the buffer size, so each use follows a size check.
    const auto byteAt = [this](std::size_t i) { return static_cast<unsigned char>(m_replyBuffer[i]); };

    switch (m_s5state.load(std::memory_order_acquire)) {
    case S5StateConnecting: {
        // Replies are collected: a proxy may send one in pieces.
        m_replyBuffer += data;
        if (m_replyBuffer.size() < 2) return;
        // The proxy has nothing more to say until the next request, so a third byte counts as a
        // broken reply.
        if (m_replyBuffer.size() != 2 || byteAt(0) != socks5wire::kVersion) {
            fail(ConnIoError, "S5StateConnecting fail1 ");
            return;
        }
        const unsigned char method = byteAt(1);
        // Emptied before the next request goes out, so that its reply starts at index 0.
        m_replyBuffer.clear();
        const bool auth = hasCredentials();
        // Accepted even when credentials were offered: the choice is the proxy's.
        if (method == socks5wire::kMethodNone) {
            negotiate();
            m_logInstance.log(LogWarning, AreaSocks5, "==S5StateConnecting==");
        } else if (method == socks5wire::kMethodUserPassword && auth) {
            if (m_proxyUser.size() > kMaxCredentialLength || m_proxyPassword.size() > kMaxCredentialLength) {
                fail(ConnProxyAuthFailed, "socks5 proxy: credentials too long");
                return;
            }
            m_logInstance.log(LogDebug, AreaSocks5, "authenticating to socks5 proxy as user " + m_proxyUser);
            m_s5state.store(S5StateAuthenticating, std::memory_order_release);
            std::string request;
            request.push_back(static_cast<char>(socks5wire::kAuthVersion));
            // User "ann" with password "pw" gives version, 3, "ann", 2, "pw": 8 bytes.
            request.push_back(static_cast<char>(m_proxyUser.size()));
            request += m_proxyUser;
            request.push_back(static_cast<char>(m_proxyPassword.size()));
            request += m_proxyPassword;
            if (!send(request, nullptr)) {
                cleanup();
                reportDisconnect(ConnIoError);
                m_logInstance.log(LogDebug, AreaSocks5, "S5StateConnecting send fail2 ");
            }
        } else if (method == socks5wire::kMethodRefused && auth) {
            fail(ConnProxyNoSupportedAuth, "S5StateConnecting fail3 ");
        } else if (method == socks5wire::kMethodRefused) {
            fail(ConnProxyAuthRequired, "S5StateConnecting fail4 ");
        } else {
            fail(ConnProxyAuthRequired, "S5StateConnecting fail5 ");
        }
        return;
    }
    case S5StateNegotiating: {
        m_replyBuffer += data;
        if (m_replyBuffer.size() < 2) return;
        if (byteAt(0) != socks5wire::kVersion) {
            fail(ConnIoError, "S5StateNegotiating fail2 ");
            return;
        }
        // The second byte is the result, zero for success. It is judged before the rest arrives,
        // so a refusal cut short after two bytes is still reported as one.
        if (byteAt(1) != 0) {
            fail(ConnConnectionRefused, "S5StateNegotiating fail1 ");
            return;
        }
        // Five bytes reach the address type at index 3 and, for a name, its length at index 4.
        // Even the shortest valid reply is longer, so this wait cannot stall a complete one.
        if (m_replyBuffer.size() < 5) return;
        // The reply ends after the bound address; what follows already
        // belongs to the tunnel.
        std::size_t length;
        switch (byteAt(3)) {
        // Four header bytes, the address and two port bytes: 10 for IPv4, 22 for IPv6, and 18 for
        // a name of 11 characters.
        case socks5wire::kAddressIPv4: length = 4 + 4 + 2; break;
        case socks5wire::kAddressIPv6: length = 4 + 16 + 2; break;
        case socks5wire::kAddressDomain: length = 4 + 1 + byteAt(4) + 2; break;
        default: fail(ConnIoError, "S5StateNegotiating fail2 "); return;
        }
        if (m_replyBuffer.size() < length) return;
        const std::string rest = m_replyBuffer.substr(length);
        m_replyBuffer.clear();
        // Both states change before the callback, so the handler finds the tunnel connected and
        // may send from inside it.
        setState(StateConnected);
        m_s5state.store(S5StateConnected, std::memory_order_release);
        m_handler->handleConnect(this);
        m_logInstance.log(LogWarning, AreaSocks5, "==S5StateNegotiating==");
        // The handler may have disconnected during handleConnect; the remaining bytes are then
        // dropped.
        if (!rest.empty() && m_s5state.load(std::memory_order_acquire) == S5StateConnected)
            m_handler->handleReceivedData(this, rest);
        return;
    }
    case S5StateAuthenticating:
        m_replyBuffer += data;
        if (m_replyBuffer.size() < 2) return;
        if (m_replyBuffer.size() == 2 && byteAt(0) == socks5wire::kAuthVersion && byteAt(1) == 0) {
            m_replyBuffer.clear();
            negotiate();
            m_logInstance.log(LogWarning, AreaSocks5, "==S5StateAuthenticating==");
        } else {
            fail(ConnProxyAuthFailed, "S5StateAuthenticating fail1 ");
        }
        return;
    case S5StateConnected: m_handler->handleReceivedData(this, data); return;
    default: return;
    }
}

void ConnectionSOCKS5Proxy::handleDisconnect(const ConnectionBase* /*connection*/, ConnectionError reason,
                                             bool /*notify*/) {
    // Comes before the report so that the handler finds the connection already disconnected. If
    // fail reported this attempt earlier, the report below does nothing.
    cleanup();
    m_logInstance.log(LogDebug, AreaSocks5, "socks5 proxy connection closed");
    reportDisconnect(reason);
}

}  // namespace xmpp
