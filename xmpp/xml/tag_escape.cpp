// Tag: the escaping of element text and attribute values for serialisation.
//
// What is written is what every XML 1.0 parser reads back as it was: the five
// characters "&", "<", ">", "'" and '"' as named entities; CR as "&#13;" (a
// parser reads a raw CR, or CR LF, as LF); in attribute values also TAB and LF
// as "&#9;" and "&#10;" (a parser reads them as spaces); and U+FFFD for every
// character XML 1.0 does not allow (controls other than TAB, LF and CR,
// U+FFFE, U+FFFF) and for every maximal ill-formed UTF-8 subsequence, as the
// usual UTF-8 decoders count them (Unicode, "U+FFFD Substitution of Maximal
// Subparts"), so that no text makes the stream not-well-formed. Every other
// byte is copied as it is.
#include "xmpp/xml/tag.h"
#include "xmpp/xml/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xmpp {

namespace {

// What serialisation does with the byte that starts a character.
enum SerialiseAction : uint8_t {
    kWriteAsIs = 0,        // printable ASCII (and TAB and LF in element text)
    kWriteReference,       // & < > ' " (and TAB and LF in attribute values)
    kWriteCarriageReturn,  // CR
    kWriteReplacement,     // a control character XML does not allow
    kCheckUtf8,            // 0x80 and above: a UTF-8 sequence to check
};

// One table for element text, one for attribute values.
struct SerialiseActions {
    uint8_t action[256] = {};
    constexpr explicit SerialiseActions(bool attribute) {
        for (int c = 0; c < 0x20; ++c) action[c] = kWriteReplacement;
        action[static_cast<unsigned char>('\t')] = attribute ? kWriteReference : kWriteAsIs;
        action[static_cast<unsigned char>('\n')] = attribute ? kWriteReference : kWriteAsIs;
        action[static_cast<unsigned char>('\r')] = kWriteCarriageReturn;
        for (char c : {'&', '<', '>', '\'', '"'}) action[static_cast<unsigned char>(c)] = kWriteReference;
        for (int c = 0x80; c < 0x100; ++c) action[c] = kCheckUtf8;
    }
};
constexpr SerialiseActions kTextActions(false);
constexpr SerialiseActions kAttributeActions(true);

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD

// Writes what the character at p becomes when it is not plain ASCII: after
// flushing the pending run [run, p), a reference or U+FFFD, and the run starts
// again behind it; a well-formed character that XML allows joins the run.
// Returns the position after the character (or ill-formed subsequence).
template <bool attribute>
inline const unsigned char* escapeOne(std::string& out, const unsigned char*& run, const unsigned char* p,
                                      const unsigned char* end) {
    const SerialiseActions& table = attribute ? kAttributeActions : kTextActions;
    const auto flush = [&] { out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run)); };
    switch (table.action[*p]) {
    case kWriteAsIs: return p + 1;
    case kCheckUtf8: {
        bool ok;
        const size_t length = utf8SequenceLength(p, end, ok);
        // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are well-formed but not XML.
        if (ok && !(length == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] >= 0xBE)) return p + length;
        flush();
        out.append(kReplacementCharacter, 3);
        run = p + length;
        return run;
    }
    case kWriteReference:
        flush();
        switch (*p) {
        case '&': out.append("&amp;", 5); break;
        case '<': out.append("&lt;", 4); break;
        case '>': out.append("&gt;", 4); break;
        case '\'': out.append("&apos;", 6); break;
        case '"': out.append("&quot;", 6); break;
        case '\t': out.append("&#9;", 4); break;
        default: out.append("&#10;", 5); break;
        }
        break;
    case kWriteCarriageReturn:
        flush();
        out.append("&#13;", 5);
        break;
    default:
        flush();
        out.append(kReplacementCharacter, 3);
        break;
    }
    run = p + 1;
    return run;
}

#if defined(__SSE2__)

// The classes of 64 bytes, one bit per byte (bit i for byte i). Plain text is
// printable ASCII other than the five escaped characters (and TAB and LF in
// element text), two-byte characters, and three-byte characters whose lead is
// E1 to EC, EE or EF except EF BF: most of the BMP, Chinese with its
// full-width punctuation included. Everything else (E0 and ED sequences,
// U+FFC0 to U+FFFF, four-byte sequences, controls, ill-formed bytes) is left
// to escapeOne.
struct ByteClasses {
    uint64_t plain = 0;  // plain ASCII
    uint64_t cont = 0;   // 80..BF
    uint64_t lead2 = 0;  // C2..DF
    uint64_t lead3 = 0;  // E1..EC, EE, EF
    uint64_t ef = 0;     // EF
    uint64_t bf = 0;     // BF
};

