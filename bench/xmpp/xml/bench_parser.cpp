// The stream parser building Tag trees, against expat in push mode building
// an equivalent tree, on a large roster result and on a stream of small
// stanzas, fed in chunks of 1, 16 and 256 KiB. Also Tag::toXml on the trees.
//
// Besides throughput, each run reports the heap allocations per element
// (operator new here, plus expat's own allocations through its memory suite).
#include "xmpp/xml/parser.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#if __has_include(<expat.h>)
#include <expat.h>
// Guards the expat half of the comparison. Without the header the program still builds, with only
// the ours and toXml runs.
#define KX_HAVE_EXPAT 1
#endif

namespace {
// A plain counter, enough while the benchmarks run on one thread. It is never reset; each run
// takes the difference between two readings.
size_t g_allocations = 0;
}  // namespace

// Counts every allocation of the program; the pair below stays matched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    ++g_allocations;
    // malloc(0) may return null, which would look like exhausted memory here, so a size of 0 asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form must be replaced as well, because the compiler may call either one for memory
// that came from malloc above.
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// The stream element stays open in both inputs, as on a live connection, and counts as one
// element.
const std::string kHeader =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='2837461902' from='localhost' version='1.0' xml:lang='en'>";

struct Input {
    std::string text;
    // Divisor of the allocs/elem counter. The generators keep it by hand, so a change to the
    // generated XML needs the same change in the count.
    size_t elements = 0;
};

// A roster result as the service sends it, inside an open stream.
Input rosterInput(int items) {
    static const char* names[] = {"Zhang Wei", "M\xc3\xbcller &amp; Co", "Li Na", "\xe7\x8e\x8b\xe8\x8a\xb3"};
    static const char* groups[] = {"R&amp;D/Platform", "\xe7\xa0\x94\xe5\x8f\x91\xe9\x83\xa8/Core", "Sales",
                                   "Dept/Sub"};
    static const char* subscriptions[] = {"both", "to", "from", "none"};
    Input in;
    in.text = kHeader;
    in.text +=
        "<iq type='result' id='alice3' to='alice@localhost/desktop'>"
        "<query xmlns='jabber:iq:roster' ver='8142'>";
    // The stream, iq and query elements. Each entry adds an item and a group, so 10000 entries
    // give 20003 elements.
    in.elements = 3;
    for (int i = 0; i < items; ++i) {
        // Item 18, for example, is named "Li Na 18" with subscription from, itemtop 1 (18 % 17),
        // group itemtop 4 (18 % 7) and group Sales. The newline after each item gives the parsers
        // character data between elements.
        in.text += "<item jid='u" + std::to_string(i) + "@localhost' name='" + names[i % 4] + " " + std::to_string(i) +
                   "' subscription='" + subscriptions[i % 4] + "' itemtop='" + std::to_string(i % 17) +
                   "'><group itemtop='" + std::to_string(i % 7) + "'>" + groups[i % 4] + "</group></item>\n";
        in.elements += 2;
    }
    in.text += "</query></iq>";
    return in;
}

// Chat messages and presence, as a busy session receives them.
Input stanzaInput(int stanzas) {
    Input in;
    std::string& t = in.text;
    t = kHeader;
    in.elements = 1;
    // Ten stanzas in a row hold five messages of 2 elements, one unavailable presence of 1 and
    // four presences of 5, which is 31 elements. 100000 stanzas plus the stream make 310001.
    for (int i = 0; i < stanzas; ++i) {
        std::string from = "u";
        from.append(std::to_string(i % 997)).append("@localhost/pc");
        if (i % 2 == 0) {
            t.append("<message from='").append(from).append("' to='alice@localhost/desktop' type='chat' id='m");
            t.append(std::to_string(i)).append("' seq_id='").append(std::to_string(100000 + i));
            t.append("'><body>");
            // Messages alternate between a body with an entity to decode and one of multi-byte
            // UTF-8.
            t.append(i % 4 == 0
                         ? "See you at 3 &amp; bring the slides, ok?"
                         : "\xe5\xa5\xbd\xe7\x9a\x84\xef\xbc\x8c\xe6\x98\x8e\xe5\xa4\xa9\xe8\xa7\x81 \xf0\x9f\x91\x8b");
            t.append("</body></message>");
            in.elements += 2;
        } else if (i % 10 == 1) {
            t.append("<presence from='").append(from).append("' to='alice@localhost/desktop' type='unavailable'/>");
            in.elements += 1;
        } else {
            t.append("<presence from='")
                .append(from)
                .append(
                    "' to='alice@localhost/desktop'><show>away</show>"
                    "<priority>5</priority><status>In a meeting</status>"
                    "<version>3.1.4</version></presence>");
            in.elements += 5;
        }
    }
    return in;
}

