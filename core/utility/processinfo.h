#pragma once
// The running system's version, as the core's compatibility helpers report it:
// the kernel release of uname(2) read as major.minor.patch.
#include <cstdint>
#include <string>

class ProcessInfo {
public:
    struct OperatingSystemVersion {
        std::int64_t majorVersion = 0;
        std::int64_t minorVersion = 0;
        std::int64_t patchVersion = 0;
        bool operator==(const OperatingSystemVersion&) const = default;
    };

    ProcessInfo() = delete;

    // (0, 0, 0) when the system cannot tell its release.
    static OperatingSystemVersion operatingSystemVersion();
    // The leading "major[.minor[.patch]]" digits of a release text
    // ("6.1.0-18-amd64" -> 6.1.0); missing parts are 0, a text that does not
    // start with a digit gives (0, 0, 0). Parts saturate instead of overflowing.
    static OperatingSystemVersion parseOperatingSystemVersion(const std::string& release);

    // Whether the running system is at least the wanted version.
    static bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& wanted);
    // The comparison itself: major, then minor, then patch, all signed.
    static bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& current,
                                                const OperatingSystemVersion& wanted);
};
