// The earlier roster listener's delivery (im_roster::onRosterArrived) over
// the 50,000-person organisation of bench_orgtree (tests/core/orggenerator.h:
// 2,000 departments up to five deep, the largest with 3,000 members, one to
// three group paths each), beside the live toolkit's first intake of the
// same roster (XmppToolkit::handleRoster on a new toolkit, with its tree
// rebuild run at once). Both make every contact leaf and the whole tree;
// the pinyin jobs of the new names run on the pinyin queue's thread and are
// drained outside the timing. Run it with `taskset -c N` for one core.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>

#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/legacy/im_roster.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "tests/core/orggenerator.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchLegacyRoster : public im_roster {
public:
    using im_roster::im_roster;
    void onRosterReceived(const xmpp::Roster& roster, const xmpp::RosterSnapshot&) override { onRosterArrived(roster); }
};

struct LegacyRosterWorld {
    orggen::Organisation org = orggen::generate(orggen::largeDirectoryShape());
    orggen::RosterOf roster{org};
};

LegacyRosterWorld& legacyWorld() {
    static LegacyRosterWorld* world = new LegacyRosterWorld;
    return *world;
}

void legacyDrainPinyin() {
    KXCoreManager::sharedInstance()->pinyinQueue()->theDispatchCallbackQueue()->sync([] {});
}

double legacyCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <class Make, class Run>
void legacyRunDelivery(benchmark::State& state, Make make, Run run) {
    LegacyRosterWorld& w = legacyWorld();
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto subject = make();
        legacyDrainPinyin();
        state.ResumeTiming();
        const double cpuStart = legacyCpuMs();
        const auto start = Clock::now();
        run(*subject, w.roster.roster());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        cpu += legacyCpuMs() - cpuStart;
        state.PauseTiming();
        legacyDrainPinyin();
        subject.reset();
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["people"] = static_cast<double>(w.org.people.size());
}

void BM_LegacyRosterArrived(benchmark::State& state) {
    legacyRunDelivery(
        state, [] { return std::make_unique<BenchLegacyRoster>(nullptr, nullptr); },
        [](BenchLegacyRoster& listener, const xmpp::Roster& roster) {
            listener.onRosterArrived(roster);
            benchmark::DoNotOptimize(listener.rootNodes().size());
        });
}
BENCHMARK(BM_LegacyRosterArrived)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_LiveToolkitIntakeAndRebuild(benchmark::State& state) {
    legacyRunDelivery(
        state, [] { return XmppToolkit::init({}); },
        [](XmppToolkit& toolkit, const xmpp::Roster& roster) {
            toolkit.handleRoster(roster, "v1");
            benchmark::DoNotOptimize(toolkit.rootGroups().size());
        });
}
BENCHMARK(BM_LiveToolkitIntakeAndRebuild)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
