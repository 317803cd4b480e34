/*
 * Carries text messages over a UDP socket to one IPv4 peer and makes up for lost or reordered
 * datagrams itself. send cuts a message into datagrams and queues them; the front of the queue is
 * the one in flight and stays there until it is acknowledged. recvWithTimeout drives the rest: it
 * acknowledges and reassembles data, starts the next queued datagram on an acknowledgement, and
 * resends when nothing arrives. So connect comes first, and the owner has to keep calling
 * recvWithTimeout, or a long message stops after its first datagram.
 */
#include "xmpp/filetransfer/connectionudpclient.h"

#include "xmpp/stream/connectiondatahandler.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace xmpp {

std::atomic<uint64_t> ConnectionUDPClient::s_messageCounter{0};
std::atomic<bool> ConnectionUDPClient::s_trace{true};

namespace {

const char kUdpAck[] = "+OK";
constexpr size_t kUdpAckSize = 3;
// Number and offset lie side by side at 8 and 16, so an acknowledgement can copy both as one run
// of 16 characters. The flag follows at 24 and the payload at 25.
constexpr size_t kUdpNumbersAt = 8;  // sequence and offset, 16 characters
constexpr size_t kUdpNumbersSize = 16;
constexpr size_t kUdpOffsetAt = 16;
constexpr size_t kUdpFlagAt = 24;

// The value of the first `length` characters as upper-case hex digits; 0
// when any of them is not one (a zero byte included).
uint32_t udpHexValue(const char* text, size_t length) {
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return 0;
        // Each digit moves the earlier ones up by four bits: "1E" gives 1, then 16 + 14 = 30.
        value = (value << 4) | digit;
    }
    return value;
}

}  // namespace

ConnectionUDPClient::ConnectionUDPClient(LogSink& logSink, const std::string& server, int port)
    : ConnectionUDPClient(nullptr, logSink, server, port) {}

ConnectionUDPClient::ConnectionUDPClient(ConnectionDataHandler* handler, LogSink& logSink, const std::string& server,
                                         int port)
    : ConnectionBase(handler), m_logSink(logSink), m_udpServer(server), m_udpPort(port), m_buf(kBufferSize + 1, 0) {}

ConnectionUDPClient::~ConnectionUDPClient() { closeSocket(); }

void ConnectionUDPClient::setTraceEnabled(bool enabled) { s_trace.store(enabled); }

uint64_t ConnectionUDPClient::nextMessageNumber() { return s_messageCounter.load(); }

#define KX_UDP_TRACE(text)                                                     \
    do {                                                                       \
        if (s_trace.load(std::memory_order_relaxed)) std::fputs(text, stdout); \
    } while (0)

int64_t ConnectionUDPClient::now() const {
    if (m_clock) return m_clock();
    return static_cast<int64_t>(std::time(nullptr));
}

// Collects the digits from the lowest up, then pads or cuts on the left. With width 8, 30 becomes
// "0000001E" and 0x123456789 becomes "23456789".
std::string ConnectionUDPClient::toHexText(uint64_t value, int width) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    if (value == 0) {
        return width > 0 ? std::string(static_cast<size_t>(width), '0') : std::string();
    }
    while (value) {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    }
    if (width > 0) {
        const size_t w = static_cast<size_t>(width);
        if (digits.size() >= w)
            digits = digits.substr(digits.size() - w);
        else
            digits.insert(0, w - digits.size(), '0');
    }
    return digits;
}

// Going through uint32_t first keeps a negative value at eight digits: -1 gives "FFFFFFFF" at
// width 0, where widening it directly would give sixteen.
std::string ConnectionUDPClient::toHexText(int32_t value, int width) {
    return toHexText(static_cast<uint64_t>(static_cast<uint32_t>(value)), width);
}

uint32_t ConnectionUDPClient::hexToDec(const char* text, int count) {
    if (!text || !*text) return 0;
    size_t length = 0;
    while (text[length]) ++length;
    if (count >= 1 && static_cast<size_t>(count) < length) length = static_cast<size_t>(count);
    return udpHexValue(text, length);
}

uint32_t ConnectionUDPClient::hexToDec(const std::string& text, int count) {
    if (text.empty()) return 0;
    size_t length = text.size();
    if (count >= 1 && static_cast<size_t>(count) < length) length = static_cast<size_t>(count);
    // The same reading as the character form, over the string's own length.
    return udpHexValue(text.data(), length);
}

