#pragma once
// UTF-8 helpers shared by the codecs and the text helpers. "Valid" is strict:
// no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Decodes the character at s[i] (i < s.size()); returns the bytes it takes,
// or 0 when the sequence there is not valid.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp);
void appendUtf8(std::string& out, char32_t cp);
bool isValidUtf8(std::string_view s);
// Every byte that does not start a valid sequence becomes U+FFFD.
std::string sanitizeUtf8(std::string_view s);
// The longest front of `s` of at most `maxBytes` bytes that does not end
// inside a UTF-8 sequence (a preview of a long text, without copying it).
std::string_view frontOfUtf8(std::string_view s, std::size_t maxBytes);
// Reads every byte as a Latin-1 character.
std::string latin1ToUtf8(std::string_view s);

}  // namespace platform
