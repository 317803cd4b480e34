/*
 * Keeps one atomic, non-owning pointer to the clock in use, so an installed clock must outlive its
 * readers.
 */
#include "platform/clock.h"

#include <atomic>

namespace platform {

namespace {

class SystemClock : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};

const SystemClock systemClock;
std::atomic<const Clock*> installed{&systemClock};

}  // namespace

const Clock& Clock::instance() { return *installed.load(std::memory_order_acquire); }

// The release store pairs with the acquire load in instance(), so a reader sees the clock's
// construction completed.
void Clock::install(const Clock* clock) { installed.store(clock ? clock : &systemClock, std::memory_order_release); }

}  // namespace platform
