/*
 * Converts between raw bytes and Base64 text. Encoding turns three bytes into four characters and
 * pads the last group; decoding looks characters up in a reverse table built from the same
 * alphabet and collects them in groups of four. Decoding reports no errors: it returns whatever
 * bytes it has produced when the data ends.
 */
#include "xmpp/xml/base64.h"

#include <array>

namespace xmpp {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kInvalid = 255;

// Inverts the alphabet: each of its characters maps to its index ('A' to 0, '/' to 63), and the
// other byte values keep kInvalid.
std::array<unsigned char, 256> makeDecodeTable() {
    std::array<unsigned char, 256> table;
    table.fill(kInvalid);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    return table;
}

const std::array<unsigned char, 256> kDecodeTable = makeDecodeTable();

bool isSkippedSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string Base64::encode(const std::string& data) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const unsigned b0 = static_cast<unsigned char>(data[i]);
        const unsigned b1 = static_cast<unsigned char>(data[i + 1]);
        const unsigned b2 = static_cast<unsigned char>(data[i + 2]);
        // Splits 24 bits into four 6-bit indexes: "Man" (77, 97, 110) gives 19, 22, 5 and 46,
        // which is "TWFu".
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        out += kAlphabet[((b1 & 0x0f) << 2) | (b2 >> 6)];
        out += kAlphabet[b2 & 0x3f];
    }
    const std::size_t rest = data.size() - i;
    // The missing low bits are filled with zeros and '=' completes the group: "M" becomes "TQ=="
    // and "Ma" becomes "TWE=".
    if (rest == 1) {
        const unsigned b0 = static_cast<unsigned char>(data[i]);
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[(b0 & 0x03) << 4];
        out += "==";
    } else if (rest == 2) {
        const unsigned b0 = static_cast<unsigned char>(data[i]);
        const unsigned b1 = static_cast<unsigned char>(data[i + 1]);
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        out += kAlphabet[(b1 & 0x0f) << 2];
        out += '=';
    }
    return out;
}

std::string Base64::decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);

    char group[4];
    int filled = 0;
    // Emits the bytes of a complete or final partial group; false once a '='
    // ends the data.
    auto flush = [&out, &group](int count) {
        if (count < 2) return true;
        const unsigned a = kDecodeTable[static_cast<unsigned char>(group[0])];
        const unsigned b = kDecodeTable[static_cast<unsigned char>(group[1])];
        // Six bits of the first character and the top two of the second: for "TW", 19 << 2 | 22 >>
        // 4 = 77, which is 'M'.
        out += static_cast<char>((a << 2) | ((b >> 4) & 0x03));
        if (count < 3) return true;
        if (group[2] == '=') return false;
        const unsigned c = kDecodeTable[static_cast<unsigned char>(group[2])];
        out += static_cast<char>((b << 4) | ((c >> 2) & 0x0f));
        if (count < 4) return true;
        if (group[3] == '=') return false;
        const unsigned d = kDecodeTable[static_cast<unsigned char>(group[3])];
        out += static_cast<char>((c << 6) | d);
        return true;
    };

    for (char ch : text) {
        if (isSkippedSpace(ch)) continue;
        group[filled++] = ch;
        if (filled == 4) {
            // Padding ends the data, so any text after it is ignored.
            if (!flush(4)) return out;
            filled = 0;
        }
    }
    // Accepts text without padding: a remainder of two characters yields one byte and three yield
    // two, so "TWE" gives "Ma".
    flush(filled);
    return out;
}

}  // namespace xmpp
