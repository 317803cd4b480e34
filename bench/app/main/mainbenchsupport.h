#pragma once
// What the main window's benchmarks share: percentiles, the main thread's
// CPU time, a watchdog timer that finds the longest gap on Qt's event loop,
// running the loop until a condition holds, a flood of events from a second
// thread, the fake service's account naming, and an offscreen main.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QObject>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/kxqtmainloop.h"
#include "platform/mainloop.h"
#include "tests/core/orgservice.h"
#include "tests/support/jsonobject.h"
#include "tests/support/qtspin.h"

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

// Runs Qt's loop until done() (checked every millisecond) or the limit.
template <typename Done>
bool spin(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return kxtest::spinQtUntil(done, limit, std::chrono::milliseconds(1));
}

// Events handed to the main thread by a second thread as the core's queues
// do, measured until done() holds on the main loop.
struct Flood {
    bool finished = false;
    double wallMs = 0;       // from the start to done
    double afterLastMs = 0;  // from the last event handed over to done
    double mainCpuMs = 0;    // the main thread's CPU time meanwhile
    double stallMs = 0;      // the 5 ms watchdog's longest gap, less 5 ms
};

template <typename Produce, typename Done>
Flood flood(Produce produce, Done done) {
    Flood result;
    Watchdog watchdog;
    std::atomic<Clock::rep> handedOver{0};
    const double cpuStart = threadCpuMs();
    const auto start = Clock::now();
    watchdog.start();
    std::thread producer([&] {
        produce();
        handedOver = Clock::now().time_since_epoch().count();
    });
    result.finished = spin([&] { return handedOver.load() != 0 && done(); });
    const auto end = Clock::now();
    watchdog.stop();
    producer.join();
    result.wallMs = ms(end - start);
    result.afterLastMs = ms(end - Clock::time_point(Clock::duration(handedOver.load())));
    result.mainCpuMs = threadCpuMs() - cpuStart;
    result.stallMs = watchdog.stallMs();
    return result;
}

// The floods of a benchmark's iterations, reported as medians (the stall:
// the worst iteration).
struct FloodSamples {
    std::vector<double> wall, afterLast, cpu, stall;
    void add(const Flood& run) {
        wall.push_back(run.wallMs);
        afterLast.push_back(run.afterLastMs);
        cpu.push_back(run.mainCpuMs);
        stall.push_back(run.stallMs);
    }
    void report(benchmark::State& state, bool withAfterLast) const {
        if (withAfterLast) state.counters["after_last_ms"] = percentile(afterLast, 0.5);
        state.counters["wall_ms"] = percentile(wall, 0.5);
        state.counters["main_cpu_ms"] = percentile(cpu, 0.5);
        state.counters["stall_ms"] = percentile(stall, 1);
    }
};

// The service names the account at sign-in, which gives the account its
// folder of stores.
inline void nameAccount(orggen::RosterService& service) {
    service.service.control(kxtest::JsonObject()
                                .add("cmd", "add_account")
                                .add("user", service.account)
                                .add("password", "secret")
                                .add("realname", service.account)
                                .str());
}

// The main of a program whose benchmarks run on Qt's loop offscreen
// (unless QT_QPA_PLATFORM says otherwise).
inline int runOffscreen(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The same with the application's main loop on Qt's loop, for programs whose
// controllers post through platform::MainLoop.
inline int runOffscreenOnMainLoop(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    KXQtMainLoop loop;
    platform::MainLoop::install(&loop);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        platform::MainLoop::uninstall(&loop);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::MainLoop::uninstall(&loop);
    return 0;
}

}  // namespace kxmainbench
