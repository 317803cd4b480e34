// The stream parser on arbitrary bytes: whatever the chunking, it delivers the
// same trees, cuts the same elements at its bounds and reports the same error
// at the same place, never crashes, and every text and attribute value it
// delivers is clean text (well-formed UTF-8 of XML characters). A cut element
// holds no text and no more of its children than the parser keeps.
//
// Input: the low three bits of the first byte say how many of the following
// bytes (1 to 8) give the chunk sizes (each byte + 1, used in turn); its high
// five bits, n, give the parser small bounds (8n bytes, 1 + n % 4 levels)
// unless 0; the rest is the XML text.
#include "xmpp/xml/parser.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"
#include "xmpp/xml/tagparse.h"
#include "xmpp/xml/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void checkClean(const xmpp::Tag& tag) {
    auto clean = [](const std::string& text) { return xmpp::firstUncleanXmlText(text) == text.size(); };
    if (!clean(tag.text())) std::abort();
    for (const auto& attribute : tag.attributeList())
        if (!clean(attribute.second)) std::abort();
    for (const xmpp::Tag* child : tag.childList()) checkClean(*child);
}

// One line per event: "T <xml>" for a delivery, "E <offset> <root>" for an
// error at a place in the whole text, "M <root>" for a failed end tag (which
// carries no place).
struct Log : xmpp::TagHandler {
    std::vector<std::string> events;
    size_t base = 0;  // where the chunk being fed starts in the whole text

    void handleTag(xmpp::Tag* tag) override {
        if (!tag || tag->isCut()) std::abort();
        checkClean(*tag);
        events.push_back("T " + tag->toXml());
    }
    void handleOversizedTag(xmpp::Tag* tag, size_t bytes) override {
        if (!tag || !tag->isCut() || !tag->text().empty()) std::abort();
        checkClean(*tag);
        size_t kept = 0;
        for (const xmpp::Tag* child : tag->childList()) kept += childBytes(*child);
        if (kept > xmpp::Parser::kMaxKeptChildBytes) std::abort();
        events.push_back("C " + std::to_string(bytes) + " " + tag->toXml());
    }
    static size_t childBytes(const xmpp::Tag& tag) {
        size_t bytes = tag.elementName().size() + tag.text().size();
        for (const auto& [name, value] : tag.attributeList()) bytes += name.size() + value.size();
        for (const xmpp::Tag* child : tag.childList()) bytes += childBytes(*child);
        return bytes;
    }
    void handleTagError(xmpp::Tag* tag, const std::string& text) override {
        const std::string root = tag ? tag->toXml() : "null";
        const std::string head = "{ErrSign=";
        const size_t close = text.find("} {data}");
        if (text.compare(0, head.size(), head) != 0 || close == std::string::npos) std::abort();
        const size_t index = std::stoul(text.substr(head.size(), close - head.size()));
        if (close + 8 == text.size()) {
            events.push_back("M " + root);
        } else {
            events.push_back("E " + std::to_string(base + index) + " " + root);
        }
    }
};

// Feeds the text in pieces of the given sizes (cycled) and stops at the first
// failure, as the stream core does.
struct Bounds {
    size_t bytes = xmpp::Parser::kMaxElementBytes;
    size_t depth = xmpp::Parser::kMaxDepth;
};

std::vector<std::string> run(const std::string& text, const std::vector<size_t>& sizes, const Bounds& bounds) {
    Log log;
    xmpp::Parser parser(&log);
    parser.setBounds(bounds.bytes, bounds.depth);
    size_t at = 0;
    for (size_t i = 0; at < text.size(); ++i) {
        const size_t n = std::min(sizes[i % sizes.size()], text.size() - at);
        log.base = at;
        if (!parser.feed(text.data() + at, n)) break;
        at += n;
    }
    return log.events;
}

// The single-document reading: no handler, trees kept.
std::string keep(const std::string& text, const std::vector<size_t>& sizes, const Bounds& bounds) {
    xmpp::Parser parser(nullptr);
    parser.setDeleteAfterDelivery(false);
    parser.setBounds(bounds.bytes, bounds.depth);
    size_t at = 0;
    for (size_t i = 0; at < text.size(); ++i) {
        const size_t n = std::min(sizes[i % sizes.size()], text.size() - at);
        if (!parser.feed(text.data() + at, n)) return "failed";
        at += n;
    }
    return parser.rootTag() ? parser.rootTag()->toXml() : "none";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t count = (data[0] & 7) + 1;
    if (size < 1 + count) return 0;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < count; ++i) sizes.push_back(size_t(data[1 + i]) + 1);
    const std::string text(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);

    Bounds bounds;
    if (const size_t n = data[0] >> 3) {
        bounds.bytes = 8 * n;
        bounds.depth = 1 + n % 4;
    }

    const std::vector<size_t> whole = {text.size() + 1};
    const auto reference = run(text, whole, bounds);
    if (run(text, sizes, bounds) != reference) std::abort();
    if (text.size() <= 4096 && run(text, {1}, bounds) != reference) std::abort();

    if (keep(text, sizes, bounds) != keep(text, whole, bounds)) std::abort();

    xmpp::TagParse parse(text);
    if (parse.tag() && !parse.stanza()) std::abort();
    return 0;
}
