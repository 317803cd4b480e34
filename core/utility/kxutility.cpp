// The utility functions on byte strings and values, and the two demonstrations
// (folders, disk space and digests are in kxutility_files.cpp).
#include "core/utility/kxutility.h"

#include <locale.h>
#include <syslog.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/utility/safecollections.h"
#include "core/utility/stringextensions.h"

namespace {

// Spelled out instead of using isspace, which depends on the locale and is undefined for negative
// char values such as UTF-8 bytes.
bool isUtilitySpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Bytes outside A-Z pass through, so multi-byte UTF-8 sequences stay intact and the length never
// changes.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The size test must come first: this form of std::equal reads as many bytes from b as a has.
bool equalsFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// Casting a negative position directly would wrap to a huge offset, so it is turned into 0 first.
std::size_t clampedPosition(std::int32_t position) { return position < 0 ? 0 : static_cast<std::size_t>(position); }

// ---- reading numbers from text ----

std::string_view afterSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isUtilitySpace(text[i])) ++i;
    // For text that is all white space i equals the size, which substr accepts and answers with an
    // empty view.
    return text.substr(i);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The leading integer after white space, limited to [low, high].
long long leadingInteger(std::string_view text, long long low, long long high) {
    text = afterSpace(text);
    std::size_t i = 0;
    bool negative = false;
    // Steps over either sign but records only the minus. A second sign is not a digit, so "+-5"
    // reads as 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;  // accumulated toward the sign, so the lowest value fits too
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        if (negative) {
            // Tests before multiplying, so the accumulator cannot overflow. For 32 bits with value
            // -214748364, digit 8 gives exactly the lowest value, while digit 9 moves the bound to
            // -214748363 and returns low.
            if (value < (low + digit) / 10) return low;
            value = value * 10 - digit;
        } else {
            // The mirror test for positives: with value 214748364 and a 32-bit high, digit 7 still
            // fits and digit 8 returns high.
            if (value > (high - digit) / 10) return high;
            value = value * 10 + digit;
        }
    }
    // Text without a leading digit leaves the loop at once and gives 0.
    return value;
}

// The leading decimal number after white space: [sign] digits [. digits]
// [exponent], or [sign] . digits [exponent]; empty when there is none. Hex
// forms, "inf" and "nan" are not numbers here.
std::string leadingDecimal(std::string_view text) {
    text = afterSpace(text);
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Counts digits on both sides of the point, so "5." and ".5" are accepted while "." and "-"
    // are rejected below.
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return {};
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // Looks ahead with a second index and moves i only once an exponent digit is found: "12e+"
        // yields "12", "3e+5x" yields "3e+5".
        std::size_t k = i + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        if (k < text.size() && isDigit(text[k])) {
            while (k < text.size() && isDigit(text[k])) ++k;
            i = k;
        }
    }
    return std::string(text.substr(0, i));
}

