// Directory nodes: the heap a contact leaf costs with the pinyin map of a
// typical two- or three-character Chinese name, and how long the pinyin
// queue takes to drain the jobs of a 50,000-contact roster.
//
// Memory is counted by this program's operator new/delete, as the usable
// size of each block (what the allocator really hands out) and as the bytes
// requested (the size header this counter adds is left out); counters
// bytes_per_node / requested_per_node.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/bridge/kxcoremanager.h"
#include "core/model/basenode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"

namespace {
std::atomic<long long> g_liveUsable{0};
std::atomic<long long> g_liveRequested{0};

// The requested size travels in a header so that delete can subtract it.
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!raw) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(raw) = size;
    g_liveUsable += static_cast<long long>(malloc_usable_size(raw) - kHeader);
    g_liveRequested += static_cast<long long>(size);
    return raw + kHeader;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    auto* raw = static_cast<unsigned char*>(p) - kHeader;
    g_liveUsable -= static_cast<long long>(malloc_usable_size(raw) - kHeader);
    g_liveRequested -= static_cast<long long>(*reinterpret_cast<std::size_t*>(raw));
    std::free(raw);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

const char* const kNames[] = {"张三", "李四", "王小明", "陈静", "刘德华", "赵敏", "孙悟空", "周杰伦", "黄蓉", "郭靖"};
constexpr std::size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

std::shared_ptr<KXDispatchQueue> pinyinWrapper() { return KXCoreManager::sharedInstance()->pinyinQueue(); }

// Waits until everything posted to the queue so far has run.
void drain(const std::shared_ptr<platform::DispatchQueue>& queue) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    queue->async([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

// Heap per node, with its pinyin map installed. `filled` adds the fields a
// roster contact usually carries (JID, account, subscription, group item).
void measureNodes(benchmark::State& state, bool filled) {
    auto wrapper = pinyinWrapper();
    const auto realQueue = wrapper->theDispatchCallbackQueue();
    auto manual = platform::ManualQueue::create("bench.pinyin");
    wrapper->setDispatchQueue(manual);
    const std::size_t count = 10000;
    for (auto _ : state) {
        std::vector<std::shared_ptr<BaseNode>> nodes;
        nodes.reserve(count);
        const long long usableBefore = g_liveUsable;
        const long long requestedBefore = g_liveRequested;
        for (std::size_t i = 0; i < count; ++i) {
            auto node = BaseNode::initLeaf();
            node->setShowname(std::string(kNames[i % kNameCount]));
            if (filled) {
                const std::string user = "user" + std::to_string(i);
                node->setJid(user + "#corp.example.com@im.example.com");
                node->setUserid(user);
                node->setSubscription("both");
                node->setPresence(1);
                node->setGroupItems({"Corp::Dev"});
            }
            nodes.push_back(std::move(node));
        }
        manual->runPending();
        // The vector of handles is the caller's, not the nodes'.
        const long long handles = static_cast<long long>(count * sizeof(std::shared_ptr<BaseNode>));
        state.counters["bytes_per_node"] = double(g_liveUsable - usableBefore - handles) / double(count);
        state.counters["requested_per_node"] = double(g_liveRequested - requestedBefore - handles) / double(count);
        benchmark::DoNotOptimize(nodes.data());
    }
    wrapper->setDispatchQueue(realQueue);
    manual->stop();
}

void BM_NodeMemory(benchmark::State& state) { measureNodes(state, false); }
void BM_ContactMemory(benchmark::State& state) { measureNodes(state, true); }

// CPU time the calling thread has used so far, in milliseconds.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Wall time from the first name set to the last map installed, on the core
// manager's real pinyin queue; pinyin_cpu_ms is the CPU time the queue's
// thread spent on the jobs (independent of the machine's load).
void BM_PinyinDrain50k(benchmark::State& state) {
    const std::size_t count = 50000;
    const auto queue = pinyinWrapper()->theDispatchCallbackQueue();
    double cpuMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::shared_ptr<BaseNode>> nodes;
        nodes.reserve(count);
        for (std::size_t i = 0; i < count; ++i) nodes.push_back(BaseNode::initLeaf());
        drain(queue);
        double cpuStart = 0;
        queue->sync([&] { cpuStart = threadCpuMs(); });
        state.ResumeTiming();
        for (std::size_t i = 0; i < count; ++i) nodes[i]->setShowname(std::string(kNames[i % kNameCount]));
        drain(queue);
        state.PauseTiming();
        queue->sync([&] { cpuMs += threadCpuMs() - cpuStart; });
        if (nodes.back()->pinyin().empty()) state.SkipWithError("no map installed");
        nodes.clear();
        state.ResumeTiming();
    }
    state.counters["jobs_per_s"] =
        benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pinyin_cpu_ms"] = cpuMs / double(state.iterations());
}

BENCHMARK(BM_NodeMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PinyinDrain50k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
