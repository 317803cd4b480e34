/*
 * Checks that steadyNow reads an installed clock, and that installing null ends this before the
 * clock on the test's stack is destroyed.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {
struct FixedClock : platform::Clock {
    time_point t{std::chrono::seconds(42)};
    time_point now() const override { return t; }
};
}  // namespace

TEST(Clock, InstalledClockReplacesTheSystemClockUntilUninstalled) {
    FixedClock fixed;
    platform::Clock::install(&fixed);
    EXPECT_EQ(platform::steadyNow(), fixed.t);
    platform::Clock::install(nullptr);
    EXPECT_NE(platform::steadyNow(), fixed.t);
}
