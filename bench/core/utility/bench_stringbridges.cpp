// The string crossings that every parsed stanza passes through on its way
// into the model objects, and the id maker of every sent message.
#include <benchmark/benchmark.h>

#include <string>

#include "core/bridge/globalconfig.h"
#include "core/utility/stringbridges.h"

namespace {

// Appends whole units until at least `bytes` are reached, so a multi-byte character is not cut in
// half and the result may be longer than asked. The 13-byte name unit below gives 26 bytes for 16.
// `unit` must not be empty, or the loop would not end.
std::string repeat(const std::string& unit, std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    return s;
}

void BM_ToNSStringUtf8(benchmark::State& state) {
    // Mixed ASCII and CJK, like a name or a chat line.
    const std::string text = repeat("Zhang \xE5\xBC\xA0\xE4\xB8\x89 ", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(toNSString(text));
    // Counts the real text size, 26 bytes for Arg(16), because repeat() overshoots the argument.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ToNSStringUtf8)->Arg(16)->Arg(1024)->Arg(64 * 1024);

void BM_ToNSStringLatin1Fallback(benchmark::State& state) {
    // A lone \xE9 followed by a space is not valid UTF-8, though it is an e acute in Latin-1, so
    // this input cannot convert as plain UTF-8.
    const std::string text = repeat("caf\xE9 ", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(toNSString(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ToNSStringLatin1Fallback)->Arg(16)->Arg(1024);

void BM_ToStdString(benchmark::State& state) {
    // Built before the loop, so that only the conversion back is timed.
    const platform::Value value(repeat("abc\xC3\xA9", static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(toStdString(value));
}
BENCHMARK(BM_ToStdString)->Arg(16)->Arg(1024);

void BM_FormatString(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(formatString("server, %s:%d\n", "im.example", 5222));
}
BENCHMARK(BM_FormatString);

void BM_UserToJidAndBack(benchmark::State& state) {
    const std::string account = "first.last@corp.example";
    // The jid goes straight into jidToUser, so the figure covers both conversions.
    for (auto _ : state) benchmark::DoNotOptimize(GlobalConfig::jidToUser(GlobalConfig::userToJid(account)));
}
BENCHMARK(BM_UserToJidAndBack);

void BM_GenerateUuidString(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(generateUuidString());
}
BENCHMARK(BM_GenerateUuidString);

}  // namespace

BENCHMARK_MAIN();
