/*
 * Reads the kernel release through uname on each query, parses it into three numbers and compares
 * such triples; parsing and the two-argument comparison depend only on their arguments.
 */
#include "core/utility/processinfo.h"

#include <sys/utsname.h>

#include <cstdint>
#include <limits>

ProcessInfo::OperatingSystemVersion ProcessInfo::operatingSystemVersion() {
    utsname info{};
    if (uname(&info) != 0) return {};
    return parseOperatingSystemVersion(info.release);
}

ProcessInfo::OperatingSystemVersion ProcessInfo::parseOperatingSystemVersion(const std::string& release) {
    std::int64_t parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (std::int64_t& part : parts) {
        // A part must begin with a digit, so "6..1" stops at the second dot and gives 6.0.0.
        if (pos >= release.size() || release[pos] < '0' || release[pos] > '9') break;
        constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
        for (; pos < release.size() && release[pos] >= '0' && release[pos] <= '9'; ++pos) {
            const int digit = release[pos] - '0';
            // The bound is tested before multiplying, since signed overflow is undefined; once at
            // max, a part stays there through further digits, which are still consumed.
            part = part > (max - digit) / 10 ? max : part * 10 + digit;
        }
        if (pos >= release.size() || release[pos] != '.') break;
        ++pos;
    }
    return {parts[0], parts[1], parts[2]};
}

bool ProcessInfo::isOperatingSystemAtLeastVersion(const OperatingSystemVersion& wanted) {
    return isOperatingSystemAtLeastVersion(operatingSystemVersion(), wanted);
}

bool ProcessInfo::isOperatingSystemAtLeastVersion(const OperatingSystemVersion& current,
                                                  const OperatingSystemVersion& wanted) {
    // The first differing part decides: 5.10.0 passes against 5.9.7 despite its lower patch.
    if (current.majorVersion != wanted.majorVersion) return current.majorVersion > wanted.majorVersion;
    if (current.minorVersion != wanted.minorVersion) return current.minorVersion > wanted.minorVersion;
    return current.patchVersion >= wanted.patchVersion;
}
