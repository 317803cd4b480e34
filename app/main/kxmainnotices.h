#pragma once
// The notices the main window's room observes, under the names the rest of
// the system knows them by (platform/notice.h).
#include <string_view>

// The connection was lost (not by the user's own logout, and not while the
// login window is in front): the core's offline reason.
struct KXDidDisconnect {
    static constexpr std::string_view kName = "disconnect";
    int reason = 0;
};

// A reconnection completed.
struct KXReconnectDidSucceed {
    static constexpr std::string_view kName = "reconnectSuccess";
};

// The application list of the service arrived and is in the service centre.
struct KXAppListDidLoad {
    static constexpr std::string_view kName = "AppList";
};

// The second application list ("vela") arrived and is in the service centre.
struct KXVelaAppListDidLoad {
    static constexpr std::string_view kName = "VelaAppList";
};
