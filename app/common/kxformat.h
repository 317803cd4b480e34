#pragma once
// Fills the placeholders of a localized format from a list of arguments.
//
// Recognised: "%@", "%s", "%d", "%u", "%ld", "%lu", "%lld", "%llu" (each takes
// the next argument, whatever its kind) and "%%" (a single "%"). Anything
// else after a "%" ("%n", "%x", "%5d", a trailing "%") is copied as it
// stands and takes no argument. A placeholder without an argument gives the
// empty text; arguments left over are ignored.
//
// The format is read once and the filled-in text is never read again, so an
// argument holding "%@" shows as it stands. Callers pass text that comes from
// a peer (names, messages, file names) only as an argument, never as the
// format: the format is always a key of KXLocalized or a literal.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KXFormatArgument {
public:
    KXFormatArgument(std::string text) : m_text(std::move(text)) {}
    KXFormatArgument(std::string_view text) : m_text(text) {}
    KXFormatArgument(const char* text) : m_text(text ? text : "") {}
    // An absent text fills in as the empty text.
    KXFormatArgument(const std::optional<std::string>& text) : m_text(text.value_or(std::string())) {}
    template <std::integral T>
    KXFormatArgument(T value) : m_text(std::to_string(value)) {}

    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

class KXFormat {
public:
    static std::string format(std::string_view format, const std::vector<KXFormatArgument>& arguments);
};

// A byte count as a size text with the localized unit names ("1.50 KB",
// "3 MB"): two decimals when the next smaller unit is not empty.
std::string kxFileSizeText(std::uint64_t bytes);
