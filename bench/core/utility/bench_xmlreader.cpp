// KXXMLReader on a 10 MB document beside bare expat with empty handlers (the
// same tokenising, nothing kept): time per document (the reader's including
// the release of its result, also shown alone), and from one counted pass
// after the timed ones the peak heap, the heap the result holds and the
// number of allocations. Goal: the reader within 3 times expat's time.
//
// The document is an organisation directory, pretty-printed: departments with
// attributes, members with attributes and five text children (Chinese and
// Latin), so the reader builds arrays, folds texts and trims white space.
//
// The heap is counted by replacing malloc and its relatives in this program
// (glibc's own allocator underneath), which sees expat's allocations as well
// as the reader's; counting is on only during the counted pass.
#include "core/utility/kxxmlreader.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>

// ---- heap counting ------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KX_BENCH_COUNT_HEAP 0  // the sanitizers own malloc
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KX_BENCH_COUNT_HEAP 0
#endif
#endif
#ifndef KX_BENCH_COUNT_HEAP
#define KX_BENCH_COUNT_HEAP 1
#endif

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long long> g_liveBytes{0};
std::atomic<long long> g_peakBytes{0};
std::atomic<long long> g_allocations{0};

[[maybe_unused]] void noteAllocation(void* p) {
    if (!p || !g_counting.load(std::memory_order_relaxed)) return;
    const long long size = static_cast<long long>(malloc_usable_size(p));
    const long long live = g_liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    long long peak = g_peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

[[maybe_unused]] void noteRelease(void* p) {
    if (!p || !g_counting.load(std::memory_order_relaxed)) return;
    g_liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

#if KX_BENCH_COUNT_HEAP
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    noteAllocation(p);
    return p;
}
void free(void* p) {
    noteRelease(p);
    __libc_free(p);
}
void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    noteAllocation(p);
    return p;
}
void* realloc(void* p, size_t size) {
    const long long before = p ? static_cast<long long>(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, size);
    if ((q || size == 0) && g_counting.load(std::memory_order_relaxed)) {
        g_liveBytes.fetch_sub(before, std::memory_order_relaxed);
        if (q) {
            g_allocations.fetch_sub(1, std::memory_order_relaxed);  // counted again just below
            noteAllocation(q);
        }
    }
    return q;
}
void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    noteAllocation(p);
    return p;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace {

struct HeapFigures {
    long long peakBytes = 0, allocations = 0;
};

// Runs one pass with counting on; the pass may read g_liveBytes.
template <class Pass>
HeapFigures countedPass(Pass&& pass) {
    g_liveBytes = 0;
    g_peakBytes = 0;
    g_allocations = 0;
    g_counting = true;
    pass();
    g_counting = false;
    return {g_peakBytes.load(), g_allocations.load()};
}

void setHeapCounters(benchmark::State& state, const HeapFigures& figures) {
    if (!KX_BENCH_COUNT_HEAP) return;
    state.counters["heap_peak_MiB"] = double(figures.peakBytes) / (1 << 20);
    state.counters["allocations"] = double(figures.allocations);
}

// ---- the document ---------------------------------------------------------------

const std::string& directoryDocument() {
    static const std::string document = [] {
        static const char* surnames[] = {"\xE5\xBC\xA0", "\xE7\x8E\x8B", "\xE6\x9D\x8E",
                                         "\xE8\xB5\xB5", "\xE5\x88\x98", "\xE9\x99\x88"};
        static const char* titles[] = {"Engineer", "Senior Engineer", "Manager", "\xE7\xBB\x8F\xE7\x90\x86",
                                       "Director &amp; Lead"};
        std::string out =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<directory version=\"3\" domain=\"localhost\">\n";
        int member = 0;
        for (int department = 0; out.size() < 10'000'000; ++department) {
            out += "  <department id=\"d" + std::to_string(department) + "\" name=\"\xE9\x83\xA8\xE9\x97\xA8 " +
                   std::to_string(department) + "\" parent=\"d" + std::to_string(department / 10) + "\">\n";
            for (int i = 0; i < 100; ++i, ++member) {
                const std::string id = std::to_string(member);
                out += "    <member jid=\"u" + id + "@localhost\" status=\"" + (member % 3 ? "online" : "away") +
                       "\" order=\"" + std::to_string(i) + "\">\n";
                out += "      <name>" + std::string(surnames[member % 6]) + "\xE4\xBC\x9F " + id + "</name>\n";
                out += std::string("      <title>") + titles[member % 5] + "</title>\n";
                out += "      <mobile>+86 138 " + std::to_string(10000000 + member) + "</mobile>\n";
                out += "      <email>u" + id + "@example.com</email>\n";
                out += "      <sign>  Working on the " + id + "th release, see https://example.com/?a=1&amp;b=" + id +
                       "  </sign>\n";
                out += "    </member>\n";
            }
            out += "  </department>\n";
        }
        out += "</directory>\n";
        return out;
    }();
    return document;
}

// ---- the benchmarks ---------------------------------------------------------------

void XMLCALL emptyStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL emptyEnd(void*, const XML_Char*) {}
void XMLCALL emptyCharacters(void*, const XML_Char*, int) {}

bool bareExpat(const std::string& document) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, emptyStart, emptyEnd);
    XML_SetCharacterDataHandler(parser, emptyCharacters);
    const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

void BM_ExpatEmptyHandlers(benchmark::State& state) {
    const std::string& document = directoryDocument();
    for (auto _ : state) {
        if (!bareExpat(document)) state.SkipWithError("expat refused the document");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
    setHeapCounters(state, countedPass([&] { bareExpat(document); }));
    state.counters["document_MB"] = double(document.size()) / 1e6;
}
BENCHMARK(BM_ExpatEmptyHandlers)->Unit(benchmark::kMillisecond);

// Parse, fold and release the result: the whole cost of one read.
void BM_KXXMLReader(benchmark::State& state) {
    const std::string& document = directoryDocument();
    const int options = static_cast<int>(state.range(0));
    double releaseSeconds = 0;
    for (auto _ : state) {
        std::optional<platform::Dictionary> result = KXXMLReader::dictionaryForXMLString(document, options, nullptr);
        if (!result) state.SkipWithError("the reader refused the document");
        benchmark::DoNotOptimize(result);
        const auto releaseStart = std::chrono::steady_clock::now();
        result.reset();
        releaseSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - releaseStart).count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
    // The part of the time spent releasing the result (glibc merges the
    // freed chunks later, on a large allocation: that part is not in here).
    state.counters["release_ms"] = releaseSeconds * 1e3 / double(state.iterations());
    long long resultBytes = 0;
    setHeapCounters(state, countedPass([&] {
                        std::optional<platform::Dictionary> result =
                            KXXMLReader::dictionaryForXMLString(document, options, nullptr);
                        resultBytes = g_liveBytes.load();
                        benchmark::DoNotOptimize(result);
                    }));
    if (KX_BENCH_COUNT_HEAP) state.counters["result_MiB"] = double(resultBytes) / (1 << 20);
}
BENCHMARK(BM_KXXMLReader)->Arg(0)->Arg(KXXMLReader::kXMLReaderOptionsProcessNamespaces)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
