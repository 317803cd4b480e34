/*
 * Finds directional formatting characters and swaps each for a readable mark. The UTF-8 forms
 * decode byte sequences, the QString forms test UTF-16 units, and both share one test and one mark
 * format. Each replacing function first asks kxHasBidiControl, so ordinary text returns before a
 * second string is built.
 */
#include "app/common/kxbiditext.h"

#include <cstdio>

namespace {

bool kxIsBidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The code point of the UTF-8 sequence of a control at `at`, and its length;
// 0 when none starts there. Each of them is two (U+061C) or three bytes.
char32_t kxBidiControlAt(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (byte(at) == 0xD8 && at + 1 < text.size() && byte(at + 1) == 0x9C) {
        length = 2;
        return 0x061C;
    }
    if (byte(at) != 0xE2 || at + 2 >= text.size()) return 0;
    // The low six bits of the two following bytes fill in the code point: E2 80 AE gives 0x2000 |
    // 0 | 0x2E, which is U+202E. The next line rejects bytes that are not continuation bytes.
    const char32_t c = 0x2000 | (char32_t(byte(at + 1) & 0x3F) << 6) | char32_t(byte(at + 2) & 0x3F);
    if ((byte(at + 1) & 0xC0) != 0x80 || (byte(at + 2) & 0xC0) != 0x80 || !kxIsBidiControl(c)) return 0;
    length = 3;
    return c;
}

std::string kxBidiMark(char32_t c) {
    char mark[16];
    std::snprintf(mark, sizeof mark, "[U+%04X]", unsigned(c));
    return mark;
}

}  // namespace

bool kxHasBidiControl(std::string_view text) {
    // D8 and E2 also start ordinary characters, such as the euro sign (E2 82 AC), so a hit is only
    // a candidate and the search resumes one byte later.
    for (std::size_t at = text.find_first_of("\xD8\xE2"); at != std::string_view::npos;
         at = text.find_first_of("\xD8\xE2", at + 1)) {
        std::size_t length = 0;
        if (kxBidiControlAt(text, at, length)) return true;
    }
    return false;
}

std::string kxVisibleBidi(std::string text) {
    if (!kxHasBidiControl(text)) return text;
    std::string shown;
    shown.reserve(text.size() + 16);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        const char32_t c = kxBidiControlAt(text, at, length);
        if (c) {
            shown += kxBidiMark(c);
            at += length;
        } else {
            // Copying single bytes keeps other multi-byte characters whole, since D8 and E2 are
            // never continuation bytes in UTF-8.
            shown += text[at++];
        }
    }
    return shown;
}

bool kxHasBidiControl(const QString& text) {
    // One unit at a time is enough: every control lies below U+10000, and surrogate halves match
    // none of the ranges.
    for (const QChar c : text)
        if (kxIsBidiControl(c.unicode())) return true;
    return false;
}

QString kxVisibleBidi(const QString& text) {
    if (!kxHasBidiControl(text)) return text;
    QString shown;
    shown.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (kxIsBidiControl(c.unicode()))
            shown += QString::fromStdString(kxBidiMark(c.unicode()));
        else
            shown += c;
    }
    return shown;
}