const Input& roster() {
    static const Input in = rosterInput(10000);
    return in;
}

const Input& stanzas() {
    static const Input in = stanzaInput(100000);
    return in;
}

// The number is the first benchmark argument; 0 is the roster and anything else the stanza stream.
const Input& inputOf(int which) { return which == 0 ? roster() : stanzas(); }

struct Sink : xmpp::TagHandler {
    size_t delivered = 0;
    void handleTag(xmpp::Tag* tag) override {
        benchmark::DoNotOptimize(tag);
        ++delivered;
    }
};

void ours(benchmark::State& state) {
    const Input& in = inputOf(static_cast<int>(state.range(0)));
    const size_t chunk = static_cast<size_t>(state.range(1)) * 1024;
    // Read after inputOf(), so building the input is not counted even if this is its first use.
    const size_t before = g_allocations;
    for (auto _ : state) {
        Sink sink;
        xmpp::Parser parser(&sink);
        // Chunks are cut by size alone, so a cut can fall inside a tag, an entity or a UTF-8
        // character, and the parser has to carry the partial state over. A text of 2500 bytes in 1
        // KiB chunks goes in as 1024, 1024 and 452.
        for (size_t at = 0; at < in.text.size(); at += chunk) {
            if (!parser.feed(in.text.data() + at, std::min(chunk, in.text.size() - at)))
                state.SkipWithError("parse error");
        }
        benchmark::DoNotOptimize(sink.delivered);
    }
    const double elements = double(in.elements) * double(state.iterations());
    state.SetBytesProcessed(int64_t(in.text.size()) * state.iterations());
    state.counters["allocs/elem"] = double(g_allocations - before) / elements;
}

#ifdef KX_HAVE_EXPAT

// The tree an expat user would build: nothing artificially slow.
struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<std::unique_ptr<Node>> children;
};

struct ExpatTree {
    // The path from the current top-level element down to the innermost open one. The pointers do
    // not own: top owns the first node, and each parent owns its children.
    std::vector<Node*> open;  // the stream element is not kept
    std::unique_ptr<Node> top;
    size_t depth = 0;
    size_t delivered = 0;

    static void start(void* user, const XML_Char* name, const XML_Char** atts) {
        auto* self = static_cast<ExpatTree*>(user);
        // depth is 0 only for the stream element, so its children become the tops of separate
        // trees.
        if (self->depth++ == 0) return;  // the stream header
        auto node = std::make_unique<Node>();
        node->name = name;
        // expat passes names and values in turn, ended by a null: two attributes give n = 4 and
        // room for 2 pairs.
        size_t n = 0;
        while (atts[n]) n += 2;
        node->attributes.reserve(n / 2);
        for (size_t i = 0; i < n; i += 2) node->attributes.emplace_back(atts[i], atts[i + 1]);
        // Taken before the move, after which node is empty. The pointed-to Node itself does not
        // move when the children vector grows.
        Node* raw = node.get();
        if (self->open.empty())
            self->top = std::move(node);
        else
            self->open.back()->children.push_back(std::move(node));
        self->open.push_back(raw);
    }

    static void end(void* user, const XML_Char*) {
        auto* self = static_cast<ExpatTree*>(user);
        --self->depth;
        // Nothing open means that the stream element itself has ended.
        if (self->open.empty()) return;
        self->open.pop_back();
        // The last open node was a child of the stream, so the tree is complete. It is freed here,
        // inside the timed loop, which also keeps memory from growing with the input.
        if (self->open.empty()) {
            benchmark::DoNotOptimize(self->top.get());
            ++self->delivered;
            self->top.reset();
        }
    }

