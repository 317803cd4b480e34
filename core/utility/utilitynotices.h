#pragma once
// The notices the core's utilities post, under the names the rest of the
// system knows them by (platform/notice.h).
#include <memory>
#include <string_view>

class KXNetworkReachability;

// The server host's reachability changed; posted on the main thread by the
// utility that watches it, with whether the server is reachable when the
// notice goes out.
struct KXApplicationReachabilityDidChange {
    static constexpr std::string_view kName = "applicationReachabilityDidChanged:";
    std::shared_ptr<KXNetworkReachability> reachability;
    bool reachable = false;
};
