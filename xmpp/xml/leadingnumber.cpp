/*
 * Parses decimal text into 32-bit or 64-bit integers through one template, so both widths follow
 * the same rules and differ only in where they saturate.
 */
#include "xmpp/xml/leadingnumber.h"

#include <limits>

namespace xmpp {

namespace {

template <class Int>
Int readLeading(const std::string& text) {
    using Limits = std::numeric_limits<Int>;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulated as a magnitude, which holds the negative bound's too; once
    // past it, later digits change nothing.
    const uint64_t cap = static_cast<uint64_t>(Limits::max()) + 1;
    uint64_t value = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, so the product cannot overflow. For 32 bits cap is 2147483648:
        // after 214748364, digit 8 gives exactly cap, while digit 9 fails the test (the limit is
        // then 214748363) and is clamped to cap.
        value = value > (cap - digit) / 10 ? cap : value * 10 + digit;
    }
    // Below cap the magnitude fits Int, so negating it cannot overflow; the lowest value itself
    // takes the saturating branch and is still exact.
    if (negative) return value >= cap ? Limits::min() : -static_cast<Int>(value);
    return value >= cap ? Limits::max() : static_cast<Int>(value);
}

}  // namespace

int32_t leadingNumber(const std::string& text) { return readLeading<int32_t>(text); }

int64_t leadingNumber64(const std::string& text) { return readLeading<int64_t>(text); }

}  // namespace xmpp