// Classifies q[0, 64); the classes past plain ASCII only when some byte is not.
template <bool attribute>
inline ByteClasses classify64(const unsigned char* q) {
    const auto byte = [](int value) { return _mm_set1_epi8(static_cast<char>(value)); };
    const auto bits = [](__m128i m, int k) {
        return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
    };
    const auto load = [q](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k)); };
    // Compared as signed bytes: ASCII is 0..127, 80..BF are -128..-65,
    // C2..DF -62..-33, E1..EC -31..-20, EE -18, EF -17.
    const __m128i space = byte(0x20), amp = byte('&'), lt = byte('<'), gt = byte('>'), apos = byte('\''),
                  quot = byte('"'), tab = byte('\t'), lf = byte('\n'), minusOne = byte(-1);
    ByteClasses c;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = load(k);
        __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt));
        special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, apos)));
        special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(v, quot), _mm_cmplt_epi8(v, space)));
        __m128i plain = _mm_andnot_si128(special, _mm_cmpgt_epi8(v, minusOne));
        if (!attribute) plain = _mm_or_si128(plain, _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)));
        c.plain |= bits(plain, k);
    }
    if (c.plain == ~uint64_t(0)) return c;
    const __m128i belowC0 = byte(0xC0), aboveC1 = byte(0xC1), belowE0 = byte(0xE0), belowED = byte(0xED),
                  leadEE = byte(0xEE), leadEF = byte(0xEF), byteBF = byte(0xBF);
    for (int k = 0; k < 4; ++k) {
        const __m128i v = load(k);
        const __m128i ef = _mm_cmpeq_epi8(v, leadEF);
        const __m128i e1ToEc = _mm_and_si128(_mm_cmpgt_epi8(v, belowE0), _mm_cmplt_epi8(v, belowED));
        c.cont |= bits(_mm_cmplt_epi8(v, belowC0), k);
        c.lead2 |= bits(_mm_and_si128(_mm_cmpgt_epi8(v, aboveC1), _mm_cmplt_epi8(v, belowE0)), k);
        c.lead3 |= bits(_mm_or_si128(_mm_or_si128(e1ToEc, _mm_cmpeq_epi8(v, leadEE)), ef), k);
        c.ef |= bits(ef, k);
        c.bf |= bits(_mm_cmpeq_epi8(v, byteBF), k);
    }
    return c;
}

// The end of the run of plain text that starts at byte `from` (a character
// start, below 64) of the classified block: the first byte that is of no plain
// class, or a continuation byte where none is expected or missing where one is
// (counting only characters that start at `from` or later), or the start of a
// character before it that reaches it. blocked is set when there is such a
// byte; else the run ends at 64 or at a character that reaches past the block.
inline unsigned plainRunEnd(const ByteClasses& c, unsigned from, bool& blocked) {
    const uint64_t from_ = ~uint64_t(0) << from;
    const uint64_t lead2 = c.lead2 & from_;
    const uint64_t lead3 = c.lead3 & from_;
    // Where continuation bytes must be (those past the block are dropped).
    const uint64_t expected = (lead2 << 1) | (lead3 << 1) | (lead3 << 2);
    // A BF after EF: U+FFC0 to U+FFFF, the two non-characters among them.
    const uint64_t bad =
        (~(c.plain | c.cont | c.lead2 | c.lead3) | (c.cont ^ expected) | ((c.ef & from_) << 1 & c.bf)) & from_;
    blocked = bad != 0;
    const unsigned stop = blocked ? static_cast<unsigned>(__builtin_ctzll(bad)) : 64;
    if (stop == from) return stop;
    const uint64_t before = stop == 64 ? ~uint64_t(0) : (uint64_t(1) << stop) - 1;
    // A character before stop that reaches it: a two-byte one at stop - 1,
    // a three-byte one at stop - 2 or stop - 1.
    const uint64_t reach = (lead2 & before & ~(before >> 1)) | (lead3 & before & ~(before >> 2));
    return reach ? 63u - static_cast<unsigned>(__builtin_clzll(reach)) : stop;
}

#endif

// Writes text for element content (attribute false) or for an attribute value
// in single or double quotes. Runs of plain text are appended in one piece.
template <bool attribute>
void appendEscapedIn(std::string& out, const std::string& text) {
    const SerialiseActions& table = attribute ? kAttributeActions : kTextActions;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    const auto* run = p;
#if defined(__SSE2__)
    // 64 bytes at a time, classified once: the characters that need a closer
    // look are handed to escapeOne one by one in between the runs. A
    // character that runs past the block is read with the next block.
    while (end - p >= 64) {
        const ByteClasses c = classify64<attribute>(p);
        if (c.plain == ~uint64_t(0)) {
            p += 64;
            continue;
        }
        const unsigned char* const block = p;
        unsigned at = 0;
        for (;;) {
            bool blocked;
            at = plainRunEnd(c, at, blocked);
            if (!blocked) break;
            const unsigned char* next = escapeOne<attribute>(out, run, block + at, end);
            at = static_cast<unsigned>(next - block);
            if (at >= 64) break;
        }
        p = block + at;
    }
#endif
    // Short texts and the last bytes: one byte at a time, and a common
    // three-byte character at once.
    while (p < end) {
        if (table.action[*p] == kWriteAsIs) {
            ++p;
        } else if (end - p >= 3 && ((p[0] >= 0xE1 && p[0] <= 0xEC) || p[0] == 0xEE) && (p[1] & 0xC0) == 0x80 &&
                   (p[2] & 0xC0) == 0x80) {
            p += 3;
        } else {
            p = escapeOne<attribute>(out, run, p, end);
        }
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
}

}  // namespace

void Tag::appendEscaped(std::string& out, const std::string& text) { appendEscapedIn<false>(out, text); }

void Tag::appendEscapedAttribute(std::string& out, const std::string& value) { appendEscapedIn<true>(out, value); }

std::string Tag::escapeEntities(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

}  // namespace xmpp
