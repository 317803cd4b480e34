#include "app/common/kxformat.h"

#include <array>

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
        if (rest.front() == '%') {
            out += '%';
            i += 2;
            continue;
        }
        bool matched = false;
        for (std::string_view conversion : kKXFormatConversions) {
            if (rest.starts_with(conversion)) {
                if (next < arguments.size()) out += arguments[next].text();
                ++next;
                i += 1 + conversion.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            out += '%';
            ++i;
        }
    }
    return out;
}
