#pragma once
// Crossings between the byte strings of the XMPP library (UTF-8) and the
// core's values (platform::Value). None of them fails: bad input gives the
// empty text, which stands for "no text".
#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

// The buffer vformatString starts with; texts shorter than this take one pass.
inline constexpr int kFormatInitialBufferSize = 256;
// The largest buffer vformatString tries when the formatter reports failure
// instead of the length it needs; beyond it the result is the empty text.
inline constexpr int kFormatFailureBufferLimit = 1 << 20;

// The bytes of a string value up to its first NUL; anything that is not a
// string (absent, numbers, arrays, objects) gives the empty text.
std::string toStdString(const platform::Value& object);
// An absent text gives the empty text; a present one is cut at its first NUL.
std::string toStdString(const std::optional<std::string>& text);
std::string toStdString(const std::string& text);
std::string toStdString(const char* text);  // null gives the empty text

// Bytes to text, never absent: the bytes up to the first NUL when they are
// valid UTF-8; otherwise each of those bytes is read as one Latin-1 character,
// so nothing is lost and the result is always valid UTF-8.
std::string toNSString(const std::string& bytes);

// printf-style formatting into a byte string. A null format, a formatter
// failure that persists up to kFormatFailureBufferLimit, a text of 2^31 bytes
// or more and an allocation failure all give the empty text.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatString(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The texts of an array value in order, each cut at its first NUL; an absent
// value or a non-array gives the empty list, and an element that is not a
// string gives an empty text in its place.
std::vector<std::string> toStringList(const platform::Value& array);
std::vector<std::string> toStringList(const platform::Array& array);

// A new array of string values in list order, each made by toNSString.
platform::Array toNSArray(const std::vector<std::string>& list);
