/*
 * Runs a small SOCKS5 server that lets peers connect for bytestreams whose hash was registered
 * beforehand. recv accepts connections and reads them; the data comes back through
 * handleReceivedData, which moves each record from greeting to request to Accepted or Closed. An
 * accepted connection waits, collecting early bytes, until takeConnection hands it to its new
 * owner. Hashes, records and closed connections share one mutex, so registering and taking may
 * happen on another thread than recv. The mutex is recursive because a read or send made under it
 * can call back into this object.
 */
#include "xmpp/filetransfer/socks5bytestreamserver.h"

#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectiontcpserver.h"
#include "xmpp/stream/socks5wire.h"

#include <poll.h>

#include <cerrno>

#include <algorithm>

namespace xmpp {

namespace {

// The length of a SHA-1 digest written in hex: 20 bytes, two characters each.
constexpr std::size_t kS5ServerHashLength = 40;
// 05 01 00 03 28, the hash, port 0 in two bytes.
constexpr std::size_t kS5ServerRequestLength = 5 + kS5ServerHashLength + 2;

// Plain char may be signed, so a length byte such as 0xC8 would otherwise turn negative, and then
// huge as a size.
unsigned char s5ServerByte(const std::string& data, std::size_t i) { return static_cast<unsigned char>(data[i]); }

// The length of the greeting at the start of data, or 0 while incomplete.
std::size_t s5ServerGreetingLength(const std::string& data) {
    if (data.empty()) return 0;
    // A wrong version gives no length to go by, so all the bytes are taken at once and
    // answerGreeting refuses them.
    if (s5ServerByte(data, 0) != socks5wire::kVersion) return data.size();  // refused as it is
    if (data.size() < 2) return 0;
    // Version, method count, then one byte per method: 05 02 00 02 gives 2 + 2 = 4. Bytes beyond
    // that stay in the buffer as the start of the request.
    const std::size_t length = 2 + s5ServerByte(data, 1);
    return data.size() >= length ? length : 0;
}

// The length of the request at the start of data, or 0 while incomplete.
std::size_t s5ServerRequestLength(const std::string& data) {
    if (data.empty()) return 0;
    if (s5ServerByte(data, 0) != socks5wire::kVersion) return data.size();
    if (data.size() < 4) return 0;
    std::size_t length;
    switch (s5ServerByte(data, 3)) {
    // Four leading bytes, the address and a two-byte port, so 10 bytes for IPv4 and 22 for IPv6.
    // Neither can match a hash; they are measured so that the whole request is consumed and
    // answered with a refusal.
    case socks5wire::kAddressIPv4: length = 4 + 4 + 2; break;
    case socks5wire::kAddressIPv6: length = 4 + 16 + 2; break;
    case socks5wire::kAddressDomain:
        if (data.size() < 5) return 0;
        // A domain carries its own length byte: for a 40-character hash this is 4 + 1 + 40 + 2 =
        // 47, the one length answerRequest grants.
        length = 4 + 1 + s5ServerByte(data, 4) + 2;
        break;
    default: return data.size();  // an unknown address type: refused as it is
    }
    return data.size() >= length ? length : 0;
}

}  // namespace

SOCKS5BytestreamServer::SOCKS5BytestreamServer(const LogSink& logSink, int port, const std::string& localAddress)
    : m_listener(std::make_unique<ConnectionTCPServer>(this, logSink, localAddress, port)),
      m_localAddress(localAddress) {}

// The listener goes first, so no new connection can arrive while the accepted ones are deleted.
// Connections already given out by takeConnection are in neither container and stay with their
// owner.
SOCKS5BytestreamServer::~SOCKS5BytestreamServer() {
    m_listener.reset();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& [connection, record] : m_connections) delete connection;
    m_connections.clear();
    for (ConnectionBase* connection : m_closedConnections) delete connection;
    m_closedConnections.clear();
}

ConnectionError SOCKS5BytestreamServer::listen() {
    if (!m_listener) return ConnNotConnected;
    return m_listener->connect(true);
}

int SOCKS5BytestreamServer::localPort() const { return m_listener ? m_listener->localPort() : 0; }

