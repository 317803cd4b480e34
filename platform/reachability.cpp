/*
 * Tells whether the kernel has a route to a host by connecting a UDP socket, and runs a thread
 * that repeats the check and reports changes. The thread calls check(), which goes straight to
 * probeAddress() for a stored socket address or through the look-up in checkHost() for a name, and
 * hands the result to record(). The watcher's mutex guards its settings and the worker pointer;
 * the worker's mutex guards the stop and wake flags. The thread holds neither while a check or a
 * handler runs.
 */
#include "platform/reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/hostlookup.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

namespace reachability_detail {

// The socket address of an address text with the given port; empty for a
// text that is neither IPv4 nor IPv6.
std::vector<unsigned char> socketAddress(const std::string& text, unsigned short port) {
    sockaddr_in in{};
    // inet_pton returns 1 only for a valid text of the asked family, so an IPv6 text such as "::1"
    // falls through to the second attempt. The result is the raw bytes of the whole structure,
    // which probeAddress() reads back as a sockaddr.
    if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&in);
        return {bytes, bytes + sizeof in};
    }
    sockaddr_in6 in6{};
    if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&in6);
        return {bytes, bytes + sizeof in6};
    }
    return {};
}

std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    }
    return text;
}

// Compares family and address but not the port, because the local address of a connected socket
// carries a port that an interface's address lacks. The null test matters because getifaddrs may
// list an interface without an address.
bool sameAddress(const sockaddr* a, const sockaddr* b) {
    if (!a || !b || a->sa_family != b->sa_family) return false;
    if (a->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    }
    return false;
}

// Whether the interface that holds the local address is wireless.
bool isWirelessLocalAddress(const sockaddr* local) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::string name;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (entry->ifa_name && sameAddress(entry->ifa_addr, local)) {
            // Copied because the entry's text belongs to the list and goes away with freeifaddrs.
            name = entry->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    // Interface names never hold '/', but a name is only a text from the kernel.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
    return access(("/sys/class/net/" + name + "/wireless").c_str(), F_OK) == 0;
}

// Owns one descriptor and closes it on every return path. Copying is disabled because two owners
// would close the same descriptor twice.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0) close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace reachability_detail

namespace platform {

// Shared by the watcher and its thread, so the flags and the condition variable stay valid for the
// thread after the watcher is gone. The thread must be joined or detached before the last
// reference goes, since destroying a joinable std::thread ends the process.
struct Reachability::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool checkNow = false;
    std::thread thread;
};

Reachability::Reachability(Token, std::string target, std::vector<unsigned char> address, bool byName)
    : m_target(std::move(target)), m_address(std::move(address)), m_byName(byName) {}

Reachability::~Reachability() { stopNotifier(); }

std::shared_ptr<Reachability> Reachability::reachabilityWithHostname(const std::string& host) {
    if (host.empty()) return nullptr;
    return std::make_shared<Reachability>(Token{}, host, std::vector<unsigned char>{}, true);
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(const sockaddr* address, socklen_t length) {
    if (!address) return nullptr;
    // Stays 0 for another family or for a length too short for the family, such as AF_INET6 with
    // the length of a sockaddr_in. Otherwise only the family's own structure is copied, even when
    // a larger length was passed.
    std::size_t size = 0;
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) size = sizeof(sockaddr_in);
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) size = sizeof(sockaddr_in6);
    if (size == 0) return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(address);
    return std::make_shared<Reachability>(Token{}, reachability_detail::addressText(address),
                                          std::vector<unsigned char>(bytes, bytes + size), false);
}

void Reachability::setResolver(Resolver resolver) { setHostLookup(std::move(resolver)); }

std::vector<std::string> Reachability::systemResolver(const std::string& host) { return systemHostLookup(host); }

void Reachability::setReachableBlock(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_reachableBlock = std::move(handler);
}

void Reachability::setUnreachableBlock(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_unreachableBlock = std::move(handler);
}

void Reachability::setCheckInterval(std::chrono::milliseconds interval) {
    std::lock_guard lock(m_mutex);
    // The floor of 1 ms keeps a zero or negative interval from turning the thread's wait into a
    // busy loop.
    m_interval = std::max(interval, std::chrono::milliseconds(1));
}

bool Reachability::startNotifier() {
    std::lock_guard lock(m_mutex);
    if (m_worker) return false;
    auto worker = std::make_shared<Worker>();
    // Makes the first check after each start report, even when its result equals what an earlier
    // run left behind.
    m_reported = false;
    // The thread holds the watcher only while it checks, so dropping the
    // last reference elsewhere ends it; its own state lives in the worker.
    std::weak_ptr<Reachability> weak = std::static_pointer_cast<Reachability>(shared_from_this());
    worker->thread = std::thread([weak, worker] {
        for (;;) {
            std::chrono::milliseconds interval;
            {
                auto self = weak.lock();
                if (!self) return;
                {
                    std::lock_guard workerLock(worker->mutex);
                    if (worker->stop) return;
                    // Cleared before the check, so a checkNow() that arrives during the check
                    // stays set and ends the following wait at once.
                    worker->checkNow = false;
                }
                const RouteResult result = self->check();
                {
                    std::lock_guard workerLock(worker->mutex);
                    // A look-up can take long, so stop is read again and a result that comes after
                    // it is dropped.
                    if (worker->stop) return;
                }
                self->record(result);
                std::lock_guard selfLock(self->m_mutex);
                interval = self->m_interval;
            }
            std::unique_lock workerLock(worker->mutex);
            // The predicate is also tested before sleeping, so a stop or a request made since the
            // flags were last read is not missed.
            worker->wake.wait_for(workerLock, interval, [&] { return worker->stop || worker->checkNow; });
            if (worker->stop) return;
        }
    });
    // The thread may already be running, but record() needs m_mutex, which is held until return,
    // so no handler runs before m_worker is set.
    m_worker = std::move(worker);
    return true;
}