    static void text(void* user, const XML_Char* s, int len) {
        auto* self = static_cast<ExpatTree*>(user);
        // Text is kept only up to the first child, so the newlines between roster items are
        // dropped. It is appended because expat may deliver one run of text in several calls, for
        // instance around an entity.
        if (!self->open.empty() && self->open.back()->children.empty())
            self->open.back()->text.append(s, static_cast<size_t>(len));
    }
};

void* countingMalloc(size_t size) {
    ++g_allocations;
    return std::malloc(size);
}
void* countingRealloc(void* p, size_t size) {
    // Counts each call as one allocation, whether or not the block moves.
    ++g_allocations;
    return std::realloc(p, size);
}
const XML_Memory_Handling_Suite kCounting = {countingMalloc, countingRealloc, std::free};

void expat(benchmark::State& state) {
    const Input& in = inputOf(static_cast<int>(state.range(0)));
    const size_t chunk = static_cast<size_t>(state.range(1)) * 1024;
    const size_t before = g_allocations;
    for (auto _ : state) {
        ExpatTree tree;
        // The null separator leaves namespace processing off, so names arrive with their prefixes
        // as written.
        XML_Parser parser = XML_ParserCreate_MM(nullptr, &kCounting, nullptr);
        XML_SetUserData(parser, &tree);
        XML_SetElementHandler(parser, &ExpatTree::start, &ExpatTree::end);
        XML_SetCharacterDataHandler(parser, &ExpatTree::text);
        for (size_t at = 0; at < in.text.size(); at += chunk) {
            const int len = static_cast<int>(std::min(chunk, in.text.size() - at));
            // The final flag stays 0 even for the last chunk: the stream element is never closed,
            // and expat would report an error at a declared end.
            if (XML_Parse(parser, in.text.data() + at, len, 0) != XML_STATUS_OK)
                state.SkipWithError("expat parse error");
        }
        XML_ParserFree(parser);
        benchmark::DoNotOptimize(tree.delivered);
    }
    const double elements = double(in.elements) * double(state.iterations());
    state.SetBytesProcessed(int64_t(in.text.size()) * state.iterations());
    state.counters["allocs/elem"] = double(g_allocations - before) / elements;
}

#endif

// Copies each tag it is given, without leaving out the stream header.
struct Keeper : xmpp::TagHandler {
    std::vector<std::unique_ptr<xmpp::Tag>> tags;
    void handleTag(xmpp::Tag* tag) override { tags.emplace_back(tag->deepCopy()); }
};

void toXml(benchmark::State& state) {
    const Input& in = inputOf(static_cast<int>(state.range(0)));
    Keeper keeper;
    {
        // The parser lives only in this block; the copies outlast it, so the loop below times
        // nothing but serialization.
        xmpp::Parser parser(&keeper);
        parser.feed(in.text);
    }
    size_t bytes = 0;
    for (auto _ : state) {
        // Reset in each pass, so it ends up as the size of one pass, which is then multiplied by
        // the iterations.
        bytes = 0;
        for (const auto& tag : keeper.tags) {
            const std::string xml = tag->toXml();
            bytes += xml.size();
            benchmark::DoNotOptimize(xml.data());
        }
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}

void chunkArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"input", "KiB"});
    for (int input : {0, 1}) {
        // The order matches state.range(0) for the input and state.range(1) for the chunk size;
        // two inputs and three sizes make six runs.
        for (int kib : {1, 16, 256}) b->Args({input, kib});
    }
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

// input 0: roster result of 10,000 items; input 1: 100,000 messages and presences.
BENCHMARK(ours)->Apply(chunkArgs);
#ifdef KX_HAVE_EXPAT
BENCHMARK(expat)->Apply(chunkArgs);
#endif
BENCHMARK(toXml)->ArgName("input")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Fix the allocator's trimming and mmap thresholds so that both parsers
    // meet the same heap, whatever ran before: glibc otherwise moves them
    // with the history of large frees, and a trimmed heap costs every freshly
    // built tree its page faults again.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Both limits are in bytes: 256 MiB for trimming and 32 MiB for mmap. They are set before the
    // inputs are built, so those allocations already follow them.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Builds both inputs up front, so each run starts with the two texts on the heap, whichever
    // benchmarks are selected.
    roster();
    stanzas();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
