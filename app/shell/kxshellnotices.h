#pragma once
// The notices of the shell's own room, under the names the rest of the
// system knows them by (platform/notice.h).
#include <string>
#include <string_view>

// A sign-in in the login window succeeded: the account name as typed.
struct KXLoginDidSucceed {
    static constexpr std::string_view kName = "onLoginOk";
    std::string loginUser;
};

// A reconnection could not start; nothing in the application observes it.
struct KXReconnectDidFail {
    static constexpr std::string_view kName = "reconnectFailed";
};
