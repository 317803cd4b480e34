#pragma once
// A small asynchronous TCP client socket for the earlier socket wrapper.
// Its work runs on a serial socket queue, which polls the descriptor in
// short turns and re-posts itself while the socket is open; every report
// goes to the delegate on the delegate queue. Time-out questions are asked
// there too and answered back to the socket queue, so neither queue ever
// waits for the other. The operations may be called from any thread; they
// post to the socket queue and return at once.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class DispatchQueue;
}

struct KXSocketError {
    int code = 0;  // an errno value, or ETIMEDOUT for a time-out without extension
    std::string message;
};

// Reports of a KXAsyncSocket, on its delegate queue. The time-out questions
// answer an extension in seconds; 0 (the default) lets the operation time out.
class KXAsyncSocketDelegate {
public:
    virtual ~KXAsyncSocketDelegate() = default;
    virtual void socketDidConnectToHost(const std::string& host, std::uint16_t port);
    virtual void socketDidReadData(const std::string& data, long tag);
    virtual void socketDidWriteData(long tag);
    virtual void socketDidWritePartialDataOfLength(std::size_t length, long tag);
    virtual double socketShouldTimeoutReadWithTag(long tag, double elapsed, std::size_t bytesDone);
    virtual double socketShouldTimeoutWriteWithTag(long tag, double elapsed, std::size_t bytesDone);
    virtual void socketDidDisconnect(const std::optional<KXSocketError>& error);
};

class KXAsyncSocket : public std::enable_shared_from_this<KXAsyncSocket> {
public:
    using QueueRef = std::shared_ptr<platform::DispatchQueue>;

    // Both queues are required; the delegate is held weakly.
    static std::shared_ptr<KXAsyncSocket> create(std::weak_ptr<KXAsyncSocketDelegate> delegate, QueueRef delegateQueue,
                                                 QueueRef socketQueue);
    ~KXAsyncSocket();
    KXAsyncSocket(const KXAsyncSocket&) = delete;
    KXAsyncSocket& operator=(const KXAsyncSocket&) = delete;

    // Starts one attempt: false (with the error) for an empty host, a socket
    // that was already asked to connect, or no delegate. The outcome comes
    // as socketDidConnectToHost or socketDidDisconnect. A timeout <= 0 waits
    // without limit.
    bool connectToHost(const std::string& host, std::uint16_t port, double timeout, KXSocketError* error);
    // Queues a read of whatever arrives next (at most 64 KiB).
    void readDataWithTimeout(double timeout, long tag);
    void writeData(std::string data, double timeout, long tag);
    // Closes now (queued reads and writes are dropped) / after the queued
    // writes; either reports socketDidDisconnect once with no error.
    void disconnect();
    void disconnectAfterWriting();
    void setDelegate(std::weak_ptr<KXAsyncSocketDelegate> delegate);

    // Reads queued and not yet answered; waits for the socket queue.
    std::size_t pendingReads() const;
    bool isConnected() const { return m_state.load() == StateConnected; }
    bool isDisconnected() const { return m_state.load() == StateClosed; }

private:
    enum State { StateIdle, StateConnecting, StateConnected, StateClosed };
    struct Operation {
        std::string data;  // writes only
        std::size_t done = 0;
        double timeout = 0;
        long tag = 0;
        double started = 0;
        double deadline = 0;  // 0: none
        bool asking = false;  // a time-out question is out
        std::uint64_t serial = 0;
    };

    KXAsyncSocket(std::weak_ptr<KXAsyncSocketDelegate> delegate, QueueRef delegateQueue, QueueRef socketQueue);
    std::shared_ptr<KXAsyncSocketDelegate> delegate() const;
    template <typename Report>
    void report(Report report);
    void startConnect(std::string host, std::uint16_t port, double timeout);
    void schedulePump();
    void pump();
    void finishConnect();
    void doRead();
    void doWrite();
    void checkTimeouts();
    void answerTimeout(bool read, std::uint64_t serial, double extension);
    void closeWithError(std::optional<KXSocketError> error);

    QueueRef m_delegateQueue;
    QueueRef m_socketQueue;
    mutable std::mutex m_delegateMutex;
    std::weak_ptr<KXAsyncSocketDelegate> m_delegate;
    std::atomic<int> m_state{StateIdle};

    // Socket-queue state.
    int m_fd = -1;
    std::string m_host;
    std::uint16_t m_port = 0;
    double m_connectDeadline = 0;
    std::deque<Operation> m_reads;
    std::deque<Operation> m_writes;
    std::uint64_t m_nextSerial = 1;
    bool m_closeAfterWrites = false;
    bool m_pumpPosted = false;
};
