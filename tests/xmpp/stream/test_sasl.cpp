/*
 * Drives the client's SASL side through the StreamTest fixture and reads back what it put on the
 * wire. A test picks a mechanism with startSasl, hands in Base64 challenges through
 * answerSaslChallenge, and compares sent() with the expected XML. Digest answers are decoded,
 * split into directives and hashed again by helpers here, so the check does not lean on the
 * client's own calculation. The last tests feed parsed failure elements to recordSaslFailure and
 * read the stored authentication error. Since the connection collects output, clearSent has to run
 * before a step whose output is checked alone.
 */
#include "tests/xmpp/clientbasefixture.h"

#include "xmpp/stream/streamfeature.h"
#include "xmpp/xml/base64.h"
#include "xmpp/xml/md5.h"
#include "xmpp/xml/parser.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace xmpp::test {
namespace {

// Left open on purpose: each expected text goes on either with a mechanism attribute or directly
// with "/>".
const std::string kSaslOpen = "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl'";
// Feature bits below every mechanism bit: no mechanism at all.
constexpr int kNoMechanism = 0x7;

// A new MD5 object for each call, because a digest that has been read out takes no more data.
std::string md5Hex(const std::string& data) {
    MD5 md5;
    md5.feed(data);
    return md5.hexDigest();
}

// Gives the 16 digest bytes themselves. They may include zero bytes, which is fine as long as they
// stay in a std::string and never pass through a C string.
std::string md5Raw(const std::string& data) {
    MD5 md5;
    md5.feed(data);
    return md5.binaryDigest();
}

// The response value of RFC 2831 (qop=auth), written out from the RFC.
std::string rfc2831Response(const std::string& user, const std::string& realm, const std::string& pass,
                            const std::string& nonce, const std::string& cnonce, const std::string& uri) {
    // The first hash goes in as raw bytes, not as hex, before the nonce and cnonce are joined on.
    // Using md5Hex here would give a different, wrong response.
    const std::string a1 = md5Raw(user + ":" + realm + ":" + pass) + ":" + nonce + ":" + cnonce;
    const std::string a2 = "AUTHENTICATE:" + uri;
    // The outer hashes all use lower-case hex. The fixed 00000001 is the nonce count, which must
    // equal the "nc" directive the client sends.
    return md5Hex(md5Hex(a1) + ":" + nonce + ":00000001:" + cnonce + ":auth:" + md5Hex(a2));
}

// Splits a digest response into its directives, unescaping quoted values.
std::map<std::string, std::string> directives(const std::string& text) {
    // A repeated name would overwrite the earlier value, so this map cannot show duplicates.
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eq = text.find('=', pos);
        // Text without a further '=' ends the loop; the directives found so far are still
        // returned.
        if (eq == std::string::npos) break;
        const std::string name = text.substr(pos, eq - pos);
        pos = eq + 1;
        std::string value;
        if (pos < text.size() && text[pos] == '"') {
            ++pos;
            while (pos < text.size() && text[pos] != '"') {
                // Steps over the backslash so that the next line takes the escaped character
                // literally. For the wire text a\"b the value becomes a"b, and the quote does not
                // end the loop.
                if (text[pos] == '\\') ++pos;
                value += text[pos++];
            }
            // Moves past the closing quote, leaving pos at the comma or at the end of the text.
            ++pos;
        } else {
            while (pos < text.size() && text[pos] != ',') value += text[pos++];
        }
        out[name] = value;
        // Only the comma is skipped, not any space after it, so a space would become part of the
        // next name.
        if (pos < text.size() && text[pos] == ',') ++pos;
    }
    return out;
}

// The decoded text of the one "response" element sent.
std::string responseText(const std::string& sent) {
    const std::string open = "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>";
    // rfind with start position 0 can match only at the front, which makes this a "starts with"
    // test.
    EXPECT_EQ(sent.rfind(open, 0), 0u) << sent;
    const size_t end = sent.find("</response>");
    EXPECT_NE(end, std::string::npos) << sent;
    // EXPECT_NE records the failure but does not stop, so this return keeps npos out of the length
    // calculation below.
    if (end == std::string::npos) return std::string();
    return Base64::decode(sent.substr(open.size(), end - open.size()));
}