// The "C" locale, so that a decimal point is a point whatever the process's
// locale says.
locale_t cLocale() {
    // Created once, on first use, and kept for the process. newlocale can return null, which is
    // why both readers check it and fall back to 0.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

double leadingDouble(std::string_view text) {
    // strtod_l would also accept hex, "inf" and "nan", so it is given only the part that
    // leadingDecimal has approved. The std::string also supplies the terminating zero that a view
    // lacks.
    const std::string number = leadingDecimal(text);
    if (number.empty() || !cLocale()) return 0;
    return strtod_l(number.c_str(), nullptr, cLocale());
}

// Parses straight to float; going through double and narrowing could round twice.
float leadingFloat(std::string_view text) {
    const std::string number = leadingDecimal(text);
    if (number.empty() || !cLocale()) return 0;
    return strtof_l(number.c_str(), nullptr, cLocale());
}

// Text, reals and the remaining kinds take separate paths, each limited to the range of Integer
// before the final cast, since casting an out-of-range real is undefined.
template <class Integer>
Integer integerFrom(const platform::Value& value) {
    constexpr long long low = std::numeric_limits<Integer>::min();
    constexpr long long high = std::numeric_limits<Integer>::max();
    if (const std::string* text = value.asString()) return static_cast<Integer>(leadingInteger(*text, low, high));
    if (value.isReal()) {
        const double real = value.toReal();
        // NaN fails both range comparisons below and would reach the cast, so it is answered here.
        if (std::isnan(real)) return 0;
        if (real <= static_cast<double>(low)) return std::numeric_limits<Integer>::min();
        // For 64 bits the highest value is not representable as a double and rounds up to 2^63; >=
        // therefore also catches 2^63 itself, which would not fit.
        if (real >= static_cast<double>(high)) return std::numeric_limits<Integer>::max();
        // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<Integer>(real);
    }
    // Bool and integer values; 0 for the rest.
    return static_cast<Integer>(std::clamp<long long>(value.toInteger(), low, high));
}

// ---- the demonstrations' log ----

void writeUtilityLog(const UtilityLog& log, const std::string& line) {
    if (log) {
        log(line);
    } else {
        // The line goes in as an argument, not as the format, so a percent sign in it is printed
        // literally.
        syslog(LOG_DEBUG, "%s", line.c_str());
    }
}

// "%@" of the values the demonstrations hold: texts as they are, arrays and
// dictionaries in the platform's description layout, absent as "(null)".
std::string describeValue(const platform::Value& value) {
    // Containers recurse into their elements, and an absent element prints as "(null)". Nested
    // containers get no deeper indentation, because the four blanks are fixed.
    if (value.isAbsent()) return "(null)";
    if (const std::string* text = value.asString()) return *text;
    if (const platform::Array* array = value.asArray()) {
        std::string out = "(";
        for (std::size_t i = 0; i < array->size(); ++i) {
            // The comma belongs to the gap before an element, so none trails the last one: two
            // texts 1 and 2 give "(", "    1,", "    2" and ")" on four lines.
            out += i ? ",\n    " : "\n    ";
            out += describeValue((*array)[i]);
        }
        return out + "\n)";
    }
    if (const platform::Dictionary* dictionary = value.asDictionary()) {
        std::string out = "{\n";
        for (const auto& [key, element] : *dictionary) out += "    " + key + " = " + describeValue(element) + ";\n";
        return out + "}";
    }
    return stringFromLongLong(value.toInteger());
}

}  // namespace

// ---- byte strings ----

void clearString(std::string& string) { string.clear(); }

bool isEmptyString(const std::string& string) { return string.empty(); }

