/*
 * Opens a tunnel to the destination through an HTTP proxy and then relays bytes unchanged. connect
 * starts the inner connection; its handleConnect sends the CONNECT request, and handleReceivedData
 * gathers the reply until parseReply can judge it. The connection state decides what incoming
 * bytes mean: handshake while connecting, payload once connected, dropped otherwise. The handler
 * hears handleConnect only after the proxy has accepted the tunnel, not when the proxy itself is
 * reached.
 */
#include "xmpp/stream/connectionhttpproxy.h"

#include "xmpp/stream/hostresolver.h"
#include "xmpp/xml/base64.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/logsink.h"

namespace xmpp {

namespace {

// A destination that cannot be put into the request line as it stands (it
// would end the line early or add header lines of its own).
bool hostUsable(const std::string& host) {
    if (host.empty()) return false;
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        // Without the unsigned conversion, bytes from 0x80 up would be negative where char is
        // signed and would be refused as control characters.
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

// Offset just past the blank line that ends the header, or npos. Bare line
// feeds are accepted as line ends too.
std::size_t headerEnd(const std::string& reply) {
    // Returns the offset of the first byte that belongs to the tunnel. In "A\r\n\r\nB" the first
    // line feed is at 2, the second test matches, and the result is 5, the index of B.
    for (std::size_t i = reply.find('\n'); i != std::string::npos; i = reply.find('\n', i + 1)) {
        if (i + 1 < reply.size() && reply[i + 1] == '\n') return i + 2;
        if (i + 2 < reply.size() && reply[i + 1] == '\r' && reply[i + 2] == '\n') return i + 3;
    }
    return std::string::npos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ConnectionHTTPProxy::ReplyStatus ConnectionHTTPProxy::parseReply(const std::string& reply) {
    ReplyStatus status;
    const auto refuse = [&status](ConnectionError reason) {
        status.kind = ReplyStatus::Refused;
        status.reason = reason;
        return status;
    };

    // "HTTP/1.x NNN": anything else is not a proxy's reply.
    static const std::string kPrefix = "HTTP/1.";
    // Compares only as many bytes as have arrived, so "HTT" stays Incomplete while "HTX" is
    // refused at once, without waiting for a line end.
    const std::size_t known = std::min(reply.size(), kPrefix.size());
    if (reply.compare(0, known, kPrefix, 0, known) != 0) return refuse(ConnIoError);

    const std::size_t lineEnd = reply.find('\n');
    if (lineEnd == std::string::npos) return reply.size() > kMaxReplySize ? refuse(ConnIoError) : status;

    // The status line is complete: "HTTP/1.x" SP three digits (SP reason).
    if (lineEnd < 12 || !isDigit(reply[7]) || reply[8] != ' ' || !isDigit(reply[9]) || !isDigit(reply[10]) ||
        !isDigit(reply[11]))
        return refuse(ConnIoError);
    // lineEnd is at least 12 here, so index 12 exists. The test rejects a longer number such as
    // "HTTP/1.1 2000", whose first three digits would otherwise pass as 200.
    if (reply[12] != ' ' && reply[12] != '\r' && reply[12] != '\n') return refuse(ConnIoError);

    const std::string code = reply.substr(9, 3);
    if (code == "407") return refuse(ConnProxyAuthRequired);
    if (code == "403" || code == "404") return refuse(ConnProxyAuthFailed);
    if (code != "200") return refuse(ConnConnectionRefused);  // the proxy could not open the tunnel

    // The refusals above need only the status line. A 200 must wait for the blank line, because
    // headerLength marks where the tunnel's own bytes begin.
    const std::size_t end = headerEnd(reply);
    if (end == std::string::npos) return reply.size() > kMaxReplySize ? refuse(ConnIoError) : status;
    // The limit applies to the header alone: tunnel bytes that arrived in the same read do not
    // count against it.
    if (end > kMaxReplySize) return refuse(ConnIoError);
    status.kind = ReplyStatus::Established;
    status.headerLength = end;
    return status;
}

ConnectionHTTPProxy::ConnectionHTTPProxy(ConnectionDataHandler* handler, ConnectionBase* connection,
                                         const LogSink& logSink, const std::string& server, int port)
    : ConnectionProxyBase(handler, connection, logSink, server, port) {}

// Starts without a handler; connect answers ConnNotConnected until one is set.
ConnectionHTTPProxy::ConnectionHTTPProxy(ConnectionBase* connection, const LogSink& logSink, const std::string& server,
                                         int port)
    : ConnectionHTTPProxy(nullptr, connection, logSink, server, port) {}

ConnectionHTTPProxy::~ConnectionHTTPProxy() = default;

ConnectionError ConnectionHTTPProxy::connect(bool notify) {
    if (!m_connection || !m_handler) return ConnNotConnected;
    if (!hostUsable(m_server)) {
        m_logInstance.log(LogError, AreaHttpProxy, "http proxy: unusable destination");
        m_handler->handleDisconnect(this, ConnDnsError, notify);
        return ConnDnsError;
    }
    // All of this is reset before the inner connect, whose callbacks may run before it returns:
    // handleReceivedData drops bytes unless the state is StateConnecting, and leftovers of an
    // earlier reply would spoil parsing.
    m_proxyHandshakeBuffer.clear();
    rearmReport();
    setState(StateConnecting);
    return m_connection->connect(true);
}

// The state is not checked, so callers wait for the handler's handleConnect; bytes sent earlier
// would reach the proxy instead of the destination.
bool ConnectionHTTPProxy::send(const std::string& data, void* /*context*/) {
    return m_connection ? m_connection->send(data, nullptr) : false;
}

void ConnectionHTTPProxy::disconnect() {
    // Set first, so bytes delivered while the inner connection closes are dropped.
    setState(StateDisconnected);
    if (m_connection) m_connection->disconnect();
}

ConnectionBase* ConnectionHTTPProxy::newInstance() const {
    // The copy shares the handler but gets an inner connection of its own, which it then owns.
    // Credentials and HTTP version are not constructor arguments and have to be carried over
    // separately.
    auto* copy = new ConnectionHTTPProxy(m_handler, m_connection ? m_connection->newInstance() : nullptr, m_logInstance,
                                         m_server, m_port);
    copy->setProxyAuth(m_proxyUser, m_proxyPassword);
    copy->setHTTP11(m_http11);
    return copy;
}

void ConnectionHTTPProxy::handleConnect(const ConnectionBase* /*connection*/) {
    if (!m_connection) return;

    std::string host = m_server;
    int port = m_port;
    // Port -1 asks for a service lookup; its first entry replaces host and port together, so the
    // Host line below names the looked-up machine too.
    if (port == -1) {
        const HostResolver::HostMap servers = HostResolver::lookupClientService(m_server, m_logInstance);
        if (!servers.empty()) {
            host = servers.begin()->first;
            port = servers.begin()->second;
        }
    }
    const std::string target = host + ":" + std::to_string(port);
    m_logInstance.log(LogDebug, AreaHttpProxy, "requesting http proxy connection to " + target);

    std::string request = "CONNECT " + target + (m_http11 ? " HTTP/1.1" : " HTTP/1.0") + "\r\n";
    request += "Host: " + host + "\r\n";
    request += "Content-Length: 0\r\n";
    request += "Proxy-Connection: Keep-Alive\r\n";
    request += "Pragma: no-cache\r\n";
    if (hasCredentials())
        request += "Proxy-Authorization: Basic " + Base64::encode(m_proxyUser + ":" + m_proxyPassword) + "\r\n";
    request += "\r\n";

    if (!m_connection->send(request, nullptr)) {
        // The state drops before the report, so a handler that reconnects from within it does not
        // have its new state overwritten.
        setState(StateDisconnected);
        reportDisconnect(ConnIoError);
    }
}

void ConnectionHTTPProxy::handleReceivedData(const ConnectionBase* /*connection*/, const std::string& data) {
    if (!m_handler) return;

    switch (state()) {
    case StateConnecting: {
        // A reply may arrive in fragments, so each read is appended and the whole buffer is judged
        // again from its start.
        m_proxyHandshakeBuffer += data;
        const ReplyStatus status = parseReply(m_proxyHandshakeBuffer);
        if (status.kind == ReplyStatus::Incomplete) return;
        if (status.kind == ReplyStatus::Refused) {
            m_proxyHandshakeBuffer.clear();
            // Later bytes of the refusal are dropped rather than judged again.
            setState(StateDisconnected);
            // The inner connection is stopped before the handler hears of it,
            // so a reconnect from the handler is not cancelled afterwards.
            if (m_connection) m_connection->disconnect();
            reportDisconnect(status.reason);
            return;
        }
        // Whatever followed the header already came through the tunnel.
        const std::string rest = m_proxyHandshakeBuffer.substr(status.headerLength);
        m_proxyHandshakeBuffer.clear();
        // Must precede handleConnect, so the handler already sees a connected transport when it is
        // called.
        setState(StateConnected);
        m_logInstance.log(LogDebug, AreaHttpProxy, "http proxy connection established");
        m_handler->handleConnect(this);
        // The handler may have disconnected during handleConnect, in which case the remainder is
        // dropped. With 60 bytes buffered and a 45-byte header, 15 bytes are passed on here.
        if (!rest.empty() && state() == StateConnected) m_handler->handleReceivedData(this, rest);
        return;
    }
    case StateConnected: m_handler->handleReceivedData(this, data); return;
    default: return;
    }
}

void ConnectionHTTPProxy::handleDisconnect(const ConnectionBase* /*connection*/, ConnectionError reason,
                                           bool /*notify*/) {
    setState(StateDisconnected);
    m_logInstance.log(LogDebug, AreaHttpProxy, "http proxy connection closed");
    reportDisconnect(reason);
}

}  // namespace xmpp