TEST_F(StreamTest, SaslAuthElementPerMechanism) {
    const struct {
        int mechanism;
        // The whole element, compared exactly. PLAIN and EXTERNAL carry Base64 text, while
        // ANONYMOUS carries its text as it is. The PLAIN literal needs the explicit length 25 (1 +
        // 17 + 1 + 6) because a std::string made from the bare literal would end at its leading
        // zero byte.
        std::string expected;
    } cases[] = {
        {SaslMechDigestMd5, kSaslOpen + " mechanism='DIGEST-MD5'/>"},
        {SaslMechPlain, kSaslOpen + " mechanism='PLAIN'>" +
                            Base64::encode(std::string("\0alice@example.org\0secret", 25)) + "</auth>"},
        {SaslMechAnonymous, kSaslOpen + " mechanism='ANONYMOUS'>alice1</auth>"},
        {SaslMechExternal, kSaslOpen + " mechanism='EXTERNAL'>" + Base64::encode("alice@example.org") + "</auth>"},
        {SaslMechGssapi, kSaslOpen + "/>"},
        {kNoMechanism, kSaslOpen + "/>"},
    };
    for (const auto& c : cases) {
        // The same client runs through all the rows, so the previous element has to go first.
        conn->clearSent();
        client.startSasl(c.mechanism);
        EXPECT_EQ(sent(), c.expected) << c.mechanism;
        EXPECT_EQ(client.selectedSaslMech(), c.mechanism);
    }
    // The PLAIN payload starts with the zero byte of the empty authzid.
    EXPECT_EQ(Base64::encode(std::string("\0alice@example.org\0secret", 25)).rfind("AGFsaWNl", 0), 0u);
}

TEST_F(StreamTest, SaslPayloadsAreRedactedInTheLog) {
    RecordingLog log;
    client.logInstance().addLogHandler(LogDebug, AreaXmlOutgoing, &log);
    client.startSasl(SaslMechPlain);
    const std::string payload = Base64::encode(std::string("\0alice@example.org\0secret", 25));
    // Redaction must touch the log only: the wire still carries the real payload.
    EXPECT_NE(sent().find(payload), std::string::npos);

    client.startSasl(SaslMechDigestMd5);
    client.answerSaslChallenge(Base64::encode("realm=\"example.org\",nonce=\"n1\",qop=\"auth\""));
    const auto lines = log.lines(AreaXmlOutgoing);
    // Three elements went out: the PLAIN auth, the DIGEST-MD5 auth and the response. The middle
    // one has no payload to hide, so only the first and last are compared.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kSaslOpen + " mechanism='PLAIN'>[redacted]</auth>");
    EXPECT_EQ(lines[2], "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>[redacted]</response>");
}

TEST_F(StreamTest, DigestResponseMatchesTheRfcFormula) {
    client.startSasl(SaslMechDigestMd5);
    conn->clearSent();
    // An escaped quote inside the nonce; LWS and upper-case directive names.
    const std::string challenge =
        "REALM = \"example.org\", nonce=\"ab\\\"c\\\\d\",qop=\"auth\",charset=utf-8,"
        "algorithm=md5-sess";
    // After C++ unescaping the nonce on the wire is ab\"c\\d, and after digest unescaping it is
    // ab"c\d, the value checked below.
    client.answerSaslChallenge(Base64::encode(challenge));
    const auto d = directives(responseText(sent()));
    EXPECT_EQ(d.at("username"), "alice");
    EXPECT_EQ(d.at("realm"), "example.org");
    EXPECT_EQ(d.at("nonce"), "ab\"c\\d");
    EXPECT_EQ(d.at("nc"), "00000001");
    EXPECT_EQ(d.at("qop"), "auth");
    EXPECT_EQ(d.at("digest-uri"), "xmpp/example.org");
    EXPECT_EQ(d.at("charset"), "utf-8");
    EXPECT_EQ(d.count("authzid"), 0u);
    const std::string& cnonce = d.at("cnonce");
    // The cnonce differs from run to run, so only its form can be checked: 32 lower-case hex
    // digits.
    ASSERT_EQ(cnonce.size(), 32u);
    EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The expected value is worked out with the cnonce the client just sent and with the unescaped
    // nonce; hashing the escaped form would not match.
    EXPECT_EQ(d.at("response"),
              rfc2831Response("alice", "example.org", "secret", "ab\"c\\d", cnonce, "xmpp/example.org"));
    // On the wire the nonce is escaped again, exactly once.
    EXPECT_NE(responseText(sent()).find("nonce=\"ab\\\"c\\\\d\""), std::string::npos);
}

TEST_F(StreamTest, DigestEscapesQuotedValuesAndDefaultsTheRealm) {
    client.jid().setUsername("a\"b\\c");
    client.startSasl(SaslMechDigestMd5);
    conn->clearSent();
    // No realm is offered here, and the answer is expected to name example.org instead.
    client.answerSaslChallenge(Base64::encode("nonce=\"xyz\""));
    const std::string text = responseText(sent());
    EXPECT_EQ(text.rfind("username=\"a\\\"b\\\\c\",realm=\"example.org\",nonce=\"xyz\",", 0), 0u) << text;
    const auto d = directives(text);
    // Escaping belongs to the wire only: the hash takes the user name as a"b\c, without the added
    // backslashes.
    EXPECT_EQ(d.at("response"),
              rfc2831Response("a\"b\\c", "example.org", "secret", "xyz", d.at("cnonce"), "xmpp/example.org"));
}

