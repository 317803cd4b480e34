/*
 * Runs one TCP connection attempt and the reads and writes that follow it. Public calls post to
 * the socket queue, where the descriptor, the operation queues and the deadlines are used without
 * a lock; the state is atomic and the delegate sits behind a mutex because other threads reach
 * them too. connectToHost leads to startConnect, which opens a non-blocking descriptor and sets
 * off pump; a pump turn polls, finishes the connect or moves data, checks time-outs and posts the
 * next turn. closeWithError ends that cycle, and results leave through report on the delegate
 * queue. A closed socket cannot be connected again.
 */
#include "core/legacy/kxasyncsocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/dispatchqueue.h"

// The empty bodies let a delegate override just the reports it needs.
void KXAsyncSocketDelegate::socketDidConnectToHost(const std::string&, std::uint16_t) {}
void KXAsyncSocketDelegate::socketDidReadData(const std::string&, long) {}
void KXAsyncSocketDelegate::socketDidWriteData(long) {}
void KXAsyncSocketDelegate::socketDidWritePartialDataOfLength(std::size_t, long) {}
double KXAsyncSocketDelegate::socketShouldTimeoutReadWithTag(long, double, std::size_t) { return 0; }
double KXAsyncSocketDelegate::socketShouldTimeoutWriteWithTag(long, double, std::size_t) { return 0; }
void KXAsyncSocketDelegate::socketDidDisconnect(const std::optional<KXSocketError>&) {}

namespace {

// One turn of the socket queue's poll; short, so that posted operations
// wait at most this long.
constexpr int kAsyncSocketPollMs = 10;

// Seconds on the monotonic clock, so a change of the wall clock neither fires nor delays a
// deadline.
double asyncSocketNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

KXSocketError asyncSocketErrno(int code) { return KXSocketError{code, std::strerror(code)}; }

}  // namespace

// Gives null when a queue is absent, so the other methods can post without checking. The
// constructor is private, which rules out make_shared here.
std::shared_ptr<KXAsyncSocket> KXAsyncSocket::create(std::weak_ptr<KXAsyncSocketDelegate> delegate,
                                                     QueueRef delegateQueue, QueueRef socketQueue) {
    if (!delegateQueue || !socketQueue) return nullptr;
    return std::shared_ptr<KXAsyncSocket>(
        new KXAsyncSocket(std::move(delegate), std::move(delegateQueue), std::move(socketQueue)));
}

KXAsyncSocket::KXAsyncSocket(std::weak_ptr<KXAsyncSocketDelegate> delegate, QueueRef delegateQueue,
                             QueueRef socketQueue)
    : m_delegateQueue(std::move(delegateQueue)),
      m_socketQueue(std::move(socketQueue)),
      m_delegate(std::move(delegate)) {}

// Closes without a report. A running pump holds a shared reference, so the descriptor cannot be
// closed underneath it.
KXAsyncSocket::~KXAsyncSocket() {
    if (m_fd >= 0) ::close(m_fd);
}

std::shared_ptr<KXAsyncSocketDelegate> KXAsyncSocket::delegate() const {
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    return m_delegate.lock();
}

void KXAsyncSocket::setDelegate(std::weak_ptr<KXAsyncSocketDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    m_delegate = std::move(delegate);
}

// The delegate is copied when the report is made and locked when it runs: setDelegate affects
// later reports only, and a delegate destroyed in between is skipped.
template <typename Report>
void KXAsyncSocket::report(Report report) {
    std::weak_ptr<KXAsyncSocketDelegate> target;
    {
        std::lock_guard<std::mutex> lock(m_delegateMutex);
        target = m_delegate;
    }
    m_delegateQueue->async([target, report = std::move(report)] {
        if (auto d = target.lock()) report(*d);
    });
}

