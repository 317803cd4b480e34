/*
 * Keeps a watcher on the server host and turns its reports into atomic flags and a notification on
 * the main thread. Installing puts a watcher into m_serverReach, attaches the handlers and then
 * starts it; each handler updates the flags before it posts. A second path, the observer of the
 * platform's change notice, refreshes the flags without posting. The watcher references and the
 * observer token share one mutex, held just long enough to copy or swap them.
 */
#include "core/utility/kxnetworkreachability.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <utility>

#include "core/utility/trace.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/value.h"

#ifndef KX_REACHABILITY_HOST
#define KX_REACHABILITY_HOST "127.0.0.1"
#endif

namespace kxnetworkreachability_detail {

// Copies the object's raw memory, so it suits plain structs such as the socket addresses. The
// vector's size doubles as the record length handed to the watcher.
template <class Address>
std::vector<unsigned char> bytesOf(const Address& address) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    return {bytes, bytes + sizeof address};
}

}  // namespace kxnetworkreachability_detail

KXNetworkReachability* KXNetworkReachability::sharedInstance() {
    // Held by a reference that is never released: the notification's sender
    // and user info hand the instance out as a shared object, and watcher
    // threads may still call it while the process ends.
    static const std::shared_ptr<KXNetworkReachability>* const holder =
        new std::shared_ptr<KXNetworkReachability>(new KXNetworkReachability);
    // The pointer carries no ownership and must not be deleted.
    return holder->get();
}

KXNetworkReachability::~KXNetworkReachability() { uninstallReachability(); }

std::string KXNetworkReachability::defaultHost() { return KX_REACHABILITY_HOST; }

void KXNetworkReachability::installReachabilityWithHost(const std::optional<std::string>& host) {
    const std::string name = host && !host->empty() ? *host : defaultHost();
    // The new watcher has to be in place first, because installReachability starts whatever
    // m_serverReach holds.
    replaceServerReach(platform::Reachability::reachabilityWithHostname(name));
    installReachability();
}

void KXNetworkReachability::installReachabilityWithHostIP(const std::string& hostIP, const std::string& port) {
    const std::vector<unsigned char> address = socketAddress(hostIP, port);
    // A null watcher still replaces and stops the previous one; installReachability then registers
    // the observer and returns early.
    replaceServerReach(address.empty()
                           ? nullptr
                           : platform::Reachability::reachabilityWithAddress(
                                 reinterpret_cast<const sockaddr*>(address.data()), socklen_t(address.size())));
    installReachability();
}

std::vector<unsigned char> KXNetworkReachability::socketAddress(const std::string& hostIP, const std::string& port) {
    const bool hasDot = hostIP.find('.') != std::string::npos;
    const bool hasColon = hostIP.find(':') != std::string::npos;
    // Network order puts the high byte first: "8080" is 0x1f90 and is stored as 1f, 90.
    const auto networkPort = htons(std::uint16_t(std::strtol(port.c_str(), nullptr, 10)));
    if (hasDot && !hasColon) {
        // Zeroed because the whole record is returned as bytes, padding included.
        sockaddr_in in{};
        // inet_aton, unlike inet_addr, tells a bad text from the broadcast
        // address, which would otherwise be watched instead.
        if (inet_aton(hostIP.c_str(), &in.sin_addr) == 0) return {};
        in.sin_family = AF_INET;
        in.sin_port = networkPort;
        return kxnetworkreachability_detail::bytesOf(in);
    }
    if (hasColon && !hasDot) {
        sockaddr_in6 in6{};
        // A bad text would otherwise watch the unspecified address.
        if (inet_pton(AF_INET6, hostIP.c_str(), &in6.sin6_addr) != 1) return {};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = networkPort;
        return kxnetworkreachability_detail::bytesOf(in6);
    }
    return {};
}

void KXNetworkReachability::installReachability() { installReachability(nullptr); }

// The argument is ignored. A repeated call keeps the existing observer, sets the handlers again
// and calls startNotifier again.
void KXNetworkReachability::installReachability(const void*) {
    WatcherRef watcher;
    {
        std::lock_guard lock(m_mutex);
        // Token 0 means not registered. Test and registration share one lock, so concurrent
        // installs cannot add two observers and run reachabilityChanged twice per notice.
        if (m_observer == 0) {
            m_observer = platform::observe<platform::ReachabilityDidChange>(
                platform::NotificationCenter::defaultCenter(),
                [this](const platform::ReachabilityDidChange& notice) { reachabilityChanged(notice); });
        }
        // This copy keeps the watcher alive outside the lock even if another thread replaces the
        // field meanwhile.
        watcher = m_serverReach;
    }
    if (!watcher) return;
    // The utility lives for the process, so the handlers may hold it plainly.
    watcher->setReachableBlock([this](platform::Reachability& reach) {
        kxTrace("KX Block Says Reachable(" + reach.currentReachabilityString() + ")");
        reachableBlockSelector(reach);
    });
    watcher->setUnreachableBlock([this](platform::Reachability& reach) {
        kxTrace("KX Block Says Unreachable(" + reach.currentReachabilityString() + ")");
        unreachableBlockSelector(reach);
    });
    // Started last, so that the handlers are in place for the first report.
    watcher->startNotifier();
}

