/*
 * Checks how DigestMD5 computes a login response, reads a server challenge and escapes values for
 * the answer. Small tables pin the parser's choices, a round trip ties quoteValue to
 * parseChallenge, and large or broken inputs show what is kept and what is dropped. The tests
 * share no state and can run in any order.
 */
#include "xmpp/stream/digestmd5.h"

#include <gtest/gtest.h>

#include <string>

namespace xmpp::test {
namespace {

// Arguments are user, realm, password, nonce, cnonce and digest-uri. The nonce count and qop are
// not passed, so the digest matches only if response() itself uses nc=00000001 and qop=auth, as
// the RFC's exchange does.
TEST(DigestMd5, Rfc2831ExampleVector) {
    EXPECT_EQ(DigestMD5::response("chris", "elwood.innosoft.com", "secret", "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk",
                                  "imap/elwood.innosoft.com"),
              "d388dad90d4bbd760a152321f2143af7");
}

// The first realm wins, unquoted tokens count, and a comma inside quotes does not split. The has
// flags tell a missing value from one given as "".
TEST(DigestMd5, ParseChallengeTable) {
    const struct {
        const char* text;
        bool hasNonce;
        const char* nonce;
        bool hasRealm;
        const char* realm;
    } cases[] = {
        {"realm=\"r1\",realm=\"r2\",nonce=\"n\"", true, "n", true, "r1"},
        {"nonce=token,realm=tok2", true, "token", true, "tok2"},
        {"  nonce = \"a,b\" , qop=\"auth\"", true, "a,b", false, ""},
        {"nonce=\"x\\", false, "", false, ""},
        {",,,", false, "", false, ""},
        {"nonce", false, "", false, ""},
        {"realm=\"a\\\"b\",nonce=\"\"", true, "", true, "a\"b"},
    };
    for (const auto& c : cases) {
        const auto parsed = DigestMD5::parseChallenge(c.text);
        EXPECT_EQ(parsed.hasNonce, c.hasNonce) << c.text;
        EXPECT_EQ(parsed.nonce, c.nonce) << c.text;
        EXPECT_EQ(parsed.hasRealm, c.hasRealm) << c.text;
        EXPECT_EQ(parsed.realm, c.realm) << c.text;
    }
    EXPECT_EQ(DigestMD5::quoteValue("a\"b\\c"), "a\\\"b\\\\c");
}

// The answer quotes what the challenge gave: whatever the text, reading the
// quoted form back must give it unchanged.
TEST(DigestMd5, QuotedValuesReadBackUnchanged) {
    const std::string texts[] = {
        "",
        "plain",
        "a\"b\\c",
        "\\",
        "\"",
        "\\\"",
        "end\\",
        "a,b c=d",
        "\r\n\t ",
        std::string("zero\0byte", 9),
        "\xc3\xa9\xff",
    };
    for (const std::string& text : texts) {
        const std::string quoted = DigestMD5::quoteValue(text);
        // quoteValue only escapes; the surrounding quotes are added here.
        const auto parsed = DigestMD5::parseChallenge("realm=\"" + quoted + "\",nonce=\"" + quoted + "\"");
        EXPECT_TRUE(parsed.hasRealm) << quoted;
        EXPECT_EQ(parsed.realm, text) << quoted;
        EXPECT_TRUE(parsed.hasNonce) << quoted;
        EXPECT_EQ(parsed.nonce, text) << quoted;
    }
}

TEST(DigestMd5, HostileChallenges) {
    std::string manyNonces = "nonce=\"n\"";
    // Repeated realms keep the first, but repeated nonces void the nonce altogether, so the good
    // first one must not survive.
    for (int i = 0; i < 100000; ++i) manyNonces += ",nonce=x";
    // Inside quotes each pair of backslashes reads as one, so 65536 become 32768 and the closing
    // quote stays unescaped.
    const struct {
        std::string text;
        bool hasNonce;
        std::string nonce;
        bool hasRealm;
    } cases[] = {
        // Zero bytes are data, not the end of the text.
        {std::string("nonce=\"a\0b\"", 11), true, std::string("a\0b", 3), false},
        // A value left open is dropped; what came before it stays.
        {"nonce=\"n\",realm=\"open", true, "n", false},
        {manyNonces, false, "", false},
        {"nonce=\"" + std::string(65536, '\\') + "\"", true, std::string(32768, '\\'), false},
        {std::string(65536, '"'), false, "", false},
        {std::string(65536, '='), false, "", false},
        {std::string(65536, '\\'), false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto parsed = DigestMD5::parseChallenge(c.text);
        EXPECT_EQ(parsed.hasNonce, c.hasNonce);
        EXPECT_EQ(parsed.nonce, c.nonce);
        EXPECT_EQ(parsed.hasRealm, c.hasRealm);
        EXPECT_FALSE(parsed.rspauth);
    }
}

}  // namespace
}  // namespace xmpp::test