std::string toUpperString(std::string_view string) {
    std::string out(string);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

std::string toLowerString(std::string_view string) {
    std::string out(string);
    for (char& c : out) c = asciiLower(c);
    return out;
}

bool equalsString(std::string_view a, std::string_view b) { return a == b; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return equalsFolded(a, b); }

std::string trimLeft(std::string_view string) { return std::string(afterSpace(string)); }

// Walks back from the end; the end > 0 test stops it on text that is all white space, giving an
// empty string.
std::string trimRight(std::string_view string) {
    std::size_t end = string.size();
    while (end > 0 && isUtilitySpace(string[end - 1])) --end;
    return std::string(string.substr(0, end));
}

// Cuts the left side as a view first, so only the final result is copied.
std::string trimString(std::string_view string) { return trimRight(afterSpace(string)); }

std::int32_t findString(std::string_view string, std::string_view needle, std::size_t start) {
    // std::string_view would report an empty needle as found at start, so this case is refused
    // beforehand.
    if (needle.empty()) return -1;
    const std::size_t at = string.find(needle, start);
    // A start past the end also arrives here as npos. The second test keeps the narrowing cast
    // below from producing a wrong or negative position.
    if (at == std::string_view::npos || at > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return -1;
    return static_cast<std::int32_t>(at);
}

// substr shortens n to what is there, so no length test is needed.
std::string leftString(std::string_view string, std::size_t n) { return std::string(string.substr(0, n)); }

std::string rightString(std::string_view string, std::size_t n) {
    // The comparison comes before the subtraction, which would wrap for a larger n. With "abcdef"
    // and 2 the view starts at byte 4 and gives "ef".
    return std::string(n >= string.size() ? string : string.substr(string.size() - n));
}

bool startsWith(std::string_view string, std::string_view prefix) { return string.starts_with(prefix); }

bool endsWith(std::string_view string, std::string_view suffix) { return string.ends_with(suffix); }

// The size test keeps a shorter string from being compared at all; an empty prefix compares two
// empty views and matches.
bool startsWithIgnoreCase(std::string_view string, std::string_view prefix) {
    return string.size() >= prefix.size() && equalsFolded(string.substr(0, prefix.size()), prefix);
}

bool endsWithIgnoreCase(std::string_view string, std::string_view suffix) {
    // The size test also protects the subtraction, which would wrap if the suffix were longer than
    // the string.
    return string.size() >= suffix.size() && equalsFolded(string.substr(string.size() - suffix.size()), suffix);
}

std::string substringFrom(std::string_view string, std::size_t position) {
    // substr throws for a position beyond the end, so the guard turns that case into an empty
    // result.
    return position >= string.size() ? std::string() : std::string(string.substr(position));
}

std::string substringAt(std::string_view string, std::size_t position, std::size_t length) {
    // Only the position needs a guard; a length reaching past the end is cut by substr.
    return position >= string.size() ? std::string() : std::string(string.substr(position, length));
}

std::string eraseFrom(std::string_view string, std::int32_t position) {
    return std::string(string.substr(0, clampedPosition(position)));
}

std::string eraseRange(std::string_view string, std::int32_t position, std::int32_t length) {
    const std::size_t from = clampedPosition(position);
    // Besides the no-op cases this keeps erase from throwing on a position past the end.
    if (length <= 0 || from >= string.size()) return std::string(string);
    std::string out(string);
    // erase stops at the end by itself: "abcdef" from 4 with length 10 gives "abcd", and from 1
    // with length 2 gives "adef".
    out.erase(from, static_cast<std::size_t>(length));
    return out;
}

std::string insertString(std::string_view string, std::int32_t position, std::string_view text) {
    std::string out(string);
    // insert throws past the end, so the position is capped at the size: "X" at 9 in "ab" gives
    // "abX".
    out.insert(std::min(clampedPosition(position), out.size()), text);
    return out;
}

std::string replaceChar(std::string_view string, char from, char to) {
    std::string out(string);
    std::replace(out.begin(), out.end(), from, to);
    return out;
}

std::string replaceAll(std::string_view string, std::string_view needle, std::string_view replacement) {
    std::string out(string);
    replaceEvery(out, needle, replacement);  // the same rule: left to right, the replacement skipped
    return out;
}

std::string joinStrings(const std::vector<std::string>& strings, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        // The separator precedes each string but the first, and empty strings still count: "a", ""
        // and "b" joined by "," give "a,,b".
        if (i) out += separator;
        out += strings[i];
    }
    return out;
}

// Marks each byte in a 256-bit map of four 64-bit words and tracks whether one distinct byte has
// been seen, which decides how findIn searches.
DelimiterSet::DelimiterSet(std::string_view bytes) {
    for (const char c : bytes) {
        // char may be signed; without this cast a byte above 127 would give a negative index into
        // m_bits.
        const auto b = static_cast<unsigned char>(c);
        // The top two bits pick the word and the low six the bit: ':' is 58, so word 0, bit 58;
        // 'a' is 97, so word 1, bit 33.
        m_bits[b >> 6] |= std::uint64_t(1) << (b & 63);
        // A repeated byte keeps the single-byte form, so "::" leaves 58. With ":/" it becomes -2,
        // which no later byte can equal, so it stays there.
        m_only = m_empty || m_only == b ? b : -2;  // -2: more than one byte
        m_empty = false;
    }
}

std::size_t DelimiterSet::findIn(std::string_view string, std::size_t from) const {
    // Also keeps the length passed to memchr from wrapping when from lies past the end.
    if (m_empty || from >= string.size()) return std::string_view::npos;
    if (m_only >= 0) {
        const void* hit = std::memchr(string.data() + from, m_only, string.size() - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - string.data()) : std::string_view::npos;
    }
    for (std::size_t i = from; i < string.size(); ++i) {
        const auto b = static_cast<unsigned char>(string[i]);
        // Shifts the byte's own bit down to position 0 and tests it, so the cost per byte does not
        // grow with the size of the set.
        if (m_bits[b >> 6] >> (b & 63) & 1) return i;
    }
    return std::string_view::npos;
}

std::vector<std::string> splitString(std::string_view string, std::string_view delimiters) {
    std::vector<std::string> pieces;
    // The lambda selects the visiting overload. Each view is copied into the result, so the pieces
    // stay valid after the input is gone.
    splitString(string, delimiters, [&](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}

// ---- values and text ----

bool boolFromValue(const platform::Value& value) {
    const std::string* text = value.asString();
    if (!text) return value.toBool();  // numbers; false for the rest
    // Strips white space, then one sign, then zeros, and judges by the first byte left. " -007"
    // leaves "7" and is true; "0.5" leaves ".5" and is false, although its number is not zero.
    std::string_view rest = afterSpace(*text);
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == '0') rest.remove_prefix(1);
    if (rest.empty()) return false;
    const char c = rest.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Text beyond 32 bits stops at the limit: "99999999999" gives 2147483647.
std::int32_t intFromValue(const platform::Value& value) { return integerFrom<std::int32_t>(value); }

long integerFromValue(const platform::Value& value) { return integerFrom<long>(value); }

long long longLongFromValue(const platform::Value& value) { return integerFrom<long long>(value); }

float floatFromValue(const platform::Value& value) {
    if (const std::string* text = value.asString()) return leadingFloat(*text);
    // IEEE rounding: beyond float's range lies infinity.
    return static_cast<float>(value.toReal());
}

double doubleFromValue(const platform::Value& value) {
    // Text is parsed here by the core's own rules, so the decimal point does not depend on the
    // process's locale.
    if (const std::string* text = value.asString()) return leadingDouble(*text);
    return value.toReal();
}

std::string stringFromBool(bool value) { return value ? "1" : "0"; }

std::string stringFromInt(std::int32_t value) { return stringFromLongLong(value); }

std::string stringFromInteger(long value) { return stringFromLongLong(value); }

std::string stringFromLongLong(long long value) {
    // The longest value, the lowest 64-bit one, takes 20 characters with its sign, so to_chars
    // cannot run out of room.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero; the length comes from the end pointer it returns.
    return std::string(text, result.ptr);
}

// A fixed six decimals: 1.5 gives "1.500000", and magnitudes below half a millionth print as zero.
std::string stringFromFloat(float value) { return formatString("%f", static_cast<double>(value)); }

std::string stringFromDouble(double value) { return formatString("%lf", value); }

platform::Value nullValue() { return platform::Value(); }

std::string emptyText() { return std::string(); }

// ---- demonstrations ----

void checkArrayMethods(const UtilityLog& log) {
    platform::Array array;
    // Adds the six texts "100" to "600" in steps of 100.
    for (std::int32_t n = 100; n <= 600; n += 100) add_addObject(array, stringFromInt(n));
    writeUtilityLog(log, describeValue(array));
    // Index 100 lies far beyond the six elements, to exercise the out-of-range read.
    writeUtilityLog(log, describeValue(add_objectAtIndex(array, 100)));
    add_removeLastObject(array);
    add_removeFirstObject(array);
    writeUtilityLog(log, describeValue(array));
    writeUtilityLog(log, describeValue(add_objectAtIndex(array, 2)));
    // Calling back() on an empty array is undefined, so that case is replaced by an absent value,
    // which prints as "(null)".
    writeUtilityLog(log, describeValue(add_firstObject(array)) + "," +
                             describeValue(array.empty() ? platform::Value() : array.back()));
    // Removes by equality, not by index, and would take out every element equal to this text.
    std::erase(array, platform::Value("400"));
    writeUtilityLog(log, describeValue(array));
}

void checkDictionaryMethods(const UtilityLog& log) {
    platform::Dictionary dictionary;
    // The value comes before the key here: "100" is stored under "test1".
    add_setObject(dictionary, "100", std::string("test1"));
    add_setObject(dictionary, "200", std::string("test2"));
    writeUtilityLog(log, describeValue(dictionary));
    add_removeObjectForKey(dictionary, std::string("test1"));
    writeUtilityLog(log, describeValue(dictionary));
    const auto valueOf = [&](const std::string& key) {
        // find is used because operator[] would insert a missing key and change the dictionary
        // being shown.
        const auto found = dictionary.find(key);
        return found == dictionary.end() ? platform::Value() : found->second;
    };
    writeUtilityLog(log, stringFromInt(intFromValue(valueOf("test2"))));
    // Reuses the key "test2" with another value, to show what a second set does to an existing
    // entry.
    add_setObject(dictionary, "300", std::string("test2"));
    writeUtilityLog(log, describeValue(dictionary));
    // For a key that is not in the dictionary valueOf gives an absent value, which intFromValue
    // turns into 0.
    writeUtilityLog(log, stringFromInt(intFromValue(valueOf("test1"))));
    writeUtilityLog(log, stringFromInt(intFromValue(valueOf("test2"))));
}
