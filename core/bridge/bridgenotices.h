#pragma once
// The notices the core's bridge posts, under the names the application knows
// them by (platform/notice.h).
#include <string>
#include <string_view>
#include <vector>

// The set of lines shown as not yet sent changed; posted on the main loop.
// `pending`: the ids of every line still unconfirmed, as
// XmppProxy::pendingLines() gives them.
struct KXUnconfirmedLinesDidChange {
    static constexpr std::string_view kName = "unconfirmedLinesDidChange";
    std::vector<std::string> pending;
};
