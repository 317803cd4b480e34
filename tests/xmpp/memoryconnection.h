#pragma once

#include "xmpp/stream/connectionbase.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace xmpp {

// An in-memory transport for tests. It records every text sent, and lets the
// test queue received chunks and a disconnection by the peer; queued events
// are delivered through the data handler by recvWithTimeout, in order, one
// per call. State follows the TCP transport: connect moves to connected (or
// reports the configured failure), disconnect refuses further reads and
// writes, cleanup returns to disconnected.
//
// Thread-safe: a test may inject from one thread while the stream reads on
// another. Handler calls are made without the internal lock held.
class MemoryConnection : public ConnectionBase {
public:
    explicit MemoryConnection(ConnectionDataHandler* handler = nullptr);
    ~MemoryConnection() override;

    ConnectionError connect(bool notify) override;
    ConnectionError recvWithTimeout(int timeout) override;
    bool send(const std::string& data, void* context) override;
    ConnectionError receive() override;
    void disconnect() override;
    void cleanup() override;
    void statistics(int& bytesReceived, int& bytesSent) override;
    ConnectionBase* newInstance() const override;

    // Test side.
    // connect reports this reason instead of connecting (0 connects).
    void setConnectResult(ConnectionError result);
    void inject(const std::string& chunk);
    // The peer closes (or the read fails) with this reason; delivered through
    // handleDisconnect(reason, true) when read.
    void injectDisconnect(ConnectionError reason);
    // The next n writes fail: send returns false after handleDisconnect(7).
    void failWrites(int n);
    // Reads until nothing is queued; returns the last non-zero result or 0.
    ConnectionError drain();

    std::string sent() const;
    std::vector<std::string> sentChunks() const;
    void clearSent();
    int connectCalls() const;
    int disconnectCalls() const;
    int cleanupCalls() const;
    bool cancelled() const;
    size_t queued() const;

private:
    struct Event {
        std::string data;
        ConnectionError reason = ConnNoError;  // non-zero: a disconnection
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Event> m_queue;
    std::vector<std::string> m_sent;
    ConnectionError m_connectResult = ConnNoError;
    int m_failWrites = 0;
    int m_connectCalls = 0;
    int m_disconnectCalls = 0;
    int m_cleanupCalls = 0;
    int m_bytesReceived = 0;
    int m_bytesSent = 0;
    bool m_cancel = true;
};

}  // namespace xmpp
