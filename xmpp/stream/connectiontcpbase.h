#pragma once

#include "xmpp/stream/connectionbase.h"
#include "xmpp/xml/mutex.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include <sys/types.h>

namespace xmpp {

class LogSink;

// The direction-independent half of a TCP transport: the socket, the receive
// buffer, the byte totals, the cancel flag and the two locks.
//
// A read without a time limit sleeps until the socket has something to read
// or disconnect or cleanup ends it: they set the cancel flag and signal a
// wake descriptor the wait watches beside the socket, so an idle stream
// costs its reader no wake-ups.
//
// Locking: the send mutex covers connect and send, the receive mutex covers a
// read and disconnect. cleanup is the only place that holds both, always send
// first, then receive. The handler is always called with neither held, so it
// may call send or cleanup.
class ConnectionTCPBase : public ConnectionBase {
public:
    static constexpr int kBufferSize = 262144;
    // How long a send waits for a full socket buffer to take more bytes
    // before it gives the connection up.
    static constexpr int kSendStallLimitMs = 10000;

    ConnectionTCPBase(const LogSink& logSink, const std::string& server, int port = -1);
    ConnectionTCPBase(ConnectionDataHandler* handler, const LogSink& logSink, const std::string& server, int port = -1);
    ~ConnectionTCPBase() override;

    bool send(const std::string& data, void* context) override;
    ConnectionError receive() override;
    void disconnect() override;
    void cleanup() override;
    void statistics(int& bytesReceived, int& bytesSent) override;

    // True when the socket has data (or an end of stream) to read within
    // timeout microseconds (-1: no limit), and when there is no socket at all.
    bool waitReadable(int timeout);

    // The descriptor, or a negative value when there is none.
    int socket() const { return m_socket.load(std::memory_order_acquire); }

protected:
    // The socket calls, as a seam for tests that need a failing read or write.
    virtual ssize_t socketRead(int fd, char* buffer, std::size_t length);
    virtual ssize_t socketWrite(int fd, const char* data, std::size_t length);

    // Waits for readability; an unlimited wait also ends when the cancel flag
    // is set (see wakeReader).
    bool waitReadableLocked(int fd, int timeout);
    // Ends an unlimited wait of the reader: call after setting the cancel flag.
    void wakeReader();
    // Whether received bytes wait on the socket, not yet read.
    bool unreadBytesWait() const;

    const LogSink& m_logInstance;
    Mutex m_sendMutex;
    Mutex m_recvMutex;
    std::unique_ptr<char[]> m_buf;
    std::atomic<int> m_socket{-1};
    std::atomic<int> m_totalBytesIn{0};
    std::atomic<int> m_totalBytesOut{0};
    const int m_bufsize = kBufferSize;
    std::atomic<bool> m_cancel{true};

private:
    // An eventfd counting wakeReader's signals (-1 when none could be made:
    // an unlimited wait then looks at the cancel flag ten times a second).
    int m_wakeFd = -1;
};

}  // namespace xmpp
