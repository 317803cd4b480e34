/*
 * Plays the part of a network transport with two lists: queued events stand for what the peer
 * sends, and recorded strings hold what the client wrote. One mutex guards the queue, the record,
 * the counters and the cancel flag, and handler calls run after it is released. The cancel flag
 * starts set, so reads and writes are refused until connect succeeds, and again after disconnect
 * or cleanup.
 */
#include "tests/xmpp/memoryconnection.h"

#include "xmpp/stream/connectiondatahandler.h"

#include <chrono>

namespace xmpp {

MemoryConnection::MemoryConnection(ConnectionDataHandler* handler) : ConnectionBase(handler) {}

MemoryConnection::~MemoryConnection() = default;

// Counts each call, including those that return early for want of a handler or because a
// connection is already under way.
ConnectionError MemoryConnection::connect(bool notify) {
    ConnectionError result;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_connectCalls;
        if (!m_handler) return ConnNotConnected;
        if (state() > StateDisconnected) return ConnNoError;
        setState(StateConnecting);
        result = m_connectResult;
        if (result == ConnNoError) {
            m_cancel = false;
            setState(StateConnected);
        }
    }
    // The result was copied under the lock, so the handler can call back into this object, for
    // instance cleanup, without deadlocking on the non-recursive mutex.
    if (result != ConnNoError) {
        m_handler->handleDisconnect(this, result, notify);
        return result;
    }
    m_handler->handleConnect(this);
    return ConnNoError;
}

// A negative timeout waits without limit, zero only polls, and a positive one is in microseconds.
// ConnNoError means either that one chunk was delivered or that nothing arrived in time.
ConnectionError MemoryConnection::recvWithTimeout(int timeout) {
    Event event;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_cancel) return ConnNotConnected;
        auto ready = [this] { return !m_queue.empty() || m_cancel; };
        if (timeout < 0)
            m_cv.wait(lock, ready);
        else if (timeout > 0)
            m_cv.wait_for(lock, std::chrono::microseconds(timeout), ready);
        // Checked again because disconnect or cleanup may have ended the wait; events still queued
        // then stay undelivered.
        if (m_cancel) return ConnNotConnected;
        if (m_queue.empty()) return ConnNoError;
        event = std::move(m_queue.front());
        m_queue.pop_front();
        m_bytesReceived += static_cast<int>(event.data.size());
    }
    if (event.reason != ConnNoError) {
        if (m_handler) m_handler->handleDisconnect(this, event.reason, true);
        return event.reason;
    }
    if (m_handler) m_handler->handleReceivedData(this, event.data);
    return ConnNoError;
}

bool MemoryConnection::send(const std::string& data, void* context) {
    (void)context;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Refused writes return before the failure counter, so they use up none of the failures
        // set by failWrites. After failWrites(2), two accepted writes fail and the third is
        // recorded.
        if (m_cancel || data.empty()) return false;
        m_bytesSent += static_cast<int>(data.size());
        if (m_failWrites == 0) {
            m_sent.push_back(data);
            return true;
        }
        --m_failWrites;
    }
    if (m_handler) m_handler->handleDisconnect(this, ConnIoError, true);
    return false;
}

ConnectionError MemoryConnection::receive() {
    for (;;) {
        const ConnectionError result = recvWithTimeout(10);
        if (result != ConnNoError) return result;
        // A handler may disconnect while taking a chunk, and that read still returns ConnNoError,
        // so the flag is asked separately.
        if (cancelled()) return ConnNotConnected;
    }
}

// Leaves the state alone: until cleanup resets it, a further connect returns early and the flag
// stays set.
void MemoryConnection::disconnect() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_disconnectCalls;
    m_cancel = true;
    m_cv.notify_all();
}

// Zeroes the byte counts but keeps the queue, the recorded writes and the call counters, so a test
// can still inspect them afterwards.
void MemoryConnection::cleanup() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_cleanupCalls;
    setState(StateDisconnected);
    m_cancel = true;
    m_bytesReceived = 0;
    m_bytesSent = 0;
    m_cv.notify_all();
}

void MemoryConnection::statistics(int& bytesReceived, int& bytesSent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bytesReceived = m_bytesReceived;
    bytesSent = m_bytesSent;
}

// The copy shares the handler, server and port, but starts with an empty queue and record and its
// own counters.
ConnectionBase* MemoryConnection::newInstance() const {
    auto* copy = new MemoryConnection(m_handler);
    copy->setServer(server(), port());
    return copy;
}

void MemoryConnection::setConnectResult(ConnectionError result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectResult = result;
}

void MemoryConnection::inject(const std::string& chunk) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(Event{chunk, ConnNoError});
    m_cv.notify_all();
}

void MemoryConnection::injectDisconnect(ConnectionError reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // ConnNoError marks a data event in the queue, so that reason is replaced to keep the event a
    // disconnection.
    m_queue.push_back(Event{std::string(), reason == ConnNoError ? ConnStreamClosed : reason});
    m_cv.notify_all();
}

void MemoryConnection::failWrites(int n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failWrites = n;
}

ConnectionError MemoryConnection::drain() {
    ConnectionError last = ConnNoError;
    while (queued() > 0) {
        const ConnectionError result = recvWithTimeout(0);
        if (result != ConnNoError) {
            last = result;
            // A cancelled connection no longer takes events off the queue, so without this exit
            // the loop would never end.
            if (result == ConnNotConnected) break;
        }
    }
    return last;
}

std::string MemoryConnection::sent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (const std::string& chunk : m_sent) all += chunk;
    return all;
}

std::vector<std::string> MemoryConnection::sentChunks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

// LoginHarness::take keeps an index into this list, so clearing it mid-session makes take pass
// over later writes until the list outgrows that index.
void MemoryConnection::clearSent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.clear();
}

int MemoryConnection::connectCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectCalls;
}

int MemoryConnection::disconnectCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_disconnectCalls;
}

int MemoryConnection::cleanupCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cleanupCalls;
}

bool MemoryConnection::cancelled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancel;
}

size_t MemoryConnection::queued() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

}  // namespace xmpp