// One pass of the server: wait, accept, read, then delete what was closed. The timeout is in
// microseconds and covers only the wait; a negative one waits without limit.
ConnectionError SOCKS5BytestreamServer::recv(int timeout) {
    if (!m_listener) return ConnNotConnected;

    // One wait for the listener and every accepted connection together, then
    // each ready one is served without waiting: many idle peers must not
    // each cost a whole timeout.
    std::vector<ConnectionBase*> current;
    // The list of connections is a snapshot. One accepted later in this pass is first read in the
    // next, and the lock is free during the wait, so other threads can register hashes or take
    // connections meanwhile.
    std::vector<pollfd> fds;
    const int listening = m_listener->socket();
    if (listening >= 0) fds.push_back(pollfd{listening, POLLIN, 0});
    bool untyped = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (const auto& entry : m_connections) {
            current.push_back(entry.first);
            const auto* tcp = dynamic_cast<const ConnectionTCPBase*>(entry.first);
            if (tcp && tcp->socket() >= 0)
                fds.push_back(pollfd{tcp->socket(), POLLIN, 0});
            else
                untyped = true;  // a transport without a socket is just read
        }
    }
    // With a connection that has no socket to poll, waiting could leave its data unread, so the
    // pass goes straight to reading.
    if (!fds.empty() && !untyped && timeout != 0) {
        // Rounded up to whole milliseconds, so that a short wait does not become none: 1 gives 1
        // ms, 1500 gives 2 ms.
        const int ms = timeout < 0 ? -1 : (timeout + 999) / 1000;
        int r;
        do {
            r = ::poll(fds.data(), fds.size(), ms);
        } while (r < 0 && errno == EINTR);
    }

    const ConnectionError result = m_listener->recvWithTimeout(0);
    // Any other result ends the pass before the accepted connections are read and the closed ones
    // deleted.
    if (result != ConnNoError) return result;

    for (ConnectionBase* connection : current) {
        // Each read under the lock, so that a connection cannot be handed
        // over while it is being read; one taken meanwhile is skipped.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_connections.count(connection) == 0) continue;
        // A connection that stopped reading without telling is let go too.
        if (connection->recvWithTimeout(0) == ConnNotConnected && m_connections.count(connection) != 0)
            handleDisconnect(connection, ConnNotConnected, false);
    }

    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The reads of this pass have returned, so none of these connections is still inside a
    // callback of its own.
    for (ConnectionBase* connection : m_closedConnections) delete connection;
    m_closedConnections.clear();
    return ConnNoError;
}

// Ends listening only: connections already accepted stay, and so do the registered hashes.
void SOCKS5BytestreamServer::stop() {
    if (!m_listener) return;
    m_listener->disconnect();
    m_listener->cleanup();
}

// A hash stays valid after a grant, until removeHash takes it out. Registering it twice stores it
// twice, and removeHash erases all copies.
void SOCKS5BytestreamServer::registerHash(const std::string& hash) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_hashes.push_back(hash);
}

void SOCKS5BytestreamServer::removeHash(const std::string& hash) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_hashes.erase(std::remove(m_hashes.begin(), m_hashes.end(), hash), m_hashes.end());
}

// Gives the caller ownership, or returns null if no accepted connection asked for this hash. In
// the latter case early is left untouched.
ConnectionBase* SOCKS5BytestreamServer::takeConnection(const std::string& hash, std::string* early) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (hash.empty()) return nullptr;
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        // Only a connection that asked for this hash and was granted it.
        if (it->second.state != Accepted || it->second.hash != hash) continue;
        ConnectionBase* connection = it->first;
        if (early) *early = std::move(it->second.early);
        // Detached from the server, so that later data or a disconnect is not reported here for a
        // connection it no longer holds. The new owner sets its own handler.
        connection->setDataHandler(nullptr);
        m_connections.erase(it);
        return connection;
    }
    return nullptr;
}

std::size_t SOCKS5BytestreamServer::connectionCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_connections.size();
}

// The server owns the connection from here on. Its record starts out empty and is filled by
// handleReceivedData.
void SOCKS5BytestreamServer::onIncomingConnection(ConnectionBase* connection) {
    if (!connection) return;
    connection->setDataHandler(this);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_connections[connection] = ServerConnection();
}

// Returns without answering while the greeting is incomplete, unless the buffer has outgrown
// kMaxMessage; then everything buffered is taken as the greeting.
void SOCKS5BytestreamServer::answerGreeting(ConnectionBase* connection, ServerConnection& record) {
    const std::size_t length = s5ServerGreetingLength(record.buffer);
    if (length == 0) {
        if (record.buffer.size() <= kMaxMessage) return;  // more to come
    }
    const std::string greeting = record.buffer.substr(0, length == 0 ? record.buffer.size() : length);
    record.buffer.erase(0, greeting.size());

    std::string reply{static_cast<char>(socks5wire::kVersion), static_cast<char>(socks5wire::kMethodRefused)};
    // Refusal is the starting point, and only finding the "no authentication" method changes it.
    // 05 01 00 is answered 05 00 and moves on to the request; 05 01 02 is refused.
    record.state = Closed;
    if (greeting.size() >= 3 && s5ServerByte(greeting, 0) == socks5wire::kVersion) {
        // The peer's method count is limited to the bytes really there, since an oversized
        // greeting can get here incomplete.
        const std::size_t count = std::min<std::size_t>(s5ServerByte(greeting, 1), greeting.size() - 2);
        for (std::size_t i = 2; i < 2 + count; ++i) {
            if (s5ServerByte(greeting, i) == socks5wire::kMethodNone) {
                reply[1] = static_cast<char>(socks5wire::kMethodNone);
                record.state = AwaitingRequest;
                break;
            }
        }
    }
    // The state is set before and the record left alone after this call: a failed send can report
    // a disconnect, which erases the record that the reference points to.
    connection->send(reply, nullptr);
}

