// The proxy's heartbeat while no one is logged in: what 60 s of 50 ms ticks
// cost in CPU (the whole path: the main loop's timer, the post to the proxy
// queue, the proxy's step), and the step on its own.
//
// The main loop is a test loop whose time is advanced by hand, so a minute of
// ticks runs in far less than a minute; the CPU time of the process (every
// thread) over that run is what a minute of idle ticks costs. The goal is
// below 0.5 % of one core.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>

#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "platform/testmainloop.h"

namespace {

using namespace std::chrono_literals;

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// wakeEachTick: the proxy thread is woken for every tick (as in the running
// client, where ticks are 50 ms apart) instead of finding a batch of them.
void BM_IdleHeartbeatMinute(benchmark::State& state) {
    const bool wakeEachTick = state.range(0) != 0;
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop, true);
    auto core = KXCoreManager::sharedInstance();
    auto proxy = XmppProxy::instance();
    XmppProxy::resetForTesting();
    loop.runPending();
    auto proxyQueue = core->proxyQueue()->theDispatchCallbackQueue();
    constexpr int kTicksPerMinute = 60 * 20;
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        for (int i = 0; i < kTicksPerMinute; ++i) {
            loop.advance(50ms);
            if (wakeEachTick) proxyQueue->sync([] {});
        }
        proxyQueue->sync([] {});
        cpu += processCpuSeconds() - before;
    }
    const double perMinute = cpu / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_minute"] = perMinute * 1e3;
    state.counters["percent_of_one_core"] = perMinute / 60.0 * 100.0;
}
BENCHMARK(BM_IdleHeartbeatMinute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IdleHeartbeatStep(benchmark::State& state) {
    auto proxy = XmppProxy::instance();
    for (auto _ : state) proxy->heartBeat();
}
BENCHMARK(BM_IdleHeartbeatStep);

}  // namespace

BENCHMARK_MAIN();
