#include "platform/base64.h"

#include <array>
#include <utility>

namespace platform {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned kOutsideAlphabet = 255;

constexpr std::array<unsigned char, 256> kBase64Values = [] {
    std::array<unsigned char, 256> values{};
    values.fill(kOutsideAlphabet);
    for (unsigned i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<unsigned char>(i);
    return values;
}();

// What a "=" means to a reading.
enum class Base64Padding {
    LastTwo,       // allowed as the last one or two characters only
    EndsData,      // only "=" may follow it
    Skipped,       // ignored
    StopsReading,  // in a group's third or fourth place: the data ends there
};

struct Base64Rules {
    bool skipsLineSpace;  // space, tab, CR, LF
    bool skipsPageSpace;  // VT, FF
    Base64Padding padding;
    bool refusesOutsiders;  // else a character outside the alphabet counts as 255
    bool refusesLoneLast;   // else a lone final character is dropped
};

Base64Rules base64Rules(Base64Reading reading) {
    switch (reading) {
    case Base64Reading::Strict: return {false, false, Base64Padding::LastTwo, true, true};
    case Base64Reading::Wrapped: return {true, false, Base64Padding::EndsData, true, true};
    case Base64Reading::Lenient: return {true, true, Base64Padding::Skipped, true, true};
    case Base64Reading::Tolerant: break;
    }
    return {true, false, Base64Padding::StopsReading, false, false};
}

bool isSkippedBase64Space(unsigned char c, const Base64Rules& rules) {
    if (rules.skipsLineSpace && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) return true;
    return rules.skipsPageSpace && (c == '\v' || c == '\f');
}

}  // namespace

void base64Append(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* to = out.data() + start;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned group = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        *to++ = kBase64Alphabet[group >> 18];
        *to++ = kBase64Alphabet[(group >> 12) & 63];
        *to++ = kBase64Alphabet[(group >> 6) & 63];
        *to++ = kBase64Alphabet[group & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const unsigned group = (unsigned(in[i]) << 16) | (two ? unsigned(in[i + 1]) << 8 : 0u);
        *to++ = kBase64Alphabet[group >> 18];
        *to++ = kBase64Alphabet[(group >> 12) & 63];
        *to++ = two ? kBase64Alphabet[(group >> 6) & 63] : '=';
        *to++ = '=';
    }
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    base64Append(out, bytes);
    return out;
}

std::optional<std::string> base64Decode(std::string_view text, Base64Reading reading) {
    const Base64Rules rules = base64Rules(reading);
    if (rules.padding == Base64Padding::LastTwo && text.size() % 4 != 0) return std::nullopt;
    // Written in place into room for every character: a stored body may be
    // megabytes long.
    std::string out(text.size() / 4 * 3 + 2, '\0');
    char* next = out.data();
    unsigned group[4];
    int filled = 0;
    bool padded = false;
    // The bytes of the group's first `count` characters. The masks keep a
    // value of 255 (Tolerant) from reaching into the neighbouring bits.
    const auto emit = [&next, &group](int count) {
        if (count < 2) return;
        *next++ = static_cast<char>((group[0] << 2) | ((group[1] >> 4) & 0x03));
        if (count < 3) return;
        *next++ = static_cast<char>((group[1] << 4) | ((group[2] >> 2) & 0x0f));
        if (count < 4) return;
        *next++ = static_cast<char>((group[2] << 6) | group[3]);
    };
    const auto finish = [&out, &next] {
        out.resize(static_cast<std::size_t>(next - out.data()));
        return std::move(out);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isSkippedBase64Space(c, rules)) continue;
        if (c == '=') {
            switch (rules.padding) {
            case Base64Padding::LastTwo:
                if (filled < 2 || i + 2 < text.size()) return std::nullopt;
                padded = true;
                continue;
            case Base64Padding::EndsData: padded = true; continue;
            case Base64Padding::Skipped: continue;
            case Base64Padding::StopsReading:
                if (filled < 2) break;  // read as a character outside the alphabet
                emit(filled);
                return finish();
            }
        }
        if (padded) return std::nullopt;
        const unsigned value = kBase64Values[c];
        if (value == kOutsideAlphabet && rules.refusesOutsiders) return std::nullopt;
        group[filled++] = value;
        if (filled == 4) {
            emit(4);
            filled = 0;
        }
    }
    if (filled == 1 && rules.refusesLoneLast) return std::nullopt;
    emit(filled);
    return finish();
}

}  // namespace platform
