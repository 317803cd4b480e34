// Arbitrary received bodies through parseFontMarkup and then extractPictureIds,
// and arbitrary settings and texts through buildFontMarkup and back. Checks:
// no crash or read outside a text (the sanitizers), a plain text and values
// no longer than the body, letters only in the order B, I and U, T, a body
// without "<" coming out unchanged, every picture id 36 bytes of the
// 8-4-4-4-12 form that isUuidText accepts and found in order in the text, and
// a built markup that reads back to exactly what went in.
//
// Input: the whole input is one body. For the round trip, its first byte
// gives the letters (bits 0 to 3: B, I, U, T) and the next three the lengths
// (0 to 7) of face, size and colour, whose characters (letters and digits)
// come from the bytes after them; the rest is the text.
#include "core/utility/fontmarkup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool hasStandardUuidForm(const std::string& id) {
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !isHex(id[i])) return false;
    }
    return true;
}

// Whether the reader has a marker byte that the body does not hold, which
// makes it exact: some control character other than TAB, LF, CR is absent.
bool markerFree(const std::string& body) {
    bool present[0x20] = {};
    for (const char c : body) {
        if (static_cast<unsigned char>(c) < 0x20) present[static_cast<unsigned char>(c)] = true;
    }
    for (int c = 1; c < 0x20; ++c) {
        if (c != '\t' && c != '\n' && c != '\r' && !present[c]) return true;
    }
    return false;
}

void checkParse(const std::string& body) {
    std::string face, style, decoration, color, size, text;
    parseFontMarkup(body, face, style, decoration, color, size, text);
    check(text.size() <= body.size());
    check(face.size() <= body.size() && color.size() <= body.size() && size.size() <= body.size());
    check(style.empty() || style == "B" || style == "I" || style == "BI");
    check(decoration.empty() || decoration == "U" || decoration == "T" || decoration == "UT");
    if (body.find('<') == std::string::npos && markerFree(body)) {
        check(text == body);
        check(face.empty() && style.empty() && decoration.empty() && color.empty() && size.empty());
    }
    // The body as one of the outputs gives the same.
    std::string same = body, f2, s2, d2, c2, z2;
    parseFontMarkup(same, f2, s2, d2, c2, z2, same);
    check(same == text && f2 == face && s2 == style && d2 == decoration && c2 == color && z2 == size);

    std::vector<std::string> ids;
    extractPictureIds(text, ids);
    size_t from = 0;
    for (const std::string& id : ids) {
        check(id.size() == 36 && isUuidText(id) && hasStandardUuidForm(id));
        const size_t at = text.find(id, from);
        check(at != std::string::npos);
        from = at + 36;
    }
}

void checkRoundTrip(const uint8_t* data, size_t size) {
    if (size < 4) return;
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789#";
    const uint8_t letters = data[0];
    size_t at = 4;
    const auto setting = [&](uint8_t lengthByte) {
        std::string value;
        for (size_t n = lengthByte % 8; n > 0 && at < size; --n)
            value += kAlphabet[data[at++] % (sizeof kAlphabet - 1)];
        return value;
    };
    const std::string face = setting(data[1]), sizeText = setting(data[2]), color = setting(data[3]);
    const std::string text(reinterpret_cast<const char*>(data) + at, size - at);
    if (!markerFree(text)) return;
    std::string style, decoration;
    if (letters & 1) style += 'B';
    if (letters & 2) style += 'I';
    if (letters & 4) decoration += 'U';
    if (letters & 8) decoration += 'T';

    std::string built = text;
    buildFontMarkup(face, style, decoration, color, sizeText, built);
    std::string f, s, d, c, z, t;
    parseFontMarkup(built, f, s, d, c, z, t);
    check(f == face && s == style && d == decoration && c == color && z == sizeText && t == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkParse(std::string(reinterpret_cast<const char*>(data), size));
    checkRoundTrip(data, size);
    return 0;
}
