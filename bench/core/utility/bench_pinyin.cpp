// Pinyin maps: throughput over a directory-sized set of names, and the cost
// of the worst name the spelling cap allows.
#include "core/utility/pinyin.h"
#include "core/utility/pinyintable.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

// ---- allocation counting (for the memory figures) -------------------------

namespace {
// Updated by the replaced operators new and delete on whichever thread allocates, hence atomic.
// Byte counts use the block's usable size, which may exceed the request.
std::atomic<long long> g_liveBytes{0};
std::atomic<long long> g_peakBytes{0};
std::atomic<long long> g_allocations{0};

void* counted(std::size_t size) {
    // malloc(0) may return null, but operator new must return a valid pointer even for size 0.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const long long live = g_liveBytes += static_cast<long long>(malloc_usable_size(p));
    ++g_allocations;
    long long peak = g_peakBytes.load();
    // Raises the peak without a lock. If another thread changes it first, the exchange reloads
    // peak and the test runs again: with live at 150, a new peak of 120 is replaced and one of 170
    // is left alone.
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    // The size must be read before the block is freed. Using the same measure as counted() brings
    // the live count back to where it was.
    g_liveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

// The plain, array and sized forms are replaced together, so that a block counted on allocation is
// also subtracted on release.
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

// Writes the three-byte form only, so cp must lie between 0x800 and 0xFFFF. 0x5F20 becomes E5 BC
// A0.
std::string utf8(char32_t cp) {
    std::string s;
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
    return s;
}

std::vector<char32_t> polyphonicCharacters(std::size_t minReadings) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i + 1 < kPinyinTableSize; ++i) {
        // Readings are separated by '|', so their number is the separators plus one: "a|b" has
        // two. An empty entry would count as one and is excluded by the test below.
        std::size_t readings = 1;
        for (const char* p = PinyinTable[i]; *p; ++p) readings += (*p == '|');
        if (readings >= minReadings && PinyinTable[i][0]) out.push_back(kPinyinTableFirst + char32_t(i));
    }
    return out;
}

// 50,000 names: seven in ten Chinese (a surname and one or two given-name
// characters, a quarter of the given-name characters polyphonic), the rest
// Latin first and last names.
const std::vector<std::string>& names() {
    // Built once, on the first call. The fixed seed gives the same names in each run of the
    // program, so its figures stay comparable.
    static const std::vector<std::string> all = [] {
        static const char32_t surnames[] = {0x5F20, 0x738B, 0x674E, 0x8D75, 0x5218, 0x9648, 0x6768, 0x9EC4,
                                            0x5468, 0x5434, 0x66FE, 0x4E50, 0x957F, 0x4F55, 0x90ED, 0x6797};
        static const char* latinFirst[] = {"John", "Mary", "Peter", "Anna", "Lucas", "Emma", "Oliver", "Sophie"};
        static const char* latinLast[] = {"Smith", "Meyer", "Garcia", "Rossi", "Dubois", "Novak", "Jensen", "Kowalski"};
        const std::vector<char32_t> poly = polyphonicCharacters(2);
        std::mt19937 rng(20260612);
        std::vector<std::string> out;
        out.reserve(50000);
        while (out.size() < 50000) {
            if (rng() % 10 < 7) {
                std::string name = utf8(surnames[rng() % std::size(surnames)]);
                const int given = 1 + int(rng() % 2);
                for (int g = 0; g < given; ++g) {
                    // The other branch draws from 0x4E00 to 0x9DFF, within the range utf8() can
                    // encode.
                    if (rng() % 4 == 0)
                        name += utf8(poly[rng() % poly.size()]);
                    else
                        name += utf8(0x4E00 + rng() % 0x5000);  // the commoner part of the block
                }
                out.push_back(std::move(name));
            } else {
                out.push_back(std::string(latinFirst[rng() % std::size(latinFirst)]) + " " +
                              latinLast[rng() % std::size(latinLast)]);
            }
        }
        return out;
    }();
    return all;
}

void BM_PinyinMaps50k(benchmark::State& state) {
    // Fetched before the loop, so that building the list isn't timed.
    const auto& all = names();
    for (auto _ : state) {
        for (const std::string& n : all) {
            platform::Dictionary map = buildPinyinMap(n);
            benchmark::DoNotOptimize(map);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
    state.SetLabel("items/s = maps per second");
}
BENCHMARK(BM_PinyinMaps50k)->Unit(benchmark::kMillisecond);

// 40 characters of three or four readings: the product would be beyond 3^40,
// the cap keeps 256 spellings of each kind.
void BM_PinyinWorstNameUnderCap(benchmark::State& state) {
    const std::vector<char32_t> poly = polyphonicCharacters(3);
    std::string name;
    // The remainder starts the list again if it has fewer than 40 characters.
    for (int i = 0; i < 40; ++i) name += utf8(poly[std::size_t(i) % poly.size()]);

    long long peak = 0, allocations = 0, resultBytes = 0;
    for (auto _ : state) {
        const long long liveBefore = g_liveBytes.load();
        // Lowering the peak to the current live bytes makes it record this build alone. From 1,000
        // live bytes, a high point of 1,600 and 1,200 afterwards give a peak of 600 and a result
        // of 200.
        g_peakBytes = liveBefore;
        const long long allocationsBefore = g_allocations.load();
        platform::Dictionary map = buildPinyinMap(name);
        benchmark::DoNotOptimize(map);
        peak = g_peakBytes.load() - liveBefore;
        allocations = g_allocations.load() - allocationsBefore;
        // Read while map is still alive, so the difference is what the finished map holds. Each
        // pass overwrites the three figures, and the last one is reported.
        resultBytes = g_liveBytes.load() - liveBefore;
    }
    state.counters["peak_bytes"] = double(peak);
    state.counters["result_bytes"] = double(resultBytes);
    state.counters["allocations"] = double(allocations);
}
BENCHMARK(BM_PinyinWorstNameUnderCap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
