#pragma once

#include <cstdint>
#include <string>

namespace xmpp {

// Reads a number the way atoi does — leading blanks, an optional sign, then
// digits up to the first other character, 0 when there are none — but
// saturates at the 32-bit bounds instead of overflowing on long input from
// the wire.
int32_t leadingNumber(const std::string& text);

// The same reading, saturating at the 64-bit bounds.
int64_t leadingNumber64(const std::string& text);

}  // namespace xmpp