// The checks for host and delegate come before the state changes, so a call refused by them leaves
// the socket idle and may be repeated.
bool KXAsyncSocket::connectToHost(const std::string& host, std::uint16_t port, double timeout, KXSocketError* error) {
    auto fail = [error](const char* message) {
        if (error) *error = KXSocketError{EINVAL, message};
        return false;
    };
    if (host.empty()) return fail("Invalid host parameter");
    if (!delegate()) return fail("Attempting to connect without a delegate");
    int expected = StateIdle;
    // The exchange lets just one caller leave StateIdle, even when two threads connect at once; no
    // path leads back to it.
    if (!m_state.compare_exchange_strong(expected, StateConnecting))
        return fail("Attempting to connect while connected or disconnected");
    std::weak_ptr<KXAsyncSocket> weak = weak_from_this();
    m_socketQueue->async([weak, host, port, timeout] {
        if (auto self = weak.lock()) self->startConnect(host, port, timeout);
    });
    return true;
}

// Runs on the socket queue, so a slow name lookup there holds up the operations posted behind it.
// The first address found is the one tried.
void KXAsyncSocket::startConnect(std::string host, std::uint16_t port, double timeout) {
    if (m_state.load() != StateConnecting) return;  // disconnected before it started
    m_host = std::move(host);
    m_port = port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(m_host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        m_state.store(StateClosed);
        report([message = std::string(::gai_strerror(rc))](KXAsyncSocketDelegate& d) {
            d.socketDidDisconnect(KXSocketError{EHOSTUNREACH, message});
        });
        return;
    }
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    // errno is saved at once, because freeaddrinfo and close may overwrite it. EINPROGRESS is the
    // normal answer of a non-blocking connect; finishConnect learns the outcome later.
    int code = fd < 0 ? errno : 0;
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) code = errno;
    ::freeaddrinfo(found);
    if (code != 0) {
        if (fd >= 0) ::close(fd);
        m_state.store(StateClosed);
        // The code travels by value, since errno is per thread and the report runs on the delegate
        // queue.
        report([code](KXAsyncSocketDelegate& d) { d.socketDidDisconnect(asyncSocketErrno(code)); });
        return;
    }
    m_fd = fd;
    m_connectDeadline = timeout > 0 ? asyncSocketNow() + timeout : 0;
    schedulePump();
}

// May be called before the connection stands: the read then waits in m_reads until finishConnect
// starts its clock. On a closed or closing socket it is dropped without a report.
void KXAsyncSocket::readDataWithTimeout(double timeout, long tag) {
    std::weak_ptr<KXAsyncSocket> weak = weak_from_this();
    m_socketQueue->async([weak, timeout, tag] {
        auto self = weak.lock();
        if (!self || self->m_state.load() == StateClosed || self->m_closeAfterWrites) return;
        Operation op;
        op.timeout = timeout;
        op.tag = tag;
        op.serial = self->m_nextSerial++;
        self->m_reads.push_back(std::move(op));
        self->schedulePump();
    });
}

// Empty data is dropped silently, so no socketDidWriteData comes for its tag. Otherwise it queues
// as a read does, with serials drawn from the same counter.
void KXAsyncSocket::writeData(std::string data, double timeout, long tag) {
    if (data.empty()) return;
    std::weak_ptr<KXAsyncSocket> weak = weak_from_this();
    m_socketQueue->async([weak, data = std::move(data), timeout, tag]() mutable {
        auto self = weak.lock();
        if (!self || self->m_state.load() == StateClosed || self->m_closeAfterWrites) return;
        Operation op;
        op.data = std::move(data);
        op.timeout = timeout;
        op.tag = tag;
        op.serial = self->m_nextSerial++;
        self->m_writes.push_back(std::move(op));
        self->schedulePump();
    });
}

void KXAsyncSocket::disconnect() {
    std::weak_ptr<KXAsyncSocket> weak = weak_from_this();
    m_socketQueue->async([weak] {
        if (auto self = weak.lock()) self->closeWithError(std::nullopt);
    });
}

// Drops the reads and refuses new operations, then lets pump close once m_writes is empty. While
// still connecting it closes at once, and the queued writes are lost.
void KXAsyncSocket::disconnectAfterWriting() {
    std::weak_ptr<KXAsyncSocket> weak = weak_from_this();
    m_socketQueue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->m_closeAfterWrites = true;
        self->m_reads.clear();
        if (self->m_writes.empty() || self->m_state.load() != StateConnected)
            self->closeWithError(std::nullopt);
        else
            self->schedulePump();
    });
}

