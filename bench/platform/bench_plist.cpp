// The roster cache's payload: 10,000 contacts in their property-list form,
// written and read in both formats, and the cost of copying the value (the
// model hands out copies).
#include "platform/propertylist.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using platform::Array;
using platform::Dictionary;
using platform::PlistFormat;
using platform::Value;

// Builds the roster on the first call and returns the same object by reference afterwards, so the
// writing, reading and copying benchmarks work on identical data.
const Value& roster() {
    static const Value value = [] {
        Dictionary map;
        for (int i = 0; i < 10000; ++i) {
            const std::string jid = "user" + std::to_string(i) + "@localhost";
            Dictionary node{
                {"jid", Value(jid)},
                {"userid", Value("user" + std::to_string(i))},
                {"showname", Value("\xE5\xBC\xA0\xE4\xB8\x89 " + std::to_string(i))},
                {"mobi", Value("1380000" + std::to_string(i))},
                {"signature", Value("busy")},
                {"nodeTitle", Value("BaseNode Untitled")},
                {"subscription", Value("both")},
                {"parents", Value(Array{})},
                {"children", Value(Array{})},
                {"showGroups", Value(Array{Value("Sales"), Value("North")})},
                {"groupItems", Value(Array{Value("Enterprise Address List(Reserve)::Sales$1")})},
                {"groupTops", Value(Dictionary{{"Sales", Value("3")}})},
            };
            // Six integer entries join the twelve above; contact 5, for example, gets 2 in each of
            // them.
            for (const char* counter : {"presence", "isLeaf", "top_count", "sort_count", "totol_count", "online_count"})
                node.emplace(counter, Value(i % 3));
            // The finished node is moved, which spares a copy of its nested values. The jids
            // differ by `i`, so no contact displaces another.
            map.emplace(jid, Value(std::move(node)));
        }
        return Value(Dictionary{{"version", Value("42")}, {"rosterMap", Value(std::move(map))}});
    }();
    return value;
}

// Every pass writes the same roster, so the size kept from the last pass stands for them all.
void write(benchmark::State& state, PlistFormat format) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = platform::writePropertyList(roster(), format);
        bytes = out->size();
        benchmark::DoNotOptimize(out);
    }
    // A plain counter, not a rate: the size of one written document, for comparing the two
    // formats.
    state.counters["bytes"] = double(bytes);
}

// Encodes once before the loop, so only parsing is timed. The format goes to the writer alone; the
// reader gets nothing but the bytes.
void read(benchmark::State& state, PlistFormat format) {
    const std::string bytes = *platform::writePropertyList(roster(), format);
    for (auto _ : state) {
        auto value = platform::readPropertyList(bytes);
        benchmark::DoNotOptimize(value);
    }
    // The rate is relative to the encoded size, which depends on the format. To compare the
    // formats on the same roster, use the time per iteration.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_WriteBinary(benchmark::State& state) { write(state, PlistFormat::Binary); }
void BM_WriteXml(benchmark::State& state) { write(state, PlistFormat::Xml); }
void BM_ReadBinary(benchmark::State& state) { read(state, PlistFormat::Binary); }
void BM_ReadXml(benchmark::State& state) { read(state, PlistFormat::Xml); }

void BM_CopyRoster(benchmark::State& state) {
    for (auto _ : state) {
        // roster() returns a const reference, so this line makes the copy. The copy is destroyed
        // at the end of each pass, so its release is timed too.
        Value copy = roster();
        benchmark::DoNotOptimize(copy);
    }
}

BENCHMARK(BM_WriteBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRoster)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
