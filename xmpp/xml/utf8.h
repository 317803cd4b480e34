#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xmpp {

// Appends the UTF-8 encoding of a code point (at most U+10FFFF; callers
// reject surrogates and larger values).
void appendUtf8(std::string& out, uint32_t codePoint);

// The UTF-8 sequence that starts at p (*p >= 0x80) by Table 3-7 of the
// Unicode standard: its length when it is well-formed (ok set), else the
// length of its maximal subpart, the bytes one U+FFFD stands for (ok clear).
// Bad lead bytes (continuation bytes, C0, C1, F5 to FF) are one byte each;
// overlong forms, surrogates and values beyond U+10FFFF fail at their second
// byte; a sequence cut short is one U+FFFD for all its bytes.
inline size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end, bool& ok) {
    ok = false;
    const unsigned char lead = p[0];
    size_t length;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 1;
    }
    const size_t available = static_cast<size_t>(end - p);
    if (available < 2 || p[1] < low || p[1] > high) return 1;
    for (size_t i = 2; i < length; ++i) {
        if (i >= available || (p[i] & 0xC0) != 0x80) return i;
    }
    ok = true;
    return length;
}

// The position of the first byte of `text` that does not start well-formed
// UTF-8 of a character XML 1.0 allows (TAB, LF, CR, U+0020 to U+D7FF, U+E000
// to U+FFFD, U+10000 to U+10FFFF), or text.size() when there is none.
size_t firstUncleanXmlText(std::string_view text);

// Replaces, in one pass, every character XML 1.0 does not allow (NUL and the
// other controls but TAB, LF and CR, U+FFFE, U+FFFF) and every maximal
// ill-formed UTF-8 subsequence by U+FFFD. Text that needs nothing is left as
// it is, byte for byte; true when something was replaced.
bool cleanXmlText(std::string& text);

}  // namespace xmpp