// Fills m_peerAddress in network byte order, the form that both sendto and the sender check in
// recvWithTimeout need.
bool ConnectionUDPClient::buildPeerAddress() {
    m_peerAddress = sockaddr_in{};
    m_peerAddress.sin_family = AF_INET;
    m_peerAddress.sin_port = htons(static_cast<uint16_t>(m_udpPort));
    // A dotted address only: no name is looked up.
    return m_udpPort > 0 && m_udpPort <= 65535 && inet_pton(AF_INET, m_udpServer.c_str(), &m_peerAddress.sin_addr) == 1;
}

void ConnectionUDPClient::setServer(const std::string& server, int port) {
    m_udpServer = server;
    m_udpPort = port;
    if (m_socket >= 0) buildPeerAddress();
}

ConnectionError ConnectionUDPClient::connect(bool) {
    KX_UDP_TRACE("connect 1\n");
    if (!m_handler || m_socket >= 0) return ConnNotConnected;
    if (state() != StateDisconnected) return ConnNoError;
    KX_UDP_TRACE("connect 2\n");
    if (!buildPeerAddress()) return ConnNotConnected;
    setState(StateConnecting);
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    KX_UDP_TRACE("connect 3\n");
    if (m_socket >= 0) {
        // Bound at once rather than at the first send, so the local port is
        // known before anything goes out.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        // A failed bind closes the socket, which sets m_socket to -1 and so leads into the same
        // failure path as a failed socket call.
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) closeSocket();
    }
    if (m_socket < 0) {
        // Back to disconnected, so a later connect tries again.
        setState(StateDisconnected);
        return ConnNotConnected;
    }
    setState(StateConnected);
    KX_UDP_TRACE("connect 4\n");
    // Called last, when socket, address and state are in place, so the handler may already send
    // from inside the call.
    m_handler->handleConnect(this);
    return ConnNoError;
}

int ConnectionUDPClient::localPort() const {
    if (m_socket < 0) return 0;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

// The -1 marks the socket as gone, so a second call does nothing: cleanup followed by the
// destructor closes the descriptor once.
void ConnectionUDPClient::closeSocket() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
}

void ConnectionUDPClient::disconnect() { cleanup(); }

void ConnectionUDPClient::cleanup() {
    closeSocket();
    setState(StateDisconnected);
}

void ConnectionUDPClient::statistics(int& bytesReceived, int& bytesSent) {
    bytesReceived = m_bytesReceived;
    bytesSent = m_bytesSent;
}

ConnectionBase* ConnectionUDPClient::newInstance() const {
    auto* connection = new ConnectionUDPClient(m_handler, m_logSink, m_udpServer, m_udpPort);
    connection->m_clock = m_clock;
    return connection;
}

bool ConnectionUDPClient::send(const std::string& data, void*) {
    // One number serves the whole message; its fragments share it and differ by offset. The header
    // holds its low 32 bits, so the text repeats after 4294967296 messages.
    const uint64_t number = s_messageCounter.fetch_add(1);
    const std::string sequence = toHexText(number, 8);
    auto datagram = [&sequence](const std::string& payload, size_t offset, bool more) {
        // The length covers header and payload: five characters of payload give 25 + 5 = 30,
        // written "0000001E". The receiver compares it with the size that arrived.
        std::string text = toHexText(static_cast<uint64_t>(kHeaderSize + payload.size()), 8);
        text += sequence;
        text += toHexText(static_cast<uint64_t>(offset), 8);
        text += more ? '1' : '0';
        text += payload;
        return text;
    };
    if (data.size() <= kFragmentPayload) return queueDatagram(datagram(data, 0, false));
    // 2500 characters give 2500 / 999 + 1 = 3 datagrams at offsets 0, 999 and 1998. An exact
    // multiple such as 1998 also gives 3: the last is empty but carries the '0' flag that ends the
    // message.
    const size_t count = data.size() / kFragmentPayload + 1;
    bool all = true;
    for (size_t i = 0; i < count; ++i) {
        const size_t offset = i * kFragmentPayload;
        const bool last = i + 1 == count;
        const std::string payload = last ? data.substr(offset) : data.substr(offset, kFragmentPayload);
        if (!queueDatagram(datagram(payload, offset, !last))) all = false;
    }
    return all;
}

