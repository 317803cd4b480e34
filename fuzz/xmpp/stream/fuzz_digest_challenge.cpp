// Parses arbitrary bytes as a decoded DIGEST-MD5 challenge and checks that
// quoting a parsed value and parsing it again gives the value back.
#include "xmpp/stream/clientbase.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = xmpp::ClientBase::parseDigestChallenge(text);
    check(parsed.hasNonce || parsed.nonce.empty());
    check(parsed.hasRealm || parsed.realm.empty());
    check(parsed.nonce.size() <= text.size() && parsed.realm.size() <= text.size());

    // Any text survives the quoting used in the response.
    const std::string quoted = "nonce=\"" + xmpp::ClientBase::quoteDigestValue(text) + "\"";
    const auto again = xmpp::ClientBase::parseDigestChallenge(quoted);
    check(again.hasNonce && again.nonce == text);
    return 0;
}
