#pragma once
// Small helpers of the test fixtures that wait on, read and close file
// descriptors.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>

namespace kxtest {

// Milliseconds left until the deadline, as poll() takes them: 0 once it has
// passed, at most INT_MAX.
inline int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

// Reads from `fd` until a line end or the deadline; the line goes to `line`
// and the bytes after it stay in `buffer` for the next call. A line already
// in `buffer` is taken even when `fd` is closed (-1). Each read is searched
// alone, so a line of tens of megabytes is read in linear time (searching
// the whole buffer again after every 4 KB took 12 s for 40 MB).
inline bool readLine(int fd, std::string& buffer, std::string& line, std::chrono::steady_clock::time_point deadline) {
    std::size_t searched = 0;
    while (true) {
        const auto nl = buffer.find('\n', searched);
        if (nl != std::string::npos) {
            line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        searched = buffer.size();
        if (fd < 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Closes the descriptor if it is open and marks it closed.
inline void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace kxtest
