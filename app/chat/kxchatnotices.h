#pragma once
// The notices the chat room observes, each under the name the rest of the
// system knows it by (platform/notice.h).
#include <string>
#include <string_view>

// The core's download of a received chat picture ended: `uuid` is the
// picture's id, `type` the file extension it was stored under (the core's
// text as given; it may be empty).
struct KXChatImageDidDownload {
    static constexpr std::string_view kName = "chatImageDidDownload";
    std::string uuid;
    std::string type;
};
