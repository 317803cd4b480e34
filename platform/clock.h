#pragma once
// The steady clock the core reads (timeouts, ping intervals). Tests replace it
// with a clock they advance by hand (TestMainLoop does).
#include <algorithm>
#include <chrono>

namespace platform {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;

    // The installed clock, the system steady clock by default.
    static const Clock& instance();
    // Installs a clock; nullptr restores the system clock.
    static void install(const Clock* clock);
};

inline Clock::time_point steadyNow() { return Clock::instance().now(); }

// Longer delays are taken as this one, so adding them to a clock reading
// cannot overflow.
inline constexpr std::chrono::milliseconds kLongestDelay = std::chrono::hours(24 * 365 * 10);

// A delay between zero and kLongestDelay.
inline std::chrono::milliseconds boundedDelay(std::chrono::milliseconds delay) {
    return std::clamp(delay, std::chrono::milliseconds::zero(), kLongestDelay);
}

}  // namespace platform