// Capturing this and a local by reference is possible because sync returns after the block has
// run.
std::size_t KXAsyncSocket::pendingReads() const {
    std::size_t count = 0;
    m_socketQueue->sync([this, &count] { count = m_reads.size(); });
    return count;
}

// Keeps at most one pump posted, however many operations arrive. Without a descriptor it does
// nothing; startConnect calls it again once there is one.
void KXAsyncSocket::schedulePump() {
    if (m_pumpPosted || m_fd < 0) return;
    m_pumpPosted = true;
    std::weak_ptr<KXAsyncSocket> weak = weak_from_this();
    m_socketQueue->async([weak] {
        if (auto self = weak.lock()) self->pump();
    });
}

// One turn on the socket queue. The flag is cleared first, or the schedulePump at the end would
// find a pump still marked as posted and the cycle would stop.
void KXAsyncSocket::pump() {
    m_pumpPosted = false;
    if (m_fd < 0) return;
    const bool connecting = m_state.load() == StateConnecting;
    pollfd p{m_fd, 0, 0};
    if (connecting) {
        // A pending connect becomes writable when it has been decided, for failure as well as
        // success.
        p.events = POLLOUT;
    } else {
        if (!m_reads.empty()) p.events |= POLLIN;
        if (!m_writes.empty()) p.events |= POLLOUT;
    }
    const int ready = ::poll(&p, 1, kAsyncSocketPollMs);
    if (ready > 0) {
        if (connecting) {
            finishConnect();
        } else {
            // poll reports POLLHUP and POLLERR unasked. With a read queued, doRead handles them,
            // so bytes that arrived before the hang-up are still delivered.
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!m_reads.empty())
                    doRead();
                else if (p.revents & (POLLHUP | POLLERR))
                    closeWithError(KXSocketError{ECONNRESET, "Socket closed by remote peer"});
            }
            // doRead may just have closed the descriptor and emptied the queues, hence the second
            // look at both.
            if (m_fd >= 0 && (p.revents & POLLOUT) && !m_writes.empty()) doWrite();
        }
    }
    if (m_fd < 0) return;
    if (m_closeAfterWrites && m_writes.empty() && m_state.load() == StateConnected) {
        closeWithError(std::nullopt);
        return;
    }
    checkTimeouts();
    // Posting a new turn instead of looping lets operations queued meanwhile run in between.
    schedulePump();
}

// SO_ERROR holds the result of the pending connect, 0 for success.
void KXAsyncSocket::finishConnect() {
    int code = 0;
    socklen_t len = sizeof code;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &code, &len) != 0) code = errno;
    if (code != 0) {
        closeWithError(asyncSocketErrno(code));
        return;
    }
    m_state.store(StateConnected);
    const double now = asyncSocketNow();
    // Time spent connecting does not count against waiting operations: a read with a 5 s time-out
    // queued 3 s before the connection stands expires 5 s after it, not 2 s.
    for (auto& op : m_reads) op.started = now, op.deadline = op.timeout > 0 ? now + op.timeout : 0;
    for (auto& op : m_writes) op.started = now, op.deadline = op.timeout > 0 ? now + op.timeout : 0;
    report([host = m_host, port = m_port](KXAsyncSocketDelegate& d) { d.socketDidConnectToHost(host, port); });
}

// One recv answers one queued read, whatever its length. On EAGAIN or EINTR the read stays at the
// front for the next turn.
void KXAsyncSocket::doRead() {
    char buffer[65536];
    const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        closeWithError(asyncSocketErrno(errno));
        return;
    }
    // Zero bytes mean that the peer has ended its stream.
    if (got == 0) {
        closeWithError(KXSocketError{ECONNRESET, "Socket closed by remote peer"});
        return;
    }
    const long tag = m_reads.front().tag;
    m_reads.pop_front();
    report([data = std::string(buffer, static_cast<std::size_t>(got)), tag](KXAsyncSocketDelegate& d) {
        d.socketDidReadData(data, tag);
    });
}

