/*
 * Carries text between byte strings and platform values, and formats printf-style text.
 * Conversions from std::string and Value share cutAtNul, so such a text ends at its first NUL in
 * either direction; toNSString then checks the encoding as well. The list functions apply these
 * conversions element by element, and formatString only gathers its arguments for vformatString.
 */
#include "core/utility/stringbridges.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/utf8.h"

namespace {

std::string cutAtNul(const char* data, std::size_t size) {
    const void* nul = std::memchr(data, '\0', size);
    return std::string(data, nul ? static_cast<const char*>(nul) - data : size);
}

}  // namespace

std::string toStdString(const platform::Value& object) {
    const std::string* s = object.asString();
    return s ? cutAtNul(s->data(), s->size()) : std::string();
}

std::string toStdString(const std::optional<std::string>& text) {
    return text ? cutAtNul(text->data(), text->size()) : std::string();
}

std::string toStdString(const std::string& text) { return cutAtNul(text.data(), text.size()); }

std::string toStdString(const char* text) { return text ? std::string(text) : std::string(); }

std::string toNSString(const std::string& bytes) {
    std::string text = cutAtNul(bytes.data(), bytes.size());
    // The choice covers the whole text: one bad byte makes every byte Latin-1. C3 A9 alone stays
    // é, but C3 A9 FF becomes the three characters Ã©ÿ.
    if (platform::isValidUtf8(text)) return text;
    return platform::latin1ToUtf8(text);
}

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result = vformatString(format, args);
    va_end(args);
    return result;
}

std::string vformatString(const char* format, va_list args) {
    if (!format) return {};
    int size = kFormatInitialBufferSize;
    for (;;) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(size)]);
        if (!buffer) return {};
        // vsnprintf uses up the list it is given, so each pass needs a fresh copy of args.
        va_list attempt;
        va_copy(attempt, args);
        const int n = std::vsnprintf(buffer.get(), static_cast<std::size_t>(size), format, attempt);
        va_end(attempt);
        // n leaves out the closing NUL: 255 bytes fit the first buffer of 256, while 256 bytes
        // give n == size, lose their last byte and need a second pass with 257.
        if (n >= 0 && n < size) return std::string(buffer.get(), static_cast<std::size_t>(n));
        if (n >= 0) {
            if (n == INT_MAX) return {};  // the size count cannot hold the need
            size = n + 1;
        } else {
            // A formatter that follows C99 reports the length it needs; a
            // negative answer is an error (an unencodable character, a text
            // beyond INT_MAX) that more room does not cure, so growth stops
            // early instead of running until allocation fails.
            if (size >= kFormatFailureBufferLimit) return {};
            // Doubling from 256 reaches the limit of 1048576 after twelve steps, so a lasting
            // failure ends after 13 attempts.
            size *= 2;
        }
    }
}

std::vector<std::string> toStringList(const platform::Value& array) {
    const platform::Array* a = array.asArray();
    return a ? toStringList(*a) : std::vector<std::string>();
}

std::vector<std::string> toStringList(const platform::Array& array) {
    std::vector<std::string> list;
    list.reserve(array.size());
    for (const platform::Value& element : array) list.push_back(toStdString(element));
    return list;
}

platform::Array toNSArray(const std::vector<std::string>& list) {
    platform::Array array;
    array.reserve(list.size());
    for (const std::string& bytes : list) array.emplace_back(toNSString(bytes));
    return array;
}
