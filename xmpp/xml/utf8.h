#pragma once

#include <cstdint>
#include <string>

namespace xmpp {

// Appends the UTF-8 encoding of a code point (at most U+10FFFF; callers
// reject surrogates and larger values).
void appendUtf8(std::string& out, uint32_t codePoint);

}  // namespace xmpp