void KXAsyncSocket::doWrite() {
    Operation& op = m_writes.front();
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
    // which would by default end the process.
    const ssize_t sent = ::send(m_fd, op.data.data() + op.done, op.data.size() - op.done, MSG_NOSIGNAL);
    if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        closeWithError(asyncSocketErrno(errno));
        return;
    }
    op.done += static_cast<std::size_t>(sent);
    // Copied out because pop_front destroys the operation that op refers to.
    const long tag = op.tag;
    // The reported length is the running total, not the last step: if 60000 of 100000 bytes go
    // out, it is 60000, and the next turn sends from that offset.
    if (op.done < op.data.size()) {
        report([length = op.done, tag](KXAsyncSocketDelegate& d) { d.socketDidWritePartialDataOfLength(length, tag); });
        return;
    }
    m_writes.pop_front();
    report([tag](KXAsyncSocketDelegate& d) { d.socketDidWriteData(tag); });
}

// Looks at the front operation of each queue, since those behind it are not being served yet.
void KXAsyncSocket::checkTimeouts() {
    const double now = asyncSocketNow();
    if (m_state.load() == StateConnecting) {
        if (m_connectDeadline > 0 && now >= m_connectDeadline)
            closeWithError(KXSocketError{ETIMEDOUT, "Attempt to connect to host timed out"});
        return;
    }
    for (const bool read : {true, false}) {
        auto& ops = read ? m_reads : m_writes;
        if (ops.empty()) continue;
        Operation& op = ops.front();
        // An operation queued after the connection stands starts its clock here, when first seen
        // at the front, so waiting in line costs it nothing.
        if (op.started == 0) {
            op.started = now;
            op.deadline = op.timeout > 0 ? now + op.timeout : 0;
        }
        // While a question is out the operation neither expires nor is asked about again.
        if (op.asking || op.deadline == 0 || now < op.deadline) continue;
        op.asking = true;
        std::weak_ptr<KXAsyncSocket> weak = weak_from_this();
        const QueueRef socketQueue = m_socketQueue;
        // The question holds the socket weakly but the queue strongly, so the answer can be posted
        // even if the socket has gone. An absent delegate counts as an extension of 0.
        auto ask = [weak, socketQueue, read, serial = op.serial, tag = op.tag, elapsed = now - op.started,
                    done = op.done](const std::shared_ptr<KXAsyncSocketDelegate>& d) {
            const double extension = !d     ? 0
                                     : read ? d->socketShouldTimeoutReadWithTag(tag, elapsed, done)
                                            : d->socketShouldTimeoutWriteWithTag(tag, elapsed, done);
            socketQueue->async([weak, read, serial, extension] {
                if (auto self = weak.lock()) self->answerTimeout(read, serial, extension);
            });
        };
        std::weak_ptr<KXAsyncSocketDelegate> target;
        {
            std::lock_guard<std::mutex> lock(m_delegateMutex);
            target = m_delegate;
        }
        m_delegateQueue->async([target, ask] { ask(target.lock()); });
    }
}

// The operation may have finished while the delegate was deciding; the serial shows whether the
// front one is still the one asked about, and a late answer is ignored.
void KXAsyncSocket::answerTimeout(bool read, std::uint64_t serial, double extension) {
    auto& ops = read ? m_reads : m_writes;
    if (m_fd < 0 || ops.empty() || ops.front().serial != serial) return;
    Operation& op = ops.front();
    op.asking = false;
    if (extension > 0) {
        // The extension counts from now, while started stays: after a 5 s time-out and a 5 s
        // extension, the next question reports about 10 s elapsed.
        op.deadline = asyncSocketNow() + extension;
        return;
    }
    closeWithError(KXSocketError{ETIMEDOUT, read ? "Read operation timed out" : "Write operation timed out"});
}

// Clears both queues, so references to their operations are invalid afterwards and callers return
// at once. The exchange yields the previous state, which keeps a second close from reporting
// again.
void KXAsyncSocket::closeWithError(std::optional<KXSocketError> error) {
    const int previous = m_state.exchange(StateClosed);
    m_reads.clear();
    m_writes.clear();
    const bool open = m_fd >= 0;
    if (open) ::close(m_fd);
    m_fd = -1;
    // A socket that was never asked to connect has nothing to report.
    if (previous == StateClosed || (previous == StateIdle && !open)) return;
    report([error = std::move(error)](KXAsyncSocketDelegate& d) { d.socketDidDisconnect(error); });
}
