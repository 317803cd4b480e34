#pragma once
// Small helpers of the test fixtures that wait on and close file descriptors.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

namespace kxtest {

// Milliseconds left until the deadline, as poll() takes them: 0 once it has
// passed, at most INT_MAX.
inline int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

// Closes the descriptor if it is open and marks it closed.
inline void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace kxtest
