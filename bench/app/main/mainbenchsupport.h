#pragma once
// What the main window's benchmarks share: percentiles, the main thread's
// CPU time, a watchdog timer that finds the longest gap on Qt's event loop,
// and the resident size and CPU ticks of a process from /proc.
#include <QObject>
#include <QTimer>

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kxmainbench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

// CPU time of the calling thread.
inline double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A precise timer of `period` on the main thread; stallMs() is the longest
// gap between two of its ticks (or from the last tick to now) less the
// period: how long the main loop could not run a timer.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds period = std::chrono::milliseconds(5)) : m_period(period) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(static_cast<int>(period.count()));
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        m_last = Clock::now();
        m_longest = {};
        m_timer.start();
    }
    void stop() {
        tick();
        m_timer.stop();
    }
    double stallMs() const { return std::max(0.0, ms(m_longest) - static_cast<double>(m_period.count())); }
    // Runs on every tick after the measurement.
    std::function<void()> onTick;

private:
    void tick() {
        const auto now = Clock::now();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
        if (onTick) onTick();
    }
    std::chrono::milliseconds m_period;
    QTimer m_timer;
    Clock::time_point m_last{};
    Clock::duration m_longest{};
};

inline double rssMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
    return -1;
}

// utime + stime of the process in clock ticks.
inline long long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {  // field 3 is the state
        if (i == 14) utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

}  // namespace kxmainbench
