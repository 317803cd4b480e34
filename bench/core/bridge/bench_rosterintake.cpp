// The roster intake (XmppToolkit::handleRoster) over the 50,000 items of the
// organisation of bench_orgtree (tests/core/orggenerator.h): the first
// result, which makes every contact node, and the same result again, which
// changes nothing. The rebuild it queues goes to a queue that only counts
// it, so the intake alone is timed; the pinyin jobs of the new names run on
// the pinyin queue's own thread and are drained outside the timing.
//
// Peers, the floors of any intake of these items: the walk over the items
// reading what the intake reads of each (JID, name, subscription, groups,
// the element's four attributes) with nothing written; and the contact
// nodes alone, made and entered into a map with their JID and name (the
// name's pinyin job included). Every run starts on memory the process has
// given back (malloc_trim), as a first intake does; on this kind of virtual
// machine fresh memory is dear (the kernel's page faults and page
// clearing): compare a run with GLIBC_TUNABLES=glibc.malloc.hugetlb=1.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "tests/core/orggenerator.h"

namespace {

using Clock = std::chrono::steady_clock;

void drainIntakePinyin() {
    KXCoreManager::sharedInstance()->pinyinQueue()->theDispatchCallbackQueue()->sync([] {});
}

double intakeCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct IntakeInput {
    orggen::Organisation org;
    std::unique_ptr<orggen::RosterOf> roster;
    IntakeInput() {
        orggen::Shape shape = orggen::largeDirectoryShape();
        org = orggen::generate(shape);
        roster = std::make_unique<orggen::RosterOf>(org);
    }
};

const IntakeInput& intakeInput() {
    static const IntakeInput* input = new IntakeInput;
    return *input;
}

// A toolkit whose rebuilds are only counted.
std::shared_ptr<XmppToolkit> intakeToolkit(std::atomic<int>& rebuilds) {
    XmppToolkit::Bridge bridge;
    bridge.postToInvokeQueue = [&rebuilds](std::function<void()>) { ++rebuilds; };
    return XmppToolkit::init(std::move(bridge));
}

void BM_RosterIntake(benchmark::State& state) {
    const IntakeInput& in = intakeInput();
    const bool second = state.range(0) != 0;
    double cpuMs = 0;
    int queued = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::atomic<int> rebuilds{0};
        auto toolkit = intakeToolkit(rebuilds);
        if (second) {
            toolkit->handleRoster(in.roster->roster(), "v1");
            toolkit->buildOrganisationTree();  // a rebuild has run: an equal result is no change
            drainIntakePinyin();
            rebuilds = 0;
        }
        malloc_trim(0);
        state.ResumeTiming();
        const double cpuStart = intakeCpuMs();
        const auto start = Clock::now();
        toolkit->handleRoster(in.roster->roster(), "v1");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        cpuMs += intakeCpuMs() - cpuStart;
        state.PauseTiming();
        queued += rebuilds.load();
        drainIntakePinyin();
        toolkit.reset();
        drainIntakePinyin();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_ms"] = cpuMs / n;
    state.counters["rebuilds_queued"] = queued / n;
    state.counters["items"] = static_cast<double>(in.roster->roster().size());
}
BENCHMARK(BM_RosterIntake)
    ->ArgName("again")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

void BM_RosterReadOnly(benchmark::State& state) {
    const IntakeInput& in = intakeInput();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& [key, item] : in.roster->roster()) {
            bytes += key.size() + item->name().size() + static_cast<std::size_t>(item->subscription());
            for (const xmpp::RosterGroupEntry& group : item->groups()) bytes += group.name.size();
            for (const char* name : {"mobile", "telephone", "voip_numeber", "itemtop"})
                bytes += item->attribute(name).size();
        }
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_RosterReadOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ContactNodesAlone(benchmark::State& state) {
    const IntakeInput& in = intakeInput();
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        state.ResumeTiming();
        RosterMap map;
        for (const auto& [key, item] : in.roster->roster()) {
            auto node = BaseNode::initLeaf();
            node->setJid(item->jid());
            node->setShowname(item->name());
            map.emplace_hint(map.end(), key, std::move(node));
        }
        state.PauseTiming();
        drainIntakePinyin();
        map.clear();
        drainIntakePinyin();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ContactNodesAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
