#pragma once
// Watches whether the server host can be reached, keeps three flags about it
// and posts a KXApplicationReachabilityDidChange (core/utility/utilitynotices.h)
// on the main loop after every change the watcher reports.
//
// The watcher is a platform::Reachability (a route check, repeated; see
// platform/reachability.h); only serverReach is ever made, the Wi-Fi and
// internet watchers are cleared when set but nothing sets them. A host name
// goes through the watcher's resolver seam; without one the build's
// KX_REACHABILITY_HOST is watched.
//
// Threads: the watcher calls reachableBlockSelector / unreachableBlockSelector
// on its own thread, which writes the flags (atomics) there; the
// notification is posted on the main thread. reachabilityChanged runs where
// the watcher's change notification is posted (the main loop). The watcher
// fields sit behind m_mutex, which is never held while a watcher is stopped:
// stopping waits for the watcher's thread, whose handlers read serverReach.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/utility/utilitynotices.h"
#include "platform/notificationcenter.h"
#include "platform/object.h"
#include "platform/reachability.h"

class KXNetworkReachability : public platform::Object {
public:
    using WatcherRef = std::shared_ptr<platform::Reachability>;

    // Made on first use, also under concurrent first calls; lives for the
    // process.
    static KXNetworkReachability* sharedInstance();
    // The build's KX_REACHABILITY_HOST.
    static std::string defaultHost();

    // Watches the host (the default host when missing or empty).
    void installReachabilityWithHost(const std::optional<std::string>& host);
    // Watches a socket address: dotted IPv4 text (the forms inet_aton reads)
    // or IPv6 text without dots. Any other text watches nothing and clears
    // serverReach; the flags then stay as they were.
    void installReachabilityWithHostIP(const std::string& hostIP, const std::string& port);
    void installReachability();
    void installReachability(const void* sender);
    // Stops observing and stops and clears every watcher.
    void uninstallReachability();
    void resetReachability(const std::optional<std::string>& host);
    void resetReachabilityWithHostIP(const std::string& hostIP, const std::string& port);

    // Refreshes the flags from serverReach; the notice's watcher is not
    // looked at.
    void reachabilityChanged(const platform::ReachabilityDidChange& notice);
    void reachableBlockSelector(platform::Reachability& watcher);
    void unreachableBlockSelector(platform::Reachability& watcher);
    // Kept for a view that would show the change; nothing to do here.
    void reachableBlockChangeFadeAlertView();
    std::string reachabilityStringInfo() const;
    bool checkIsInternetConnectionReachability() const;

    // The socket address installReachabilityWithHostIP watches: a sockaddr_in
    // or sockaddr_in6 as bytes, the port text read as an integer (leading
    // digits, 0 without any) in network order; empty for an address text it
    // does not take.
    static std::vector<unsigned char> socketAddress(const std::string& hostIP, const std::string& port);

    bool isServerReach() const { return m_isServerReach.load(); }
    void setIsServerReach(bool value) { m_isServerReach.store(value); }
    bool isLocalWiFiReach() const { return m_isLocalWiFiReach.load(); }
    void setIsLocalWiFiReach(bool value) { m_isLocalWiFiReach.store(value); }
    bool isInternetConnectionReach() const { return m_isInternetConnectionReach.load(); }
    void setIsInternetConnectionReach(bool value) { m_isInternetConnectionReach.store(value); }
    WatcherRef serverReach() const;
    void setServerReach(WatcherRef watcher);
    WatcherRef localWiFiReach() const;
    void setLocalWiFiReach(WatcherRef watcher);
    WatcherRef internetConnectionReach() const;
    void setInternetConnectionReach(WatcherRef watcher);
    std::int64_t memoryWarningLevel() const { return m_memoryWarningLevel.load(); }
    void setMemoryWarningLevel(std::int64_t value) { m_memoryWarningLevel.store(value); }

    KXNetworkReachability(const KXNetworkReachability&) = delete;
    KXNetworkReachability& operator=(const KXNetworkReachability&) = delete;
    ~KXNetworkReachability() override;

private:
    KXNetworkReachability() = default;

    // Replaces serverReach, stopping the watcher it held.
    void replaceServerReach(WatcherRef watcher);
    void postChange();

    std::atomic<bool> m_isServerReach{false};
    std::atomic<bool> m_isLocalWiFiReach{false};
    std::atomic<bool> m_isInternetConnectionReach{false};
    std::atomic<std::int64_t> m_memoryWarningLevel{0};

    mutable std::mutex m_mutex;  // guards the fields below
    WatcherRef m_serverReach;
    WatcherRef m_localWiFiReach;
    WatcherRef m_internetConnectionReach;
    platform::NotificationCenter::ObserverToken m_observer = 0;
};