void SOCKS5BytestreamServer::answerRequest(ConnectionBase* connection, ServerConnection& record) {
    const std::size_t length = s5ServerRequestLength(record.buffer);
    if (length == 0) {
        if (record.buffer.size() <= kMaxMessage) return;
    }
    const std::string request = record.buffer.substr(0, length == 0 ? record.buffer.size() : length);
    record.buffer.erase(0, request.size());

    // The answer repeats the request with only the first two bytes changed, so address and port
    // return as sent. A shorter request is padded so that both bytes exist.
    std::string reply = request;
    if (reply.size() < 2) reply.resize(2, '\0');
    reply[0] = static_cast<char>(socks5wire::kVersion);
    reply[1] = static_cast<char>(socks5wire::kReplyFailure);
    record.state = Closed;
    // Exactly one form is granted: a connect to a 40-character domain with port 0. The length is
    // tested first, which makes reading up to byte 46 valid; bytes 45 and 46 are the port after
    // the hash in bytes 5 to 44.
    if (request.size() == kS5ServerRequestLength && s5ServerByte(request, 1) == socks5wire::kCommandConnect &&
        s5ServerByte(request, 2) == 0 && s5ServerByte(request, 3) == socks5wire::kAddressDomain &&
        s5ServerByte(request, 4) == kS5ServerHashLength && s5ServerByte(request, 45) == 0 &&
        s5ServerByte(request, 46) == 0) {
        const std::string hash = request.substr(5, kS5ServerHashLength);
        // An unregistered hash leaves the refusal set above in place, so registerHash must have
        // run before the peer asks.
        if (std::find(m_hashes.begin(), m_hashes.end(), hash) != m_hashes.end()) {
            reply[1] = 0;
            record.hash = hash;
            record.state = Accepted;
        }
    }
    connection->send(reply, nullptr);
}

// Data for an unknown connection is dropped. Accepted connections collect stream bytes in early,
// while those still negotiating collect in buffer, so a message may arrive in any number of
// pieces.
void SOCKS5BytestreamServer::handleReceivedData(const ConnectionBase* connection, const std::string& data) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_connections.find(const_cast<ConnectionBase*>(connection));
    if (it == m_connections.end()) return;
    ConnectionBase* conn = it->first;
    ServerConnection& record = it->second;

    if (record.state == Closed) {
        // A refused peer that goes on talking is let go.
        conn->disconnect();
        handleDisconnect(conn, ConnUserDisconnected, false);
        return;
    }
    if (record.state == Accepted) {
        record.early += data;
    } else {
        record.buffer += data;
    }
    // A greeting and a request may come in one read, or either in pieces.
    for (;;) {
        auto found = m_connections.find(conn);  // a failed send may have dropped the record
        if (found == m_connections.end()) return;
        ServerConnection& current = found->second;
        const ServerConnectionState before = current.state;
        const std::size_t buffered = current.buffer.size();
        if (before == AwaitingGreeting) {
            answerGreeting(conn, current);
        } else if (before == AwaitingRequest) {
            answerRequest(conn, current);
        } else {
            break;
        }
        found = m_connections.find(conn);
        if (found == m_connections.end()) return;
        // Neither state nor buffer changed, so the message is incomplete and the loop would spin;
        // the next read goes on from here.
        if (found->second.state == before && found->second.buffer.size() == buffered) return;  // incomplete
        // Going round again is only worthwhile with bytes left over, for instance a request that
        // arrived together with its greeting.
        if (found->second.buffer.empty()) break;
    }
    auto found = m_connections.find(conn);
    if (found == m_connections.end()) return;
    ServerConnection& current = found->second;
    if (current.state == Accepted && !current.buffer.empty()) {
        // Bytes pipelined after the request belong to the stream.
        current.early += current.buffer;
        current.buffer.clear();
    }
    // Limits what a peer can make the server hold before its connection is taken; beyond that it
    // is dropped along with its bytes.
    if (current.state == Accepted && current.early.size() > kMaxEarlyData) {
        conn->disconnect();
        handleDisconnect(conn, ConnUserDisconnected, false);
    }
}

void SOCKS5BytestreamServer::handleConnect(const ConnectionBase* /*connection*/) {}

// Only moves the connection from the live records to the closed list, so a second report for it
// finds nothing and does no harm. Its negotiation state and early bytes are lost at this point.
void SOCKS5BytestreamServer::handleDisconnect(const ConnectionBase* connection, ConnectionError /*reason*/,
                                              bool /*notify*/) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_connections.find(const_cast<ConnectionBase*>(connection));
    if (it == m_connections.end()) return;
    ConnectionBase* conn = it->first;
    m_connections.erase(it);
    // Deleted at the end of the next recv, never inside its own callback.
    m_closedConnections.push_back(conn);
}

}  // namespace xmpp
