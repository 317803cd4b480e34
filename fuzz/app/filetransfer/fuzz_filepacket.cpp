// The file packet parser over arbitrary bytes cut into arbitrary chunks.
// The first two bytes choose the chunk sizes, the next one how far the
// announced packet size differs from the bytes that follow. A parser that
// goes on from the end of the first whole entry (a download's retry) sees
// the rest as the first one did.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/filetransfer/kxfilepacket.h"

namespace {

struct FuzzPacketSink : KXFilePacketSink {
    const KXFilePacketParser* parser = nullptr;
    std::uint64_t expected = 0;
    std::uint64_t content = 0;
    bool open = false;
    // The entries in order, each with the parser's position after it.
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    void note(const std::string& what) {
        const std::uint64_t position = parser->position();
        if (position > expected || (!entries.empty() && position < entries.back().second)) std::abort();
        entries.emplace_back(what, position);
    }
    static void checkName(const std::string& name) {
        // What reaches the sink stays under the folder.
        if (name.empty() || name.front() == '/') std::abort();
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = name.find('/', start);
            const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (part.empty() || part == "." || part == "..") std::abort();
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    bool packetFolder(const std::string& name) override {
        checkName(name);
        note("folder " + name);
        return true;
    }
    bool packetEmptyFile(const std::string& name) override {
        checkName(name);
        note("empty " + name);
        return true;
    }
    bool packetFileBegin(const std::string& name, std::uint64_t) override {
        checkName(name);
        if (open) std::abort();
        open = true;
        note("file " + name);
        return true;
    }
    bool packetFileData(const char*, std::size_t length) override {
        if (!open) std::abort();
        content += length;
        return true;
    }
    bool packetFileEnd() override {
        if (!open) std::abort();
        open = false;
        note("end");
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const unsigned chunkSeed = data[0] | (data[1] << 8);
    const int slack = static_cast<int>(data[2] % 5) - 2;
    const char* bytes = reinterpret_cast<const char*>(data + 3);
    const std::size_t length = size - 3;
    const std::uint64_t expected = slack < 0 && length < static_cast<std::size_t>(-slack) ? 0 : length + slack;
    FuzzPacketSink sink;
    KXFilePacketParser parser(sink, expected);
    sink.parser = &parser;
    sink.expected = expected;
    std::size_t at = 0;
    unsigned state = chunkSeed | 1;
    while (at < length) {
        state = state * 1103515245u + 12345u;
        const std::size_t chunk = 1 + (state >> 16) % 97;
        const std::size_t n = chunk < length - at ? chunk : length - at;
        if (!parser.feed(bytes + at, n)) break;
        if (parser.pendingLength() > KXFilePacket::kHeaderLength + KXFilePacket::kMaxNameLength) std::abort();
        at += n;
    }
    if (sink.content > expected) std::abort();
    if (parser.isComplete() && sink.open) std::abort();
    if (parser.failed()) return 0;

    std::size_t first = 0;
    while (first < sink.entries.size() && sink.entries[first].first.rfind("file ", 0) == 0) ++first;
    if (first == sink.entries.size()) return 0;
    const std::uint64_t from = sink.entries[first].second;
    FuzzPacketSink again;
    KXFilePacketParser resumed(again, expected, from, 0);
    again.parser = &resumed;
    again.expected = expected;
    if (!resumed.feed(bytes + from, at - from)) std::abort();
    if (again.entries.size() != sink.entries.size() - first - 1 || resumed.isComplete() != parser.isComplete())
        std::abort();
    for (std::size_t i = 0; i < again.entries.size(); ++i)
        if (again.entries[i] != sink.entries[first + 1 + i]) std::abort();
    return 0;
}
