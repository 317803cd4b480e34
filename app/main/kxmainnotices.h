#pragma once
// The notices the main window's room observes, under the names the rest of
// the system knows them by (platform/notice.h).
#include <string_view>

// The application list of the service arrived and is in the service centre.
struct KXAppListDidLoad {
    static constexpr std::string_view kName = "AppList";
};

// The second application list ("vela") arrived and is in the service centre.
struct KXVelaAppListDidLoad {
    static constexpr std::string_view kName = "VelaAppList";
};
