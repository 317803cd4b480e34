#pragma once
// The earlier network layer's socket wrapper: holds a KXAsyncSocket with
// its delegate and socket queues, keeps status bits, connects, keeps one
// read outstanding while connected (the data goes nowhere), lengthens
// time-outs while the server is reachable, and disconnects. After a
// disconnection the socket object is gone for good: the wrapper is spent.
//
// Threads: connect and disconnect run on the caller's thread; the socket's
// reports arrive on the delegate queue. The status bits change by atomic
// bit operations from both; the socket object and the queues sit behind
// the object's mutex.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/legacy/kxasyncsocket.h"

class KXCoreSocket : public KXAsyncSocketDelegate, public std::enable_shared_from_this<KXCoreSocket> {
public:
    using QueueRef = std::shared_ptr<platform::DispatchQueue>;

    static constexpr std::int64_t KXCoreSocketStatusCreated = 0x01;
    static constexpr std::int64_t KXCoreSocketStatusConnecting = 0x02;
    static constexpr std::int64_t KXCoreSocketStatusConnected = 0x04;
    static constexpr std::int64_t KXCoreSocketStatusDisconnecting = 0x08;
    static constexpr std::int64_t KXCoreSocketStatusDisconnected = 0x10;
    static constexpr std::int64_t KXCoreSocketStatusOwnerDisconnect = 0x20;

    // The read time-out and the extension granted while the server is
    // reachable, in seconds.
    static constexpr double kReadTimeout = 5.0;
    static constexpr double kTimeoutExtension = 5.0;

    // No queues, no socket object.
    static std::shared_ptr<KXCoreSocket> init();
    // The delegate queue defaults to the main queue; the socket queue to a
    // new serial queue "com.netvela.user.socket.call(<address>)".
    static std::shared_ptr<KXCoreSocket> initWithDelegateQueue(QueueRef delegateQueue, QueueRef socketQueue);
    ~KXCoreSocket() override;
    KXCoreSocket(const KXCoreSocket&) = delete;
    KXCoreSocket& operator=(const KXCoreSocket&) = delete;

    // YES when connected already or when the attempt started; NO for an
    // absent or empty host and once the socket object is gone.
    bool connectToHost(const std::optional<std::string>& host, std::uint16_t port, double timeout,
                       KXSocketError* error);
    // At once, or (while the server is reachable) after the queued writes.
    void disconnectSocket(bool atOnce);
    bool isServerReach() const;
    // The time-out of the reads it keeps outstanding (kReadTimeout; tests
    // shorten it to see a time-out question soon).
    double readTimeout() const { return m_readTimeout.load(); }
    void setReadTimeout(double seconds) { m_readTimeout.store(seconds); }

    std::int64_t writeTag() const { return m_writeTag.load(); }
    void setWriteTag(std::int64_t tag) { m_writeTag.store(tag); }
    bool isIPv6() const { return m_isIPv6.load(); }
    void setIsIPv6(bool value) { m_isIPv6.store(value); }
    std::int32_t socketPort() const { return m_socketPort.load(); }
    void setSocketPort(std::int32_t port) { m_socketPort.store(port); }
    std::optional<std::string> socketIP() const;
    void setSocketIP(std::optional<std::string> ip);
    std::int64_t runningStatus() const { return m_runningStatus.load(); }
    void setRunningStatus(std::int64_t status) { m_runningStatus.store(status); }
    std::shared_ptr<KXAsyncSocket> asyncSocket() const;
    void setAsyncSocket(std::shared_ptr<KXAsyncSocket> socket);
    QueueRef socketQueue() const;
    void setSocketQueue(QueueRef queue);
    QueueRef delegateQueue() const;
    void setDelegateQueue(QueueRef queue);

    // The socket object's reports.
    void socketDidConnectToHost(const std::string& host, std::uint16_t port) override;
    void socketDidReadData(const std::string& data, long tag) override;
    void socketDidWriteData(long tag) override;
    void socketDidWritePartialDataOfLength(std::size_t length, long tag) override;
    double socketShouldTimeoutReadWithTag(long tag, double elapsed, std::size_t bytesDone) override;
    double socketShouldTimeoutWriteWithTag(long tag, double elapsed, std::size_t bytesDone) override;
    void socketDidDisconnect(const std::optional<KXSocketError>& error) override;

private:
    struct Passkey {};

public:
    explicit KXCoreSocket(Passkey) {}

private:
    void setBits(std::int64_t bits) { m_runningStatus.fetch_or(bits); }
    void clearBits(std::int64_t bits) { m_runningStatus.fetch_and(~bits); }
    double timeoutAnswer() const;

    std::atomic<std::int64_t> m_writeTag{0};
    std::atomic<bool> m_isIPv6{false};
    std::atomic<std::int32_t> m_socketPort{0};
    std::atomic<std::int64_t> m_runningStatus{0};
    std::atomic<double> m_readTimeout{kReadTimeout};
    mutable std::mutex m_mutex;  // the fields below
    std::optional<std::string> m_socketIP;
    std::shared_ptr<KXAsyncSocket> m_asyncSocket;
    QueueRef m_socketQueue;
    QueueRef m_delegateQueue;
};

// The address texts of a host: the text itself for one that inet_addr reads
// as 0 ("0.0.0.0"), else the resolver's addresses in its order (IPv4 and
// IPv6, any length); absent for an absent or empty host or when the
// resolver fails.
std::optional<std::vector<std::string>> resolveHostAddresses(const std::optional<std::string>& host);
// One of those addresses, picked at random when there are several.
std::optional<std::string> pickHostAddress(const std::optional<std::string>& host);
