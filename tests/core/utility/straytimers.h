#pragma once
// Timers other parts of the process leave for the main loop a test has just
// installed: the core manager's heartbeat start, posted to the main queue
// when the manager was made, runs on the first loop that turns. A test that
// counts its own timers runs what is posted first and counts from there.
#include <cstddef>

#include "platform/testmainloop.h"

inline std::size_t kxStrayTimersOf(platform::TestMainLoop& loop) {
    loop.runPending();
    return loop.timerCount();
}
