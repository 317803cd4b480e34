#pragma once

#include "xmpp/stream/connectionbase.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace xmpp {

class LogSink;

// Text messages over UDP to one IPv4 peer, with a framing of its own: every
// datagram starts with a 25-character header (total length, message number,
// offset, more-fragments flag; numbers as eight upper-case hexadecimal
// digits), messages longer than 999 bytes go out as fragments, one datagram
// is in flight at a time until the peer acknowledges it ("+OK", alone or with
// the datagram's number and offset), and the unacknowledged datagram is sent
// again after more than 2 seconds. Received datagrams are acknowledged,
// reassembled in offset order and handed to the data handler once each.
//
// Only datagrams from the configured peer are taken. Incomplete messages are
// dropped after 300 s, and at most 4 MiB is held for reassembly.
//
// One thread uses an instance at a time; message numbers are shared by every
// instance of the process.
class ConnectionUDPClient : public ConnectionBase {
public:
    static constexpr int kDefaultPort = 5333;
    static constexpr size_t kHeaderSize = 25;
    static constexpr size_t kFragmentPayload = 999;
    static constexpr size_t kBufferSize = 32768;
    static constexpr int64_t kResendAfter = 2;     // seconds; a resend needs more than this
    static constexpr int64_t kDeliveredAge = 300;  // seconds
    static constexpr int64_t kReassemblyAge = 300;
    static constexpr size_t kReassemblyLimit = 4 * 1024 * 1024;

    // A clock in whole seconds; tests replace it.
    using Clock = std::function<int64_t()>;

    ConnectionUDPClient(LogSink& logSink, const std::string& server, int port = kDefaultPort);
    ConnectionUDPClient(ConnectionDataHandler* handler, LogSink& logSink, const std::string& server,
                        int port = kDefaultPort);
    // Closes the socket.
    ~ConnectionUDPClient() override;

    // Makes the socket (bound to an ephemeral port) and reports handleConnect.
    // ConnNotConnected without a data handler, with a socket already made, for
    // a server that is not a dotted IPv4 address, or when the socket fails.
    ConnectionError connect(bool notify = true) override;
    // Waits up to timeout microseconds (-1: no limit) for one datagram and
    // handles it; without one, ages the records out and resends the
    // unacknowledged datagram when it is due. ConnNotConnected without a
    // socket, else ConnNoError.
    ConnectionError recvWithTimeout(int timeout) override;
    // Queues one message of any length; false when its first datagram could
    // not be sent.
    bool send(const std::string& data, void* context = nullptr) override;
    ConnectionError receive() override { return ConnNoError; }
    // Both close the socket and return to disconnected.
    void disconnect() override;
    void cleanup() override;
    void statistics(int& bytesReceived, int& bytesSent) override;
    ConnectionBase* newInstance() const override;
    // The peer's dotted IPv4 address and port; takes effect at once, also
    // while connected.
    void setServer(const std::string& server, int port = kDefaultPort) override;

    void setClock(Clock clock) { m_clock = std::move(clock); }
    // The local UDP port once connected, else 0.
    int localPort() const;
    size_t queuedDatagrams() const { return m_sendQueue.size(); }
    size_t reassemblyEntries() const { return m_reassembly.size(); }
    size_t reassemblyBytes() const { return m_reassemblyBytes; }
    const std::string& udpServer() const { return m_udpServer; }
    int udpPort() const { return m_udpPort; }

    // The trace lines on standard output ("connect 1" ...); on by default.
    static void setTraceEnabled(bool enabled);
    // The number the next message gets (shared by every instance).
    static uint64_t nextMessageNumber();

    // Header texts: value in upper-case hexadecimal, zero-padded or cut to its
    // last width digits; width 0 or less gives the digits alone ("" for 0).
    static std::string toHexText(int32_t value, int width);
    static std::string toHexText(uint64_t value, int width);
    // Reads the first count characters (the whole text when count is below 1
    // or not less than its length) as upper-case hexadecimal; anything else
    // gives 0.
    static uint32_t hexToDec(const char* text, int count);
    static uint32_t hexToDec(const std::string& text, int count);

private:
    struct Fragment {
        uint32_t offset = 0;
        bool more = false;
        std::string payload;
    };
    struct ReassemblyEntry {
        int64_t started = 0;
        size_t bytes = 0;
        std::vector<Fragment> fragments;  // by offset
    };

    int64_t now() const;
    bool buildPeerAddress();
    bool queueDatagram(std::string datagram);
    bool sendDatagram(const std::string& datagram);
    void handleDatagram(const std::string& datagram);
    void handleFragment(const std::string& sequence, Fragment fragment);
    void deliver(const std::string& sequence, const std::string& message);
    void ageRecords();
    void closeSocket();

    LogSink& m_logSink;
    std::string m_udpServer;
    int m_udpPort;
    sockaddr_in m_peerAddress{};
    int m_socket = -1;
    std::vector<char> m_buf;
    std::map<std::string, int64_t> m_delivered;
    std::map<std::string, ReassemblyEntry> m_reassembly;
    size_t m_reassemblyBytes = 0;
    std::deque<std::string> m_sendQueue;
    int64_t m_lastSendTime = 0;
    Clock m_clock;
    int m_bytesReceived = 0;
    int m_bytesSent = 0;

    static std::atomic<uint64_t> s_messageCounter;
    static std::atomic<bool> s_trace;
};

}  // namespace xmpp
