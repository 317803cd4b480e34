#include "xmpp/xml/utf8.h"

#include <cstring>

namespace xmpp {

namespace {

constexpr char kCleanReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Bytes that start a character needing a look: controls XML forbids and
// everything from 0x80 on.
struct CleanTable {
    bool look[256] = {};
    constexpr CleanTable() {
        for (int c = 0; c < 0x20; ++c) look[c] = c != '\t' && c != '\n' && c != '\r';
        for (int c = 0x80; c < 0x100; ++c) look[c] = true;
    }
};
constexpr CleanTable kClean;

// The bytes of the character at p when it is one XML allows, else 0 and in
// `bad` the bytes one U+FFFD replaces.
inline size_t allowedLength(const unsigned char* p, const unsigned char* end, size_t& bad) {
    if (!kClean.look[*p]) return 1;
    if (*p < 0x80) {
        bad = 1;
        return 0;
    }
    bool ok;
    const size_t length = utf8SequenceLength(p, end, ok);
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are well-formed but not XML.
    if (ok && !(length == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] >= 0xBE)) return length;
    bad = length;
    return 0;
}

}  // namespace

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

size_t firstUncleanXmlText(std::string_view text) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + text.size();
    const auto* p = begin;
    while (p < end) {
        // Plain printable ASCII, eight bytes at a time.
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            // A byte below 0x20 or from 0x80 on stops the fast run.
            if (((word - ones * 0x20) | word) & highs) break;
            p += 8;
        }
        if (p == end) break;
        size_t bad = 0;
        const size_t length = allowedLength(p, end, bad);
        if (length == 0) return static_cast<size_t>(p - begin);
        p += length;
    }
    return text.size();
}

bool cleanXmlText(std::string& text) {
    const size_t first = firstUncleanXmlText(text);
    if (first == text.size()) return false;
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    out.append(text, 0, first);
    const auto* const end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + first;
    const auto* run = p;
    while (p < end) {
        size_t bad = 0;
        const size_t length = allowedLength(p, end, bad);
        if (length != 0) {
            p += length;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        out.append(kCleanReplacement, 3);
        p += bad;
        run = p;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    text = std::move(out);
    return true;
}

}  // namespace xmpp