// Sends at once only when the queue was empty. Otherwise the datagram goes out from
// handleDatagram, after those before it are acknowledged, so true can mean no more than queued.
bool ConnectionUDPClient::queueDatagram(std::string datagram) {
    m_sendQueue.push_back(std::move(datagram));
    if (m_sendQueue.size() == 1) return sendDatagram(m_sendQueue.front());
    return true;
}

bool ConnectionUDPClient::sendDatagram(const std::string& datagram) {
    if (datagram.empty() || m_socket < 0) return false;
    // Noted before the attempt, so a failed send also waits more than 2 seconds before
    // recvWithTimeout tries it again.
    m_lastSendTime = now();
    ssize_t sent;
    do {
        sent = ::sendto(m_socket, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&m_peerAddress), sizeof m_peerAddress);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 || static_cast<size_t>(sent) != datagram.size()) {
        if (m_handler) m_handler->handleDisconnect(this, ConnIoError, true);
        return false;
    }
    m_bytesSent += static_cast<int>(sent);
    return true;
}

ConnectionError ConnectionUDPClient::recvWithTimeout(int timeout) {
    KX_UDP_TRACE("recv( int timeout )\n");
    if (m_socket < 0) return ConnNotConnected;
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    // A datagram already waiting is read at once; the wait (poll) is only for
    // an empty socket.
    ssize_t size = ::recvfrom(m_socket, m_buf.data(), kBufferSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender),
                              &senderLength);
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        pollfd descriptor{m_socket, POLLIN, 0};
        // poll counts milliseconds, so the microseconds are rounded up: 1500 becomes 2, and 1
        // becomes 1 rather than no wait. Zero skips poll.
        const int waitMs = timeout < 0 ? -1 : (timeout + 999) / 1000;
        const int ready = waitMs == 0 ? 0 : ::poll(&descriptor, 1, waitMs);
        if (ready <= 0 || !(descriptor.revents & POLLIN)) {
            // Ageing and resending happen when no datagram came in. In whole seconds, a datagram
            // sent at second 10 is due again at 13.
            ageRecords();
            if (!m_sendQueue.empty() && now() - m_lastSendTime > kResendAfter) sendDatagram(m_sendQueue.front());
            return ConnNoError;
        }
        senderLength = sizeof sender;
        size = ::recvfrom(m_socket, m_buf.data(), kBufferSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender),
                          &senderLength);
    }
    if (size <= 0) return ConnNoError;
    // m_buf is one character longer than the largest read, so this index is in range even after
    // 32768 bytes.
    m_buf[static_cast<size_t>(size)] = 0;
    // Anyone can send to this port: only the configured peer is heard.
    if (senderLength < sizeof sender || sender.sin_family != AF_INET ||
        sender.sin_addr.s_addr != m_peerAddress.sin_addr.s_addr || sender.sin_port != m_peerAddress.sin_port)
        return ConnNoError;
    m_bytesReceived += static_cast<int>(size);
    handleDatagram(std::string(m_buf.data(), static_cast<size_t>(size)));
    return ConnNoError;
}

void ConnectionUDPClient::handleDatagram(const std::string& datagram) {
    // A data datagram has at least 25 characters and states its own size. An acknowledgement has 3
    // or 19, so the two kinds cannot be confused.
    if (datagram.size() >= kHeaderSize && hexToDec(datagram, 8) == datagram.size()) {
        // Sent before the check for repeats: if the first acknowledgement was lost, the peer needs
        // another one to stop resending. It bypasses m_sendQueue because nothing acknowledges it,
        // and there it would block the datagrams behind it.
        std::string ack(kUdpAck);
        ack.append(datagram, kUdpNumbersAt, kUdpNumbersSize);
        ::sendto(m_socket, ack.data(), ack.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_peerAddress),
                 sizeof m_peerAddress);
        const std::string sequence = datagram.substr(kUdpNumbersAt, 8);
        Fragment fragment;
        fragment.offset = hexToDec(datagram.substr(kUdpOffsetAt, 8), 8);
        fragment.more = datagram[kUdpFlagAt] != '0';
        fragment.payload = datagram.substr(kHeaderSize);
        if (m_delivered.count(sequence)) return;  // a resend after a lost acknowledgement
        if (!fragment.more && fragment.offset == 0) {
            deliver(sequence, fragment.payload);
            return;
        }
        handleFragment(sequence, std::move(fragment));
        return;
    }
    // An acknowledgement: "+OK" alone, or followed by the number and offset
    // of the datagram in flight (a stale one for an earlier datagram is not).
    const bool bare = datagram.size() == kUdpAckSize && datagram == kUdpAck;
    const bool numbered =
        datagram.size() == kUdpAckSize + kUdpNumbersSize && datagram.compare(0, 3, kUdpAck) == 0 &&
        !m_sendQueue.empty() &&
        datagram.compare(3, kUdpNumbersSize, m_sendQueue.front(), kUdpNumbersAt, kUdpNumbersSize) == 0;
    if (bare || numbered) {
        // The front leaves the queue only here, and the next datagram takes its place in flight. A
        // bare "+OK" names no datagram, so it counts for whichever is at the front.
        if (!m_sendQueue.empty()) m_sendQueue.pop_front();
        if (!m_sendQueue.empty()) sendDatagram(m_sendQueue.front());
        return;
    }
    KX_UDP_TRACE("size != hexToDec( m_buf, 8 )\n");
}

