#pragma once

#include <string>

#include "platform/base64.h"

namespace xmpp {

// Base64 with the standard alphabet and padding, as the library writes it and
// reads what peers send (the codec is platform/base64.h).
class Base64 {
public:
    Base64() = delete;

    // Never inserts line breaks; an empty input gives an empty string.
    static std::string encode(const std::string& data) { return platform::base64Encode(data); }

    // Decodes groups of four characters. Space, tab, CR and LF are skipped
    // (texts arrive wrapped); decoding stops at the first '=' in the third or
    // fourth position of a group; a lone trailing character carries no byte
    // and is dropped. Other characters outside the alphabet decode as 255.
    static std::string decode(const std::string& text) {
        return platform::base64Decode(text, platform::Base64Reading::Tolerant).value_or(std::string());
    }
};

}  // namespace xmpp
