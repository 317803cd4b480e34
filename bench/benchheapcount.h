#pragma once
// Counts the bytes a benchmark program holds on the heap through new and
// delete: the live total and its highest point since the last reset.
// Include in exactly one source file of a program: it replaces the global
// operators new and delete.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kxbench {
inline std::atomic<long long> heapLive{0};
inline std::atomic<long long> heapPeak{0};
constexpr std::size_t kHeapCountHeader = alignof(std::max_align_t);

inline void noteHeapPeak(long long live) {
    long long peak = heapPeak.load(std::memory_order_relaxed);
    while (live > peak && !heapPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}
}  // namespace kxbench

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    auto* raw = static_cast<unsigned char*>(std::malloc(size + kxbench::kHeapCountHeader));
    if (!raw) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(raw) = size;
    kxbench::noteHeapPeak(kxbench::heapLive.fetch_add(static_cast<long long>(size), std::memory_order_relaxed) +
                          static_cast<long long>(size));
    return raw + kxbench::kHeapCountHeader;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    auto* raw = static_cast<unsigned char*>(p) - kxbench::kHeapCountHeader;
    kxbench::heapLive.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(raw)),
                                std::memory_order_relaxed);
    std::free(raw);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop
