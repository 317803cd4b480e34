#pragma once

// DigestMD5: the client's side of the DIGEST-MD5 SASL mechanism, apart from
// the stream that carries it: reading the server's challenge, quoting values
// for the answer, the response digest (RFC 2831) and the client nonce.

#include <string>

namespace xmpp {

class DigestMD5 {
public:
    // A parsed challenge (quoted values already unescaped).
    struct Challenge {
        bool rspauth = false;  // the server's final "rspauth" message
        bool hasRealm = false;
        bool hasNonce = false;
        std::string realm;  // the first realm offered
        std::string nonce;
        std::string qop;
        std::string charset;
        std::string algorithm;
    };

    // Reads a decoded challenge, which comes from the network: any bytes are
    // accepted, zero bytes included. One pass that reads only inside the text,
    // and no value kept is longer than the text. An unterminated quoted string
    // ends the challenge without its value, and a nonce counts only when it
    // appears exactly once.
    static Challenge parseChallenge(const std::string& decoded);

    // Writes text as the body of a quoted string: '"' and '\' get a backslash.
    // parseChallenge reads the result back as the same text.
    static std::string quoteValue(const std::string& text);

    // The "response" value with qop "auth" and nc 00000001; a non-empty
    // authzid enters A1.
    static std::string response(const std::string& username, const std::string& realm, const std::string& password,
                                const std::string& nonce, const std::string& cnonce, const std::string& digestUri,
                                const std::string& authzid = std::string());

    // 32 lower-case hex digits from the system's cryptographic source.
    static std::string makeCnonce();
};

}  // namespace xmpp
