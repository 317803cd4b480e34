#pragma once
// The notices the shared kit posts, under the names the rest of the system
// knows them by (platform/notice.h).
#include <string_view>

// The desktop's answer to a page the opener handed on: whether a program
// took it.
struct KXDesktopPageHandled {
    static constexpr std::string_view kName = "desktopPageHandled";
    bool opened = false;
};

// The process is on its way out (its stream is ending), or no longer when a
// person's quit was given up: what only a person present would see (a banner
// for each line still arriving) is left out meanwhile.
struct KXQuitUnderWay {
    static constexpr std::string_view kName = "quitUnderWay";
    bool underWay = true;
};
