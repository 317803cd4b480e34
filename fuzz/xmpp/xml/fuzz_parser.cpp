// The stream parser on arbitrary bytes: whatever the chunking, it delivers the
// same trees and reports the same error at the same place, never crashes, and
// every text and attribute value it delivers is clean text (well-formed UTF-8
// of XML characters).
//
// Input: the low three bits of the first byte say how many of the following
// bytes (1 to 8) give the chunk sizes (each byte + 1, used in turn); the rest
// is the XML text.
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
        if (!tag) std::abort();
        checkClean(*tag);
        events.push_back("T " + tag->toXml());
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
std::vector<std::string> run(const std::string& text, const std::vector<size_t>& sizes) {
    Log log;
    xmpp::Parser parser(&log);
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
std::string keep(const std::string& text, const std::vector<size_t>& sizes) {
    xmpp::Parser parser(nullptr);
    parser.setDeleteAfterDelivery(false);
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

    const std::vector<size_t> whole = {text.size() + 1};
    const auto reference = run(text, whole);
    if (run(text, sizes) != reference) std::abort();
    if (text.size() <= 4096 && run(text, {1}) != reference) std::abort();

    if (keep(text, sizes) != keep(text, whole)) std::abort();

    xmpp::TagParse parse(text);
    if (parse.tag() && !parse.stanza()) std::abort();
    return 0;
}
