// Tag::toXml on message stanzas whose body is ordinary text: ASCII and
// Chinese (three-byte UTF-8), short chat lines and long pasted texts, and a
// body with a control character in every line (the slow path). The attribute
// values are ordinary ASCII.
#include "xmpp/xml/tag.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstdint>
#include <string>

namespace {

// About `bytes` bytes of one kind of text.
std::string bodyText(int kind, size_t bytes) {
    static const char* lines[] = {
        // ASCII, with the odd character that needs a named entity.
        "See you at 3 & bring the slides, ok? The build on main is green again.\n",
        // Chinese: "Good, see you tomorrow. The meeting moved to room 3." in UTF-8.
        "\xe5\xa5\xbd\xe7\x9a\x84\xef\xbc\x8c\xe6\x98\x8e\xe5\xa4\xa9\xe8\xa7\x81\xe3\x80\x82"
        "\xe4\xbc\x9a\xe8\xae\xae\xe6\x94\xb9\xe5\x88\xb0\xe4\xb8\x89\xe5\x8f\xb7\xe4\xbc\x9a"
        "\xe8\xae\xae\xe5\xae\xa4\xe3\x80\x82\n",
        // ASCII lines ending in CR LF, with a form feed (replaced) in each.
        "Page one of the report\x0c follows below, line by line.\r\n",
    };
    std::string text;
    while (text.size() < bytes) text += lines[kind];
    return text;
}

void serialise(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const size_t bytes = static_cast<size_t>(state.range(1));
    xmpp::Tag message("message");
    message.setAttribute("to", "u42@localhost/pc");
    message.setAttribute("from", "alice@localhost/desktop");
    message.setAttribute("type", "chat");
    message.setAttribute("id", "m1234");
    message.setAttribute("seq_id", "100042");
    new xmpp::Tag(&message, "body", bodyText(kind, bytes));
    new xmpp::Tag(&message, "thread", "a3b5c7d9-0000-4000-8000-0123456789ab");
    size_t written = 0;
    for (auto _ : state) {
        const std::string xml = message.toXml();
        written = xml.size();
        benchmark::DoNotOptimize(xml.data());
    }
    state.SetBytesProcessed(int64_t(written) * state.iterations());
}

}  // namespace

// kind 0: ASCII, 1: Chinese, 2: ASCII with CR LF and a form feed per line;
// body of about 64 bytes (a chat line) and 64 KiB (a pasted text).
BENCHMARK(serialise)->ArgNames({"kind", "bytes"})->ArgsProduct({{0, 1, 2}, {64, 65536}});

int main(int argc, char** argv) {
    // Fixed trimming and mmap thresholds (as in bench_parser): a 64 KiB
    // result otherwise gets fresh pages from the kernel on every run, and the
    // page faults drown what is measured.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
