/*
 * Checks that a scoped guard frees its mutex however the scope ends, and that threads contending
 * for one mutex lose no update.
 */
#include "core/utility/std_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

TEST(StdMutex, GuardReleasesOnReturnAndOnException) {
    std_mutex m;
    auto guarded = [&](bool fail) {
        std_lock_guard<std_mutex> guard(m);
        if (fail) throw std::runtime_error("fail");
    };
    guarded(false);
    EXPECT_THROW(guarded(true), std::runtime_error);
    // A mutex still held would block here forever.
    std_lock_guard<std_mutex> again(m);
}

TEST(StdMutex, GuardedSectionsRunOneAfterTheOther) {
    std_mutex m;
    long counter = 0;  // unsynchronised but for the guard: ThreadSanitizer sees any overlap
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                std_lock_guard<std_mutex> guard(m);
                // Without the guard two threads could both read 7 and both store 8, leaving the
                // total short.
                ++counter;
            }
        });
    // Joining orders every increment before the unguarded read below; destroying a joinable thread
    // would terminate the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 40000);
}
