// Base64 decoding of arbitrary text, and the round trips that must hold.
#include "xmpp/xml/base64.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string decoded = xmpp::Base64::decode(input);
    if (decoded.size() > input.size()) std::abort();

    // White space only separates; it never changes what decodes.
    std::string compact;
    for (char c : input) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
    }
    if (xmpp::Base64::decode(compact) != decoded) std::abort();

    // Any bytes survive encoding, also when the text is wrapped.
    const std::string encoded = xmpp::Base64::encode(input);
    if (encoded.size() != (size + 2) / 3 * 4 || xmpp::Base64::decode(encoded) != input) std::abort();
    std::string wrapped;
    for (size_t pos = 0; pos < encoded.size(); pos += 64) wrapped += encoded.substr(pos, 64) + "\r\n";
    if (xmpp::Base64::decode(wrapped) != input) std::abort();
    return 0;
}
