#pragma once
// Reading and writing property lists in the XML and binary formats. Only the
// property-list types are written: a Value holding an Object (or an absent
// value inside an array or dictionary) makes writing fail.
#include <optional>
#include <string>

#include "platform/value.h"

namespace platform {

enum class PlistFormat { Xml, Binary };

// Encodes the value; nullopt when the value holds a type a property list
// cannot carry (absent, Object), nests deeper than 512 levels, or (XML only)
// holds a date outside the years 0000-9999. Invalid UTF-8 in strings is
// written as U+FFFD.
std::optional<std::string> writePropertyList(const Value& value, PlistFormat format);
// Decodes either format (told apart by the "bplist00" magic); nullopt with a
// reason in *error for malformed input. Never reads out of bounds.
std::optional<Value> readPropertyList(const std::string& bytes, std::string* error = nullptr);

}  // namespace platform