// The flags are not touched and keep their last values.
void KXNetworkReachability::uninstallReachability() {
    WatcherRef watchers[3];
    platform::NotificationCenter::ObserverToken observer = 0;
    {
        std::lock_guard lock(m_mutex);
        // Swapping with empty locals claims the token and watchers in one step; a second or
        // concurrent call finds nothing left to release.
        std::swap(observer, m_observer);
        watchers[0].swap(m_serverReach);
        watchers[1].swap(m_localWiFiReach);
        watchers[2].swap(m_internetConnectionReach);
    }
    if (observer) platform::NotificationCenter::defaultCenter().removeObserver(observer);
    for (const WatcherRef& watcher : watchers) {
        if (watcher) watcher->stopNotifier();
    }
}

// Goes further than installing with a new host, which replaces only the server watcher: this also
// drops the other two watchers and registers the observer afresh.
void KXNetworkReachability::resetReachability(const std::optional<std::string>& host) {
    uninstallReachability();
    installReachabilityWithHost(host);
}

void KXNetworkReachability::resetReachabilityWithHostIP(const std::string& hostIP, const std::string& port) {
    uninstallReachability();
    installReachabilityWithHostIP(hostIP, port);
}

void KXNetworkReachability::reachabilityChanged(const platform::ReachabilityDidChange&) {
    const WatcherRef watcher = serverReach();
    // Without a watcher, for example when a late notice arrives after uninstalling, all three
    // flags become false.
    const bool reachable = watcher && watcher->isReachable();
    m_isServerReach.store(reachable);
    m_isInternetConnectionReach.store(reachable);
    m_isLocalWiFiReach.store(watcher && watcher->isReachableViaWiFi());
}

void KXNetworkReachability::reachableBlockSelector(platform::Reachability&) {
    // Set from the fact that this handler ran, while the other two flags ask the watcher for its
    // present state.
    m_isServerReach.store(true);
    const WatcherRef watcher = serverReach();
    m_isLocalWiFiReach.store(watcher && watcher->isReachableViaWiFi());
    m_isInternetConnectionReach.store(watcher && watcher->isReachable());
    reachableBlockChangeFadeAlertView();
    // Comes after the flag writes, because on the main thread the notification reads
    // isServerReach() at once.
    postChange();
}

// Only the server flag is forced to false; the other two follow the watcher and may differ if its
// state has already moved on.
void KXNetworkReachability::unreachableBlockSelector(platform::Reachability&) {
    m_isServerReach.store(false);
    const WatcherRef watcher = serverReach();
    m_isLocalWiFiReach.store(watcher && watcher->isReachableViaWiFi());
    m_isInternetConnectionReach.store(watcher && watcher->isReachable());
    reachableBlockChangeFadeAlertView();
    postChange();
}

void KXNetworkReachability::reachableBlockChangeFadeAlertView() {}

void KXNetworkReachability::postChange() {
    // When queued, the lambda runs after this call has returned and uses the captured pointer
    // then, which relies on the instance living as long as the process.
    auto post = [this] {
        // The state is read when the notification goes out, so a burst of
        // changes ends with observers seeing the latest one.
        auto self = std::static_pointer_cast<KXNetworkReachability>(shared_from_this());
        platform::post(platform::NotificationCenter::defaultCenter(),
                       KXApplicationReachabilityDidChange{self, isServerReach()});
    };
    if (platform::MainLoop::instance().isMainThread()) {
        post();
    } else {
        platform::MainLoop::instance().post(std::move(post));
    }
}

// Chinese text for connected or disconnected, chosen by the server flag alone. That flag starts as
// false, so the text reads disconnected until a report or setter changes it.
std::string KXNetworkReachability::reachabilityStringInfo() const {
    return isServerReach() ? "本机网络已连接" : "本机网络连接已断开";
}

// Answers from the server flag and not from m_isInternetConnectionReach.
bool KXNetworkReachability::checkIsInternetConnectionReachability() const { return isServerReach(); }

KXNetworkReachability::WatcherRef KXNetworkReachability::serverReach() const {
    std::lock_guard lock(m_mutex);
    return m_serverReach;
}

// Changes the reference only: the old watcher is not stopped and the new one gets no handlers
// until installReachability runs.
void KXNetworkReachability::setServerReach(WatcherRef watcher) {
    std::lock_guard lock(m_mutex);
    m_serverReach = std::move(watcher);
}

KXNetworkReachability::WatcherRef KXNetworkReachability::localWiFiReach() const {
    std::lock_guard lock(m_mutex);
    return m_localWiFiReach;
}

// installReachability deals with the server watcher alone, so a watcher stored here is neither
// given handlers nor started by this class; uninstallReachability does stop and clear it.
void KXNetworkReachability::setLocalWiFiReach(WatcherRef watcher) {
    std::lock_guard lock(m_mutex);
    m_localWiFiReach = std::move(watcher);
}

KXNetworkReachability::WatcherRef KXNetworkReachability::internetConnectionReach() const {
    std::lock_guard lock(m_mutex);
    return m_internetConnectionReach;
}

void KXNetworkReachability::setInternetConnectionReach(WatcherRef watcher) {
    std::lock_guard lock(m_mutex);
    m_internetConnectionReach = std::move(watcher);
}

void KXNetworkReachability::replaceServerReach(WatcherRef watcher) {
    WatcherRef previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_serverReach, std::move(watcher));
    }
    // Done outside the lock because stopping waits for handlers that themselves need m_mutex in
    // serverReach(). The local reference keeps the old watcher alive until it has stopped.
    if (previous) previous->stopNotifier();
}