// Files one fragment under its message number, in whatever order fragments arrive, and delivers
// the message once no gap is left up to its final fragment.
void ConnectionUDPClient::handleFragment(const std::string& sequence, Fragment fragment) {
    auto found = m_reassembly.find(sequence);
    if (found == m_reassembly.end()) {
        found = m_reassembly.emplace(sequence, ReassemblyEntry{}).first;
        // Set by the first fragment and not renewed, so the 300 seconds run from there even while
        // others keep arriving.
        found->second.started = now();
    }
    ReassemblyEntry& entry = found->second;
    auto position = entry.fragments.begin();
    while (position != entry.fragments.end() && position->offset < fragment.offset) ++position;
    if (position != entry.fragments.end() && position->offset == fragment.offset) return;  // a repeat
    // Keep what is held for reassembly bounded: the oldest other messages go
    // first, then this one.
    const size_t size = fragment.payload.size();
    while (m_reassemblyBytes + size > kReassemblyLimit) {
        auto oldest = m_reassembly.end();
        for (auto it = m_reassembly.begin(); it != m_reassembly.end(); ++it) {
            if (it == found) continue;
            if (oldest == m_reassembly.end() || it->second.started < oldest->second.started) oldest = it;
        }
        // No other message is left to drop, so this one alone would pass the limit. Its bytes are
        // subtracted before the erase destroys entry.
        if (oldest == m_reassembly.end()) {
            m_reassemblyBytes -= entry.bytes;
            m_reassembly.erase(found);
            return;
        }
        m_reassemblyBytes -= oldest->second.bytes;
        m_reassembly.erase(oldest);
    }
    entry.bytes += size;
    m_reassemblyBytes += size;
    entry.fragments.insert(position, std::move(fragment));

    // The offset where the next fragment must begin: after two fragments of 999 characters it is
    // 1998. A mismatch means a gap, and the message waits for a later fragment.
    uint64_t expected = 0;
    for (const Fragment& part : entry.fragments) {
        if (part.offset != expected) return;
        if (!part.more) {
            std::string message;
            message.reserve(entry.bytes);
            for (const Fragment& piece : entry.fragments) {
                message += piece.payload;
                if (!piece.more) break;
            }
            // The bytes leave the total while entry still exists. sequence is the caller's string,
            // not the map key, so deliver can use it after the erase.
            m_reassemblyBytes -= entry.bytes;
            m_reassembly.erase(found);
            deliver(sequence, message);
            return;
        }
        expected += part.payload.size();
    }
}

void ConnectionUDPClient::deliver(const std::string& sequence, const std::string& message) {
    // Recorded before the handler runs, so a resend that is read from inside the handler is not
    // delivered a second time.
    m_delivered.emplace(sequence, now());
    if (m_handler) m_handler->handleReceivedData(this, message);
}

// Removes records older than 300 seconds; at exactly 300 they stay. m_reassemblyBytes has to match
// the sum over m_reassembly, or the limit in handleFragment would work on a wrong total.
void ConnectionUDPClient::ageRecords() {
    const int64_t current = now();
    for (auto it = m_delivered.begin(); it != m_delivered.end();) {
        if (current - it->second > kDeliveredAge)
            it = m_delivered.erase(it);
        else
            ++it;
    }
    for (auto it = m_reassembly.begin(); it != m_reassembly.end();) {
        if (current - it->second.started > kReassemblyAge) {
            m_reassemblyBytes -= it->second.bytes;
            it = m_reassembly.erase(it);
        } else {
            ++it;
        }
    }
}

#undef KX_UDP_TRACE

}  // namespace xmpp
