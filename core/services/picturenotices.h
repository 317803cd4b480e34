#pragma once
// The notices the picture worker posts, under the names the application
// knows them by (platform/notice.h).
#include <cstdint>
#include <string>
#include <string_view>

// Chat pictures stopped being fetched because the disk of `folder` (the
// account folder) has less free space than `floorBytes` (`low`), or are
// fetched again now that it has room (not `low`); posted on the main loop
// once for each change.
struct KXPictureDiskLow {
    static constexpr std::string_view kName = "pictureDiskLow";
    bool low = false;
    std::string folder;
    std::uint64_t floorBytes = 0;
};
