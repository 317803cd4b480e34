#include "xmpp/stream/connectiontcpbase.h"

#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/stream/hostresolver.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/logsink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace xmpp {

namespace {

using Clock = std::chrono::steady_clock;

// A send waiting for room, and an unlimited read without a wake descriptor,
// wait in slices of this length so that a cancel from the other thread ends
// them promptly.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

// Waits at most `limit` for the events; EINTR restarts the wait with the time
// that is left. Returns the revents (0 on time-out or error).
short pollFor(int fd, short events, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto left = deadline - Clock::now();
        if (left < Clock::duration::zero()) left = Clock::duration::zero();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        pollfd p{};
        p.fd = fd;
        p.events = events;
        const int r = ppoll(&p, 1, &ts, nullptr);
        if (r > 0) return p.revents;
        if (r == 0 || errno != EINTR || left == Clock::duration::zero()) return 0;
    }
}

}  // namespace

ConnectionTCPBase::ConnectionTCPBase(const LogSink& logSink, const std::string& server, int port)
    : ConnectionTCPBase(nullptr, logSink, server, port) {}

ConnectionTCPBase::ConnectionTCPBase(ConnectionDataHandler* handler, const LogSink& logSink, const std::string& server,
                                     int port)
    : ConnectionBase(handler), m_logInstance(logSink), m_buf(new char[kBufferSize + 1]()) {
    m_server = prepareHostName(server);
    m_port = port;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ConnectionTCPBase::~ConnectionTCPBase() {
    ConnectionTCPBase::cleanup();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

ssize_t ConnectionTCPBase::socketRead(int fd, char* buffer, std::size_t length) {
    return ::recv(fd, buffer, length, 0);
}

ssize_t ConnectionTCPBase::socketWrite(int fd, const char* data, std::size_t length) {
    // MSG_NOSIGNAL: a reset peer must fail the write, not kill the process.
    return ::send(fd, data, length, MSG_NOSIGNAL);
}

bool ConnectionTCPBase::waitReadable(int timeout) {
    const int fd = socket();
    if (fd < 0) return true;
    return waitReadableLocked(fd, timeout);
}

bool ConnectionTCPBase::waitReadableLocked(int fd, int timeout) {
    const short wanted = POLLIN | POLLPRI | POLLHUP | POLLERR | POLLNVAL;
    if (timeout >= 0) {
        // Short waits (the heartbeat's 0.1 s) are done in one piece.
        return (pollFor(fd, POLLIN, std::chrono::microseconds(timeout)) & wanted) != 0;
    }
    while (!m_cancel.load(std::memory_order_acquire)) {
        if (m_wakeFd < 0) {
            if (pollFor(fd, POLLIN, kWaitSlice) & wanted) return true;
            continue;
        }
        // The wake descriptor stays readable from wakeReader's signal on, so
        // a cancel set after the check above still ends this poll.
        pollfd p[2] = {};
        p[0].fd = fd;
        p[0].events = POLLIN;
        p[1].fd = m_wakeFd;
        p[1].events = POLLIN;
        const int r = ::poll(p, 2, -1);
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) continue;
        if (p[0].revents & wanted) return true;
        if (p[1].revents & POLLIN) {
            std::uint64_t signals = 0;
            (void)!::read(m_wakeFd, &signals, sizeof signals);
        }
    }
    return false;
}

void ConnectionTCPBase::wakeReader() {
    if (m_wakeFd < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
}

bool ConnectionTCPBase::send(const std::string& data, void* /*context*/) {
    bool failed = false;
    bool peerGone = false;  // the write itself failed: the peer closed or reset
    {
        MutexGuard guard(m_sendMutex);
        const int fd = socket();
        if (m_cancel.load(std::memory_order_acquire) || fd < 0 || data.empty()) return false;

        const char* p = data.data();
        std::size_t left = data.size();
        const auto stallLimit =
            std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(kSendStallLimitMs));
        auto stallBudget = stallLimit;
        while (left > 0) {
            const ssize_t r = socketWrite(fd, p, left);
            if (r > 0) {
                p += r;
                left -= static_cast<std::size_t>(r);
                stallBudget = stallLimit;  // the peer is reading: a slow link is no failure
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The peer is slow to read: wait for room rather than drop the
                // connection, for at most the stall limit without progress.
                if (m_cancel.load(std::memory_order_acquire)) return false;
                if (stallBudget <= Clock::duration::zero()) {
                    failed = true;
                    break;
                }
                const auto slice = std::min<Clock::duration>(stallBudget, kWaitSlice);
                const auto start = Clock::now();
                const short ev = pollFor(fd, POLLOUT, slice);
                stallBudget -= Clock::now() - start;
                if (ev & POLLNVAL) {
                    failed = true;
                    break;
                }
                // POLLERR and POLLHUP: the next send reports the error itself.
                continue;
            }
            failed = true;
            peerGone = true;
            break;
        }
        // The total counts the whole text, also when its write failed.
        m_totalBytesOut.fetch_add(static_cast<int>(data.size()), std::memory_order_relaxed);
    }
    if (failed) {
        // A peer that closed after its last words (a stream error, then its
        // close) fails our write while those words still wait unread: the
        // read that takes them reports the end, with what they said.
        if (peerGone && unreadBytesWait()) return false;
        if (m_handler) m_handler->handleDisconnect(this, ConnIoError, true);
        return false;
    }
    return true;
}

bool ConnectionTCPBase::unreadBytesWait() const {
    const int fd = socket();
    int waiting = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

ConnectionError ConnectionTCPBase::receive() {
    if (socket() < 0) return ConnNotConnected;
    ConnectionError result = ConnNoError;
    while (!m_cancel.load(std::memory_order_acquire) && result == ConnNoError) result = recvWithTimeout(10);
    return result == ConnNoError ? ConnNotConnected : result;
}

void ConnectionTCPBase::disconnect() {
    // Set and signalled before taking the lock so that a reader waiting
    // without limit stops instead of holding the lock for ever.
    m_cancel.store(true, std::memory_order_release);
    wakeReader();
    MutexGuard guard(m_recvMutex);
    m_cancel.store(true, std::memory_order_release);
}

void ConnectionTCPBase::cleanup() {
    m_cancel.store(true, std::memory_order_release);
    wakeReader();
    // Close under both locks so that neither a send nor a read can still be
    // using the descriptor (or a new one that reuses its number).
    MutexGuard sendGuard(m_sendMutex);
    MutexGuard recvGuard(m_recvMutex);
    const int fd = m_socket.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) HostResolver::closeSocket(fd);
    setState(StateDisconnected);
    m_cancel.store(true, std::memory_order_release);
    m_totalBytesIn.store(0, std::memory_order_relaxed);
    m_totalBytesOut.store(0, std::memory_order_relaxed);
}

void ConnectionTCPBase::statistics(int& bytesReceived, int& bytesSent) {
    bytesReceived = m_totalBytesIn.load(std::memory_order_relaxed);
    bytesSent = m_totalBytesOut.load(std::memory_order_relaxed);
}

}  // namespace xmpp