TEST_F(StreamTest, DigestChallengesWithoutAUsableNonceGetNoAnswer) {
    client.startSasl(SaslMechDigestMd5);
    // In turn: no nonce at all, a quote that never closes, two nonces, an empty challenge, and
    // bytes that are no directive list.
    const char* const challenges[] = {
        "realm=\"example.org\",qop=\"auth\"", "nonce=\"unterminated", "nonce=\"a\",nonce=\"b\"", "", "\x01\x02garbage=",
    };
    for (const char* challenge : challenges) {
        conn->clearSent();
        client.answerSaslChallenge(Base64::encode(challenge));
        // Nothing at all may be sent, not even an empty response element.
        EXPECT_EQ(sent(), "") << challenge;
    }
    conn->clearSent();
    // This one has no nonce either, but rspauth is the server's closing proof, so it is
    // acknowledged with an empty response.
    client.answerSaslChallenge(Base64::encode("rspauth=ea40f60335c427b5527b84dbabcdfffd"));
    EXPECT_EQ(sent(), "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
}

TEST_F(StreamTest, EachChallengeGetsAFreshCnonce) {
    client.startSasl(SaslMechDigestMd5);
    std::set<std::string> cnonces;
    for (int i = 0; i < 3; ++i) {
        conn->clearSent();
        client.answerSaslChallenge(Base64::encode("nonce=\"n\""));
        // A repeated cnonce would collapse in the set and leave it with fewer than three entries.
        cnonces.insert(directives(responseText(sent())).at("cnonce"));
    }
    EXPECT_EQ(cnonces.size(), 3u);
}

TEST_F(StreamTest, OtherMechanismsAnswerChallengesEmpty) {
    // The final 0 stands for no mechanism bit set, which is answered like the others.
    const int mechanisms[] = {SaslMechPlain, SaslMechAnonymous, SaslMechGssapi, 0};
    for (int mechanism : mechanisms) {
        client.startSasl(mechanism);
        conn->clearSent();
        client.answerSaslChallenge(Base64::encode("nonce=\"n\""));
        EXPECT_EQ(sent(), "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>") << mechanism;
    }
}

std::unique_ptr<Tag> parse(const std::string& xml) {
    struct Keep : TagHandler {
        std::unique_ptr<Tag> tag;
        // Keeps a copy of its own, so the tag stays usable after the parser is gone. With several
        // top-level elements the last one would win.
        void handleTag(Tag* t) override { tag.reset(t->deepCopy()); }
    } keep;
    Parser parser(&keep);
    EXPECT_TRUE(parser.feed(xml));
    // The move must be spelled out: keep.tag is a member, not a local variable, and a unique_ptr
    // cannot be copied.
    return std::move(keep.tag);
}

TEST(SaslFailure, RecordTable) {
    // "before" is the error set in advance. Rows with an unknown condition start from a nonzero
    // value and expect it back, which shows that nothing was written. That includes " 1", whose
    // leading space keeps it from matching "1". In the two rows with two known conditions the
    // second one is expected.
    const struct {
        const char* xml;
        int before;
        int expected;
    } cases[] = {
        {"<failure><not-authorized/><aborted/></failure>", 0, SaslAborted},
        {"<failure><not-authorized/></failure>", 0, SaslNotAuthorized},
        {"<failure><temporary-auth-failure/></failure>", 0, SaslTemporaryAuthFailure},
        {"<failure><error><ip-limit/><not-allowed/></error></failure>", 0, AuthClientNotAllowed},
        {"<failure><error><ip-limit/></error></failure>", 0, AuthIpLimit},
        {"<failure><error><other/></error></failure>", 6, 6},
        {"<iq><query><offline><condition>1</condition></offline></query></iq>", 0, AuthOffline1},
        {"<iq><query><offline><condition>2</condition></offline></query></iq>", 0, AuthOffline2},
        {"<iq><query><offline><condition> 1</condition></offline></query></iq>", 3, 3},
        {"<failure><bogus/></failure>", 6, 6},
    };
    for (const auto& c : cases) {
        TestClient client;
        client.setAuthError(static_cast<AuthError>(c.before));
        const auto tag = parse(c.xml);
        // Stops the test here, since the next line would otherwise pass on a null tag.
        ASSERT_NE(tag, nullptr);
        client.recordSaslFailure(tag.get());
        EXPECT_EQ(client.authError(), c.expected) << c.xml;
    }
}

TEST_F(StreamTest, AuthErrorSurvivesDisconnection) {
    client.setAuthError(SaslNotAuthorized);
    // The error is set before disconnecting, so a disconnect that cleared it would show up below.
    client.disconnect(ConnAuthenticationFailed);
    EXPECT_EQ(client.authError(), SaslNotAuthorized);
}

}  // namespace
}  // namespace xmpp::test
