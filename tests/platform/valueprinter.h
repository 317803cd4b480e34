#pragma once
// How failing tests print a property-list value: in its XML form.
#include <ostream>

#include "platform/propertylist.h"
#include "platform/value.h"

namespace platform {
inline void PrintTo(const Value& v, std::ostream* os) {
    *os << writePropertyList(v, PlistFormat::Xml).value_or("(no property-list form)");
}
}  // namespace platform
