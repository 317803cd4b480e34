// Serial queue costs: how long one post takes to run on an idle queue, and
// how many posts per second one producer gets through.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "platform/dispatchqueue.h"

namespace {

// One post, then wait until it ran: the hop to the queue's thread and back.
void BM_SerialQueuePostToRunLatency(benchmark::State& state) {
    auto queue = platform::DispatchQueue::create("bench.latency");
    std::atomic<std::uint64_t> ran{0};
    std::uint64_t posted = 0;
    for (auto _ : state) {
        ++posted;
        queue->async([&ran] {
            ran.fetch_add(1, std::memory_order_release);
            ran.notify_one();
        });
        for (std::uint64_t seen = ran.load(std::memory_order_acquire); seen != posted;
             seen = ran.load(std::memory_order_acquire))
            ran.wait(seen, std::memory_order_acquire);
    }
    queue->stop();
}
BENCHMARK(BM_SerialQueuePostToRunLatency)->UseRealTime();

// One producer posts a batch; the batch counts once all of it ran.
void BM_SerialQueueThroughput(benchmark::State& state) {
    const auto batch = static_cast<std::uint64_t>(state.range(0));
    auto queue = platform::DispatchQueue::create("bench.throughput");
    std::atomic<std::uint64_t> ran{0};
    std::uint64_t posted = 0;
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < batch; ++i) {
            ++posted;
            queue->async([&ran] { ran.fetch_add(1, std::memory_order_release); });
        }
        // Waking the producer once per batch keeps the wake-ups out of the figure.
        queue->async([&ran] { ran.notify_one(); });
        for (std::uint64_t seen = ran.load(std::memory_order_acquire); seen != posted;
             seen = ran.load(std::memory_order_acquire))
            ran.wait(seen, std::memory_order_acquire);
    }
    queue->stop();
    state.SetItemsProcessed(static_cast<std::int64_t>(posted));
}
BENCHMARK(BM_SerialQueueThroughput)->Arg(10000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
