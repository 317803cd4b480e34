#pragma once
// Watches whether a host can be reached from this machine and reports when
// that changes.
//
// A watcher is made for a host name or for a socket address. Its notifier
// runs a thread of its own that checks at once and then on every interval
// (and when checkNow() asks): a host name is first turned into addresses by
// the resolver (process-wide, see setResolver), then a UDP socket is
// connected to each address in turn until one connects. Connecting a UDP
// socket sends nothing; it only asks the kernel for a route, so "reachable"
// means "this machine has a route to the host", not that the host answers.
// The interface that route leaves by counts as Wi-Fi when the kernel lists
// it as wireless (/sys/class/net/<name>/wireless).
//
// After the first check and after every change the watcher calls its
// reachable or its unreachable handler on its own thread, then posts a
// ReachabilityDidChange notice (the watcher, platform/notice.h) on the main
// loop through the default notification centre. A posted notification does not keep the
// watcher alive: when it is gone by then, nothing is posted.
//
// Threads: the state queries are atomic and may be called anywhere; the
// handlers may be replaced while the notifier runs. stopNotifier() waits for
// the thread (a look-up in progress included), except when called from a
// handler, where the thread ends after the handler returns. The destructor stops the notifier.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/object.h"

namespace platform {

class Reachability : public Object {
public:
    // Turns a host name into address texts (IPv4 dotted or IPv6); nothing
    // when the name has no address.
    using Resolver = std::function<std::vector<std::string>(const std::string& host)>;
    using Handler = std::function<void(Reachability& watcher)>;

    // The port probed for a host name, and for an address given with port 0.
    // Nothing is ever sent to it.
    static constexpr unsigned short probePort = 9;
    static constexpr std::chrono::milliseconds defaultCheckInterval{5000};

    // Null for an empty name.
    static std::shared_ptr<Reachability> reachabilityWithHostname(const std::string& host);
    // A sockaddr_in or sockaddr_in6 of at least its own length; null for
    // anything else.
    static std::shared_ptr<Reachability> reachabilityWithAddress(const sockaddr* address, socklen_t length);

    // Replaces the process's host look-up (platform/hostlookup.h), which
    // every watcher asks from its next check on; an empty function restores
    // the system's.
    static void setResolver(Resolver resolver);
    // The system's look-up (getaddrinfo): IPv4 addresses first, then IPv6.
    static std::vector<std::string> systemResolver(const std::string& host);

    ~Reachability() override;
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    void setReachableBlock(Handler handler);
    void setUnreachableBlock(Handler handler);
    // Takes effect from the next wait on.
    void setCheckInterval(std::chrono::milliseconds interval);

    // Starts the thread; false when it already runs.
    bool startNotifier();
    void stopNotifier();
    bool isNotifierRunning() const;
    // Has the running notifier check now instead of at the end of its wait.
    void checkNow();

    // False until the first check has found a route.
    bool isReachable() const;
    bool isReachableViaWiFi() const;
    // Checks completed since the notifier first started.
    std::uint64_t checkCount() const;
    // "Reachable via Wi-Fi", "Reachable" or "Not reachable".
    std::string currentReachabilityString() const;
    // The host name or the address text the watcher was made for.
    const std::string& target() const { return m_target; }

    // One route check, on the calling thread, without touching the state:
    // whether any of the addresses has a route (UDP connect), and whether the
    // first that has one leaves by a wireless interface.
    struct RouteResult {
        bool reachable = false;
        bool viaWiFi = false;
    };
    static RouteResult probeAddress(const sockaddr* address, socklen_t length);

    // The flag bits of one check of a host. A route check tells only
    // whether the host can be reached (kFlagReachable); the other bits are
    // left for conditions it cannot see, and it never sets them.
    static constexpr std::uint32_t kFlagReachable = 2;
    // One check of a host on the calling thread, without a watcher: its
    // addresses from the look-up (see setResolver), then the route check of
    // each in turn; kFlagReachable when one has a route, else 0.
    static std::uint32_t flagsForHost(const std::string& host);

private:
    struct Worker;
    struct Token {};

public:
    // Made through the factories only.
    Reachability(Token, std::string target, std::vector<unsigned char> address, bool byName);

private:
    RouteResult check() const;
    // The route check of a host name's addresses, the first with a route.
    static RouteResult checkHost(const std::string& host);
    // Records a check's result; calls the handler and posts the notification
    // after the first check and on every change.
    void record(const RouteResult& result);

    const std::string m_target;
    const std::vector<unsigned char> m_address;  // the socket address, empty for a host name
    const bool m_byName;

    std::atomic<bool> m_reachable{false};
    std::atomic<bool> m_viaWiFi{false};
    std::atomic<std::uint64_t> m_checks{0};

    mutable std::mutex m_mutex;  // guards the fields below
    bool m_reported = false;     // a check was reported since the notifier started
    Handler m_reachableBlock;
    Handler m_unreachableBlock;
    std::chrono::milliseconds m_interval = defaultCheckInterval;
    std::shared_ptr<Worker> m_worker;
};

// A watcher reported a change (posted on the main loop).
struct ReachabilityDidChange {
    static constexpr std::string_view kName = "platform.reachabilityChanged";
    std::shared_ptr<Reachability> watcher;
};

}  // namespace platform