void Reachability::stopNotifier() {
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(m_mutex);
        // Swapping under the lock lets only one of several callers join the thread. The lock is
        // released before the join because the thread takes the same mutex in record() and could
        // otherwise never finish.
        worker.swap(m_worker);
    }
    if (!worker) return;
    {
        std::lock_guard lock(worker->mutex);
        worker->stop = true;
    }
    worker->wake.notify_all();
    // A thread cannot join itself. This also happens when the thread's temporary reference turns
    // out to be the last one, so that the destructor runs on the thread; the stop flag then ends
    // the loop at its wait.
    if (worker->thread.get_id() == std::this_thread::get_id()) {
        worker->thread.detach();  // from a handler: the thread ends when it returns
    } else {
        worker->thread.join();
    }
}

bool Reachability::isNotifierRunning() const {
    std::lock_guard lock(m_mutex);
    return m_worker != nullptr;
}

void Reachability::checkNow() {
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(m_mutex);
        worker = m_worker;
    }
    if (!worker) return;
    {
        std::lock_guard lock(worker->mutex);
        worker->checkNow = true;
    }
    worker->wake.notify_all();
}

bool Reachability::isReachable() const { return m_reachable.load(); }

bool Reachability::isReachableViaWiFi() const { return m_viaWiFi.load(); }

std::uint64_t Reachability::checkCount() const { return m_checks.load(); }

std::string Reachability::currentReachabilityString() const {
    if (!isReachable()) return "Not reachable";
    return isReachableViaWiFi() ? "Reachable via Wi-Fi" : "Reachable";
}

Reachability::RouteResult Reachability::probeAddress(const sockaddr* address, socklen_t length) {
    RouteResult result;
    if (!address) return result;
    // The copy is suitably aligned for either family, which a plain byte buffer need not be, and
    // lets the port be filled in without touching the caller's data.
    sockaddr_storage target{};
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        std::memcpy(&target, address, sizeof(sockaddr_in));
        auto* in = reinterpret_cast<sockaddr_in*>(&target);
        if (in->sin_port == 0) in->sin_port = htons(probePort);
        length = sizeof(sockaddr_in);
    } else if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        std::memcpy(&target, address, sizeof(sockaddr_in6));
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&target);
        if (in6->sin6_port == 0) in6->sin6_port = htons(probePort);
        length = sizeof(sockaddr_in6);
    } else {
        return result;
    }
    reachability_detail::Socket socket(::socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) return result;
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&target), length) != 0) return result;
    result.reachable = true;
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    // Connecting made the kernel choose the local address of the route. If it cannot be read, the
    // host still counts as reachable, just not by Wi-Fi.
    if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
        result.viaWiFi = reachability_detail::isWirelessLocalAddress(reinterpret_cast<const sockaddr*>(&local));
    }
    return result;
}

Reachability::RouteResult Reachability::check() const {
    if (!m_byName) {
        return probeAddress(reinterpret_cast<const sockaddr*>(m_address.data()), socklen_t(m_address.size()));
    }
    return checkHost(m_target);
}

std::uint32_t Reachability::flagsForHost(const std::string& host) {
    if (host.empty()) return 0;
    return checkHost(host).reachable ? kFlagReachable : 0;
}

Reachability::RouteResult Reachability::checkHost(const std::string& host) {
    // Texts that are not addresses are skipped. When the first address has no route and the second
    // has one, the second also decides viaWiFi.
    for (const std::string& text : lookupHost(host)) {
        const std::vector<unsigned char> address = reachability_detail::socketAddress(text, probePort);
        if (address.empty()) continue;
        const RouteResult result =
            probeAddress(reinterpret_cast<const sockaddr*>(address.data()), socklen_t(address.size()));
        if (result.reachable) return result;
    }
    return {};
}

void Reachability::record(const RouteResult& result) {
    // The state is stored before the handler is called, so queries made inside it see the new
    // values.
    const bool wasReachable = m_reachable.exchange(result.reachable);
    const bool wasWiFi = m_viaWiFi.exchange(result.viaWiFi);
    m_checks.fetch_add(1);
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_reported && wasReachable == result.reachable && wasWiFi == result.viaWiFi) return;
        m_reported = true;
        // The handler is copied and called after the unlock, because it may call stopNotifier() or
        // replace a handler, and both lock this mutex.
        handler = result.reachable ? m_reachableBlock : m_unreachableBlock;
    }
    if (handler) handler(*this);
    std::weak_ptr<Reachability> weak = std::static_pointer_cast<Reachability>(shared_from_this());
    MainLoop::instance().post([weak] {
        if (auto self = weak.lock()) platform::post(NotificationCenter::defaultCenter(), ReachabilityDidChange{self});
    });
}

}  // namespace platform
