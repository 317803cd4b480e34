// Serialising arbitrary text, as element text and as an attribute value, gives
// XML that every parser reads: valid UTF-8 of characters XML 1.0 allows, no
// raw CR anywhere, no raw TAB, LF or CR in an attribute value; our parser
// reads it without an error and gets back the text with exactly the U+FFFD
// substitutions of a reference made here another way (platform's strict
// decoder for whole characters, and for everything else the longest start of
// some well-formed sequence, the maximal subpart, which one U+FFFD replaces).
//
// Input: the text, taken as it is.
#include "platform/utf8.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

bool allowedInXml(char32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Every start of one, two and three bytes of a well-formed UTF-8 sequence,
// from the encodings of all Unicode scalar values.
struct Prefixes {
    std::bitset<256> one;
    std::bitset<65536> two;
    std::unique_ptr<std::bitset<(size_t(1) << 24)>> three = std::make_unique<std::bitset<(size_t(1) << 24)>>();
    Prefixes() {
        std::string e;
        for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            e.clear();
            platform::appendUtf8(e, cp);
            const auto b = [&](size_t i) { return size_t(static_cast<unsigned char>(e[i])); };
            one.set(b(0));
            if (e.size() > 1) two.set(b(0) << 8 | b(1));
            if (e.size() > 2) three->set(b(0) << 16 | b(1) << 8 | b(2));
        }
    }
    // The length of the longest start of s[i, ...) (at most 3 bytes) that
    // begins some well-formed sequence; at least 1.
    size_t maximalSubpart(std::string_view s, size_t i) const {
        const auto b = [&](size_t k) { return size_t(static_cast<unsigned char>(s[i + k])); };
        const size_t left = s.size() - i;
        if (left >= 3 && three->test(b(0) << 16 | b(1) << 8 | b(2))) return 3;
        if (left >= 2 && two.test(b(0) << 8 | b(1))) return 2;
        return 1;
    }
};

const Prefixes& prefixes() {
    static const Prefixes p;
    return p;
}

std::string reference(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const size_t n = platform::decodeUtf8(s, i, cp);
        if (n > 0 && allowedInXml(cp)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += n > 0 ? n : prefixes().maximalSubpart(s, i);
        }
    }
    return out;
}

// Valid UTF-8 of allowed characters only, and no raw CR.
void checkWellFormedCharacters(const std::string& xml) {
    char32_t cp = 0;
    for (size_t i = 0; i < xml.size();) {
        const size_t n = platform::decodeUtf8(xml, i, cp);
        if (n == 0 || !allowedInXml(cp) || cp == '\r') std::abort();
        i += n;
    }
}

struct Keep : xmpp::TagHandler {
    std::unique_ptr<xmpp::Tag> tag;
    int delivered = 0;
    int errors = 0;
    void handleTag(xmpp::Tag* t) override {
        ++delivered;
        tag.reset(t->deepCopy());
    }
    void handleTagError(xmpp::Tag*, const std::string&) override { ++errors; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string expected = reference(text);

    std::string attribute;
    xmpp::Tag::appendEscapedAttribute(attribute, text);
    const std::string escaped = xmpp::Tag::escapeEntities(text);
    checkWellFormedCharacters(attribute);
    checkWellFormedCharacters(escaped);
    // Nothing in the value that a parser normalises or that ends it.
    if (attribute.find_first_of("\t\n<'\"") != std::string::npos) std::abort();
    if (escaped.find('<') != std::string::npos) std::abort();

    xmpp::Tag element("m");
    element.attributeList().emplace_back("a", text);  // kept even when empty
    new xmpp::Tag(&element, "body", text);
    const std::string xml = element.toXml();
    if (xml != "<m a='" + attribute + "'><body>" + escaped + "</body></m>" &&
        xml != "<m a='" + attribute + "'><body/></m>")
        std::abort();

    Keep keep;
    xmpp::Parser parser(&keep);
    if (!parser.feed(xml) || keep.errors != 0 || keep.delivered != 1 || !keep.tag) std::abort();
    if (keep.tag->attributeValue("a") != expected) std::abort();
    const xmpp::Tag* body = keep.tag->childNamed("body");
    if (!body || body->text() != expected) std::abort();
    return 0;
}
