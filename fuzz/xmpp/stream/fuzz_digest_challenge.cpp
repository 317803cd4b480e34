// Parses arbitrary bytes as a decoded DIGEST-MD5 challenge, answers what was
// parsed, and checks that quoting a value and parsing it again gives it back.
#include "xmpp/stream/digestmd5.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using xmpp::DigestMD5;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = DigestMD5::parseChallenge(text);
    check(parsed.hasNonce || parsed.nonce.empty());
    check(parsed.hasRealm || parsed.realm.empty());
    check(parsed.nonce.size() <= text.size() && parsed.realm.size() <= text.size());
    check(parsed.qop.size() <= text.size() && parsed.charset.size() <= text.size() &&
          parsed.algorithm.size() <= text.size());

    // The digest over what was parsed, as the stream's answer computes it; the
    // qop stands in for an authzid, so both forms of A1 are reached.
    const std::string digest =
        DigestMD5::response("user", parsed.realm, "secret", parsed.nonce, "0123456789abcdef0123456789abcdef",
                            "xmpp/" + parsed.realm, parsed.qop);
    check(digest.size() == 32 && digest.find_first_not_of("0123456789abcdef") == std::string::npos);

    // The parsed values survive the quoting of the answer, and so does any text.
    const std::string answer =
        "realm=\"" + DigestMD5::quoteValue(parsed.realm) + "\",nonce=\"" + DigestMD5::quoteValue(parsed.nonce) + "\"";
    const auto again = DigestMD5::parseChallenge(answer);
    check(again.hasRealm && again.realm == parsed.realm);
    check(again.hasNonce && again.nonce == parsed.nonce);
    const std::string quoted = "nonce=\"" + DigestMD5::quoteValue(text) + "\"";
    const auto whole = DigestMD5::parseChallenge(quoted);
    check(whole.hasNonce && whole.nonce == text);
    return 0;
}
