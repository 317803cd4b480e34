/*
 * Fills placeholders in one left-to-right pass and turns byte counts into size texts. The
 * formatter appends arguments to a separate output and never scans them; the size text takes its
 * unit names from kxText.
 */
#include "app/common/kxformat.h"
#include "app/common/kxtext.h"

#include <array>
#include <cstdio>

namespace {

// The conversions that take an argument, longest first so that "%lld" is not
// read as "%l" followed by "ld".
constexpr std::array<std::string_view, 8> kKXFormatConversions = {"lld", "llu", "ld", "lu", "@", "s", "d", "u"};

}  // namespace

std::string KXFormat::format(std::string_view format, const std::vector<KXFormatArgument>& arguments) {
    std::string out;
    out.reserve(format.size());
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            ++i;
            continue;
        }
        const std::string_view rest = format.substr(i + 1);
        // Tested before the conversions, so "%%@" gives "%@" and uses no argument.
        if (rest.front() == '%') {
            out += '%';
            i += 2;
            continue;
        }
        bool matched = false;
        for (std::string_view conversion : kKXFormatConversions) {
            // A match needs only the prefix: "%dth" takes an argument and then copies "th".
            if (rest.starts_with(conversion)) {
                if (next < arguments.size()) out += arguments[next].text();
                // Advances even when the arguments have run out, so later placeholders also give
                // empty text.
                ++next;
                i += 1 + conversion.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            // Only the "%" is copied here; the following characters go through the loop as
            // ordinary text, so "%5d" comes out unchanged.
            out += '%';
            ++i;
        }
    }
    return out;
}

std::string kxFileSizeText(std::uint64_t n) {
    // Shifts and masks split the count into whole units, while g, m and k hold the same amounts as
    // fractions. For 1536 bytes K is 1, B is 512 and k is 1.5.
    const std::uint64_t G = n >> 30;
    const float g = static_cast<float>(n) / 1073741824.0f;
    const std::uint64_t r = n & ((std::uint64_t(1) << 30) - 1);
    const std::uint64_t M = r >> 20;
    const float m = static_cast<float>(r) / 1048576.0f;
    const std::uint64_t s = r & ((std::uint64_t(1) << 20) - 1);
    const std::uint64_t K = s >> 10;
    const float k = static_cast<float>(s) / 1024.0f;
    const std::uint64_t B = n & 1023;
    auto fraction = [](float value, const char* unit) {
        char number[64];
        std::snprintf(number, sizeof number, "%.02f", static_cast<double>(value));
        return std::string(number) + " " + kxText(unit);
    };
    auto whole = [](std::uint64_t value, const char* unit) { return std::to_string(value) + " " + kxText(unit); };
    // The largest non-zero unit wins, and decimals depend only on the unit just below: 1536 bytes
    // shows 1.50 in file_kb, but one megabyte plus 512 bytes shows a plain 1 in file_mb. Zero
    // falls through to the last line as 0 in file_b.
    if (G > 0) return M > 0 ? fraction(g, "file_gb") : whole(G, "file_gb");
    if (M > 0) return K > 0 ? fraction(m, "file_mb") : whole(M, "file_mb");
    if (K > 0) return B > 0 ? fraction(k, "file_kb") : whole(K, "file_kb");
    return whole(B, "file_b");
}
