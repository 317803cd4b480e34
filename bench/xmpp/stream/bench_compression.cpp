// Stream compression against plain zlib at the same level, one sync flush per
// stanza, on a generated stream of chat stanzas: compression (as the sending
// side does it) and decompression of the per-stanza blocks (as the reading
// side gets them). Throughput counts the plain bytes.
#include "xmpp/stream/compressiondatahandler.h"
#include "xmpp/stream/compressionzlib.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kStanzas = 4000;

const std::vector<std::string>& chatStanzas() {
    static const std::vector<std::string> stanzas = [] {
        static const char* const words[] = {"hello", "meeting", "tomorrow", "at",     "ten", "please",
                                            "send",  "the",     "report",   "thanks", "ok",  "see",
                                            "you",   "soon",    "lunch",    "?",      "!"};
        // The fixed seed and the plain modulo, with no library distribution, give the same stanzas
        // on each run, so results can be compared.
        std::mt19937 rng(42);
        std::vector<std::string> out;
        out.reserve(kStanzas);
        for (int i = 0; i < kStanzas; ++i) {
            std::string body;
            // Between 2 and 21 words per message.
            const int n = 2 + static_cast<int>(rng() % 20);
            for (int w = 0; w < n; ++w) {
                if (w) body += ' ';
                body += words[rng() % (sizeof words / sizeof *words)];
            }
            const int peer = static_cast<int>(rng() % 50);
            // The sequence number grows by 7 per stanza, so stanza 3 carries 1000021: similar to
            // its neighbours, but not an exact repeat.
            out.push_back("<message to='user" + std::to_string(peer) + "@localhost/desktop' type='chat' id='alice" +
                          std::to_string(i) + "' seq_id='" + std::to_string(1000000 + i * 7) + "'><body>" + body +
                          "</body><active xmlns='http://jabber.org/protocol/chatstates'/></message>");
        }
        return out;
    }();
    return stanzas;
}

std::size_t plainBytes() {
    std::size_t total = 0;
    for (const auto& s : chatStanzas()) total += s.size();
    return total;
}

// Receives the output of both directions. It normally just counts bytes, so that storing data does
// not weigh on the measurement; with keep set it also stores the compressed blocks.
class Sink : public xmpp::CompressionDataHandler {
public:
    void handleCompressedData(const std::string& data) override {
        bytes += data.size();
        if (keep) blocks.push_back(data);
    }
    void handleDecompressedData(const std::string& data) override { bytes += data.size(); }
    std::size_t bytes = 0;
    bool keep = false;
    std::vector<std::string> blocks;
};

// One compressor produces all blocks, so a later block may refer back to data in earlier ones.
// They must be decompressed in this order, from the first, by a single decompressor.
const std::vector<std::string>& compressedBlocks() {
    static const std::vector<std::string> blocks = [] {
        Sink sink;
        sink.keep = true;
        xmpp::CompressionZlib z(&sink);
        for (const auto& s : chatStanzas()) z.compress(s);
        return sink.blocks;
    }();
    return blocks;
}

void BM_CompressOurs(benchmark::State& state) {
    const auto& stanzas = chatStanzas();
    for (auto _ : state) {
        Sink sink;
        // A new compressor for each pass: a reused one would still have the previous pass in its
        // window. The sink is declared first and therefore outlives it.
        xmpp::CompressionZlib z(&sink);
        for (const auto& s : stanzas) z.compress(s);
        benchmark::DoNotOptimize(sink.bytes);
    }
    // Counts input bytes, not the compressed size in the sink, so all four benchmarks report on
    // the same scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plainBytes()));
}

void BM_CompressPlainZlib(benchmark::State& state) {
    const auto& stanzas = chatStanzas();
    std::vector<unsigned char> out(64 * 1024);
    for (auto _ : state) {
        z_stream z{};
        // The level comes from the class under comparison, so changing it there changes both
        // sides.
        deflateInit(&z, xmpp::CompressionZlib::kLevel);
        std::size_t bytes = 0;
        for (const auto& s : stanzas) {
            // next_in may be declared without const, hence the cast; deflate only reads its input.
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
            z.avail_in = static_cast<uInt>(s.size());
            // A full output buffer may mean that more is pending, so deflate is called again with
            // an empty one. Space left over means the flush for this stanza is complete.
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, Z_SYNC_FLUSH);
                bytes += out.size() - z.avail_out;
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plainBytes()));
}

void BM_DecompressOurs(benchmark::State& state) {
    const auto& blocks = compressedBlocks();
    for (auto _ : state) {
        Sink sink;
        xmpp::CompressionZlib z(&sink);
        // The same instance takes the blocks in order, as a reader on a live stream would.
        for (const auto& b : blocks) z.decompress(b);
        benchmark::DoNotOptimize(sink.bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plainBytes()));
}

void BM_DecompressPlainZlib(benchmark::State& state) {
    // Uses the blocks made by CompressionZlib, so both decompression benchmarks read identical
    // input.
    const auto& blocks = compressedBlocks();
    std::vector<unsigned char> out(64 * 1024);
    for (auto _ : state) {
        // Zeroing the struct leaves the allocator hooks null, which makes zlib use its default
        // ones, and sets the empty input that inflateInit expects.
        z_stream z{};
        inflateInit(&z);
        std::size_t bytes = 0;
        for (const auto& b : blocks) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data()));
            z.avail_in = static_cast<uInt>(b.size());
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                inflate(&z, Z_SYNC_FLUSH);
                // Whatever is no longer available in the buffer was written by this call.
                bytes += out.size() - z.avail_out;
            } while (z.avail_out == 0);
        }
        inflateEnd(&z);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plainBytes()));
}

}  // namespace

BENCHMARK(BM_CompressOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressPlainZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressPlainZlib)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
