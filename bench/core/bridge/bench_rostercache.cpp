// The roster cache file with 50,000 typical contacts (a two- or
// three-character Chinese name, JID, user id, mobile number, one group):
// how long a write and a read take, how large the file is and how much heap
// each needs at its peak.
//
// Counters: file_MB (the file's size), peak_heap_MB (the most heap live at
// once during one write or read, above what was live before it), max_rss_MB
// (the process's resident high-water mark so far). A read restores into an
// empty map; the pinyin jobs it posts are drained outside the timing.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "bench/benchheapcount.h"
#include "core/bridge/kxcoremanager.h"
#include "core/model/basenode.h"
#include "core/utility/kxcachefiledata.h"
#include "tests/support/temphome.h"

namespace {

constexpr int kContacts = 50000;
const char* const kSurnames[] = {"张", "李", "王", "陈", "刘", "赵", "孙", "周", "黄", "郭", "吴", "郑"};
const char* const kGiven[] = {"三", "四", "小明", "静", "德华", "敏", "悟空", "杰伦", "蓉", "靖", "晓", "建国"};
const char* const kGroups[] = {"研发部", "市场部", "销售部", "行政部", "财务部"};

void drainPinyinQueue(KXCoreManager& manager) {
    manager.pinyinQueue()->theDispatchCallbackQueue()->sync([] {});
}

RosterMap makeRoster() {
    RosterMap roster;
    for (int i = 0; i < kContacts; ++i) {
        const std::string user = "user" + std::to_string(i);
        const std::string jid = user + "@corp.example";
        auto node = BaseNode::initLeaf();
        node->setJid(jid);
        node->setUserid(user);
        const std::string name = std::string(kSurnames[i % 12]) + kGiven[(i / 12) % 12];
        node->setNodeTitle(name);
        node->setShowname(name);
        node->setMobi("138" + std::to_string(10000000 + i));
        node->setShowGroups({kGroups[i % 5]});
        node->setGroupItems({std::string("Enterprise Address List(Reserve)/") + kGroups[i % 5]});
        roster.emplace(jid, std::move(node));
    }
    return roster;
}

struct Setup {
    std::shared_ptr<KXCoreManager> manager = KXCoreManager::sharedInstance();
    RosterMap roster;
    Setup() {
        manager->setUserName("bench#corp.example");
        roster = makeRoster();
        drainPinyinQueue(*manager);
    }
};

Setup& setup() {
    static TempHomeFolder home("bench-rostercache");  // removed at exit
    static Setup* s = new Setup;                      // lives for the program: nodes' jobs may still hold the queue
    return *s;
}

double maxRssMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_RosterCacheWrite(benchmark::State& state) {
    Setup& s = setup();
    long long peak = 0;
    for (auto _ : state) {
        const long long before = kxbench::heapLive.load();
        kxbench::heapPeak.store(before);
        if (!s.manager->cachedRosterMap(s.roster, "20260101000000")) state.SkipWithError("write failed");
        peak = std::max(peak, kxbench::heapPeak.load() - before);
    }
    state.counters["file_MB"] = KXCacheFileData::sizeWithFilePath(s.manager->rosterMapCachedFilePath());
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["max_rss_MB"] = maxRssMegabytes();
    state.counters["contacts"] = static_cast<double>(s.roster.size());
}
BENCHMARK(BM_RosterCacheWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RosterCacheRead(benchmark::State& state) {
    Setup& s = setup();
    if (!s.manager->cachedRosterMap(s.roster, "20260101000000")) state.SkipWithError("write failed");
    long long peak = 0;
    std::size_t restored = 0;
    for (auto _ : state) {
        const long long before = kxbench::heapLive.load();
        kxbench::heapPeak.store(before);
        {
            RosterMap map;
            std::optional<std::string> version;
            if (!s.manager->restoreCachedRoster(map, &version)) state.SkipWithError("read failed");
            restored = map.size();
            peak = std::max(peak, kxbench::heapPeak.load() - before);
            state.PauseTiming();
            drainPinyinQueue(*s.manager);
        }
        state.ResumeTiming();
    }
    state.counters["file_MB"] = KXCacheFileData::sizeWithFilePath(s.manager->rosterMapCachedFilePath());
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["max_rss_MB"] = maxRssMegabytes();
    state.counters["contacts"] = static_cast<double>(restored);
}
BENCHMARK(BM_RosterCacheRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
