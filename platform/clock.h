#pragma once
// The steady clock the core reads (timeouts, ping intervals). Tests replace it
// with a clock they advance by hand (TestMainLoop does).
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

}  // namespace platform
