/*
 * Plays the server towards a client over an in-memory connection and checks the login step by
 * step: authentication, stream restart, compression, binding, session and roster. A test feeds
 * server text with serve(), collects what the client sent with take() or takeOne(), and compares
 * the recorder's log of events, errors and disconnections. Taking removes the texts, so each check
 * sees what was sent since the last one. Most failure tests are tables whose rows get a fresh
 * harness, which keeps one row's state out of the next. Presence and the client's destruction are
 * checked at the end.
 */
#include "tests/xmpp/loginharness.h"

#include "xmpp/stream/compressionbase.h"
#include "xmpp/xml/md5.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/vcardupdate.h"

#include <gtest/gtest.h>

#include <map>

using namespace xmpptest;
using xmpp::Client;
using xmpp::Tag;

namespace {

// "a=\"b\",c=d" into a map, quotes removed.
std::map<std::string, std::string> digestFields(const std::string& text) {
    // For a="b",c=d the first '=' is at 1 and the closing quote at 4, so the value is the one
    // character at 3; the end moves to the comma at 5 and the next name starts at 6. A comma
    // inside quotes stays part of the value. Text without a further '=' ends the loop.
    std::map<std::string, std::string> fields;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eq = text.find('=', pos);
        if (eq == std::string::npos) break;
        const std::string name = text.substr(pos, eq - pos);
        size_t end;
        std::string value;
        if (eq + 1 < text.size() && text[eq + 1] == '"') {
            end = text.find('"', eq + 2);
            value = text.substr(eq + 2, end - eq - 2);
            // Without a closing quote the value is the rest of the text, and the end is set so
            // that the loop stops.
            end = end == std::string::npos ? text.size() : end + 1;
        } else {
            end = text.find(',', eq + 1);
            if (end == std::string::npos) end = text.size();
            value = text.substr(eq + 1, end - eq - 1);
        }
        fields[name] = value;
        pos = end + 1;
    }
    return fields;
}

std::string md5Hex(const std::string& data) {
    xmpp::MD5 md5;
    md5.feed(data);
    return md5.hexDigest();
}

// The 16 raw bytes, not their hex form: the first part of the digest computation needs them this
// way.
std::string md5Raw(const std::string& data) {
    xmpp::MD5 md5;
    md5.feed(data);
    return md5.binaryDigest();
}

// The DIGEST-MD5 response value, computed independently of the library.
std::string expectedDigest(const std::string& realm, const std::string& nonce, const std::string& cnonce) {
    // The inner hash goes in as raw bytes while the later ones go in as hex; mixing the two up
    // gives a different response. The count 00000001 and the word auth must equal the nc and qop
    // fields the client sends, which the login test checks separately.
    const std::string a1 = md5Raw(kUser + ":" + realm + ":" + kPassword) + ":" + nonce + ":" + cnonce;
    const std::string ha1 = md5Hex(a1);
    const std::string ha2 = md5Hex("AUTHENTICATE:xmpp/" + kDomain);
    return md5Hex(ha1 + ":" + nonce + ":00000001:" + cnonce + ":auth:" + ha2);
}

// A compressor that could not set itself up.
class BrokenCompression : public xmpp::CompressionBase {
public:
    explicit BrokenCompression(xmpp::CompressionDataHandler* h) : CompressionBase(h) {}
    // Both directions are only counted, so a test can show that the client left this compressor
    // alone.
    void compress(const std::string&) override { ++calls; }
    void decompress(const std::string&) override { ++calls; }
    int calls = 0;
};

const std::string kRosterResult =
    "<iq type='result' id='%ID%'><query xmlns='jabber:iq:roster' ver='7'>"
    "<item jid='bob@" +
    kDomain + "' name='Bob' subscription='both'/></query></iq>";

// The client chooses the id of its roster request, so it has to be read from the request first.
// The 4 is the length of the placeholder.
std::string rosterResult(const std::string& id) {
    std::string s = kRosterResult;
    s.replace(s.find("%ID%"), 4, id);
    return s;
}

// Finds the roster request among the client's texts and returns its id.
std::string rosterRequestId(const std::vector<std::string>& texts) {
    // One text may hold several elements, so each is parsed and looked at. A roster iq of another
    // type, such as a set, does not count as the request.
    for (const std::string& text : texts) {
        for (auto& tag : parseElements(text)) {
            if (tag->elementName() == "iq" && tag->attributeValue("type") == "get" &&
                tag->hasChildWithAttribute("query", "xmlns", xmpp::NS_ROSTER))
                return tag->attributeValue("id");
        }
    }
    // The empty string stands for no request, which some tests expect.
    return std::string();
}

}  // namespace

// The bits are compared as a whole, so a row also fails on a bit too many: the unknown mechanism
// X-OTHER and the method lzw's neighbour must each leave exactly the bits listed. An empty list
// built by features() still gives 0x20, while a bare features element and a null pointer give 0.
TEST(ClientFeatures, ParsesEveryFeatureAndMechanismBit) {
    struct Case {
        std::string xml;
        int bits;
    } cases[] = {
        {features(kBindFeature + kSessionFeature), 0x1 | 0x2},
        {features("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
                  "<register xmlns='http://jabber.org/features/iq-register'/>" +
                  kAuthFeature),
         0x8 | 0x10 | 0x20},
        {features("<compression xmlns='http://jabber.org/features/compress'>"
                  "<method>zlib</method><method>lzw</method></compression>"),
         0x40 | 0x80},
        {features(mechanisms({"DIGEST-MD5", "PLAIN", "ANONYMOUS", "EXTERNAL", "GSSAPI", "X-OTHER"})),
         xmpp::SaslMechDigestMd5 | xmpp::SaslMechPlain | xmpp::SaslMechAnonymous | xmpp::SaslMechExternal |
             xmpp::SaslMechGssapi},
        // Nothing known stands for the legacy login.
        {features("<other xmlns='urn:x'/>"), 0x20},
        {features(""), 0x20},
        // Known names in another namespace are not features.
        {features("<bind xmlns='urn:wrong'/><mechanisms><mechanism>PLAIN</mechanism></mechanisms>"), 0x20},
        {"<features/>", 0},
    };
    for (const Case& c : cases) {
        auto tags = parseElements(c.xml);
        ASSERT_EQ(tags.size(), 1u) << c.xml;
        EXPECT_EQ(Client::parseFeatures(tags[0].get()), c.bits) << c.xml;
    }
    EXPECT_EQ(Client::parseFeatures(nullptr), 0);
}

// The whole login as this system runs it: DIGEST-MD5, account attributes,
// restart, compression and restart, binding, session, roster.
TEST(ClientLogin, FullTranscriptWithDigestCompressionBindSessionAndRoster) {
    LoginHarness h;
    h.connect();
    {
        // Just the header: the client must not say anything more before it has seen the server's
        // features.
        auto texts = h.take();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], clientHeader());
    }

    // PLAIN is listed first and the legacy login is offered too, yet DIGEST-MD5 has to be chosen.
    // Compression is on offer already but must wait until after the authentication.
    h.serve(serverHeader() + features(mechanisms({"PLAIN", "DIGEST-MD5"}) + kAuthFeature + kZlibFeature));
    auto auth = h.takeOne();
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->toXml(), "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>");

    const std::string nonce = "OA6MG9tEQGm2hh";
    h.serve("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
            xmpp::Base64::encode("realm=\"" + kDomain + "\",nonce=\"" + nonce +
                                 "\",qop=\"auth\",charset=utf-8,algorithm=md5-sess") +
            "</challenge>");
    auto response = h.takeOne();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->elementName(), "response");
    auto fields = digestFields(decode64(response->text()));
    EXPECT_EQ(fields["username"], kUser);
    EXPECT_EQ(fields["realm"], kDomain);
    EXPECT_EQ(fields["nonce"], nonce);
    EXPECT_EQ(fields["nc"], "00000001");
    EXPECT_EQ(fields["qop"], "auth");
    EXPECT_EQ(fields["digest-uri"], "xmpp/" + kDomain);
    // The client makes up this value, so only its length can be expected; it is then fed into the
    // independent computation to check the response.
    EXPECT_EQ(fields["cnonce"].size(), 32u);
    EXPECT_EQ(fields["response"], expectedDigest(kDomain, nonce, fields["cnonce"]));

    // This second challenge asks for no new data. The client acknowledges it with an empty
    // response before the server reports success.
    h.serve("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
            xmpp::Base64::encode("rspauth=ea40f60335c427b5527b84dbabcdfffd") + "</challenge>");
    auto rsp = h.takeOne();
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->elementName(), "response");
    EXPECT_EQ(rsp->text(), "");

    // The three extra attributes reach the listener as the account entry "Alice Liddell|c42|2" in
    // the log compared at the end.
    h.serve(
        "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl' realname='Alice Liddell' "
        "cid='c42' ctype='2'/>");
    {
        auto texts = h.take();
        ASSERT_EQ(texts.size(), 1u);
        // Success restarts the stream: the same header goes out again, and nothing else until new
        // features arrive.
        EXPECT_EQ(texts[0], clientHeader());
    }

    // Binding and session are offered together with compression, and compression has to come
    // first.
    h.serve(serverHeader("s2") + features(kZlibFeature + kBindFeature + kSessionFeature));
    auto compress = h.takeOne();
    ASSERT_TRUE(compress);
    EXPECT_EQ(compress->toXml(),
              "<compress xmlns='http://jabber.org/protocol/compress'><method>zlib</method></compress>");

    h.serveCompressed();
    {
        auto texts = h.take();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], clientHeader());  // read back through the inflater
    }

    h.serve(serverHeader("s3") + features(kBindFeature + kSessionFeature));
    auto bind = h.takeOne();
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->toXml(),
              "<iq type='set' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
              "<resource>desk</resource></bind></iq>");

    // The server answers with desk-7 although desk was asked for, so the check fails if the client
    // keeps its own wish instead of the JID it was given.
    const std::string bound = kUser + "@" + kDomain + "/desk-7";
    h.serve("<iq type='result' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + bound +
            "</jid></bind></iq>");
    EXPECT_EQ(h.client.ownJid().full(), bound);
    EXPECT_TRUE(h.client.resourceBound());
    auto session = h.takeOne();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->toXml(),
              "<iq type='set' id='session'><session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>");

    h.serve("<iq type='result' id='session'/>");
    const std::string rosterId = rosterRequestId(h.take());
    ASSERT_FALSE(rosterId.empty());
    EXPECT_EQ(h.recorder.connects, 0) << "the login is finished by the roster result only";

    h.serve(rosterResult(rosterId));
    EXPECT_EQ(h.recorder.connects, 1);
    EXPECT_TRUE(h.recorder.disconnects.empty());

    // The order matters as much as the entries. Shorter logins in the tests below show where the
    // numbers belong: {3} right after the auth, no 6 without the session feature, no 7 with the
    // roster request switched off.
    const std::vector<std::string> expected = {
        "event 3", "account Alice Liddell|c42|2", "event 2", "event 5", "event 6", "event 7", "event 8", "connect"};
    EXPECT_EQ(h.recorder.log, expected);
}

TEST(ClientLogin, PlainIsChosenWhenDigestIsNotOffered) {
    LoginHarness h;
    h.connect();
    // Drops the stream header, so that takeOne() below finds the auth element alone.
    h.take();
    h.serve(serverHeader() + features(mechanisms({"PLAIN"}) + kAuthFeature));
    auto auth = h.takeOne();
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->attributeValue("mechanism"), "PLAIN");
    // An empty first part, then the login name with its domain, then the password, separated by
    // zero bytes. The explicit length 1 is needed, because "\0" taken as a plain C string would be
    // empty.
    EXPECT_EQ(decode64(auth->text()), std::string("\0", 1) + kUser + "@" + kDomain + std::string("\0", 1) + kPassword);
    EXPECT_EQ(h.recorder.streamEvents, std::vector<int>{3});
}

TEST(ClientLogin, DigestNotAllowedByMaskFallsBackToPlain) {
    LoginHarness h;
    // Set before connecting, so it is in force when the features arrive; DIGEST-MD5 is offered
    // first and still passed over.
    h.client.setSaslMechanisms(xmpp::SaslMechPlain);
    h.connect();
    h.take();
    h.serve(serverHeader() + features(mechanisms({"DIGEST-MD5", "PLAIN"})));
    auto auth = h.takeOne();
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->attributeValue("mechanism"), "PLAIN");
}

TEST(ClientLogin, NoKnownMechanismDisconnectsWith12) {
    LoginHarness h;
    h.connect();
    // Binding is offered as well, but it must not be tried on a stream that could not
    // authenticate.
    h.serve(serverHeader() + features(mechanisms({"SCRAM-SHA-1"}) + kBindFeature));
    EXPECT_EQ(h.recorder.disconnects, std::vector<int>{xmpp::ConnNoSupportedAuth});
    EXPECT_TRUE(h.logs.hasLine(xmpp::LogError, xmpp::AreaClient,
                               "the server doesn't support any auth mechanisms we know about"));
}

// A server that takes credentials only over an encrypted stream (which this
// build does not offer): the encryption offered alone, or the SASL failure
// that says so, ends the login as "TLS not available", not as a login
// method unknown or a refused password.
TEST(ClientLogin, AServerThatRequiresEncryptionEndsTheLoginAsTlsNotAvailable) {
    const struct {
        const char* name;
        std::string offered;
        const char* failure;  // answered to the auth, if any
        int reason;
    } rows[] = {
        {"required", "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>", nullptr,
         xmpp::ConnTlsNotAvailable},
        {"offered alone", "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", nullptr, xmpp::ConnTlsNotAvailable},
        {"beside an unknown mechanism",
         "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" + mechanisms({"SCRAM-SHA-1"}), nullptr,
         xmpp::ConnTlsNotAvailable},
        {"failure encryption-required", mechanisms({"PLAIN"}),
         "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><encryption-required/></failure>",
         xmpp::ConnTlsNotAvailable},
        {"failure malformed-request", mechanisms({"PLAIN"}),
         "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><malformed-request/></failure>",
         xmpp::ConnAuthenticationFailed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LoginHarness h;
        h.connect();
        h.take();
        h.serve(serverHeader() + features(row.offered));
        // Rows without a failure text must end on the features alone. In the others an auth has to
        // go out first, and the condition inside the failure decides the reason:
        // encryption-required gives "TLS not available", malformed-request an ordinary
        // authentication failure.
        if (row.failure) {
            ASSERT_TRUE(h.takeOne());
            h.serve(row.failure);
        }
        EXPECT_EQ(h.recorder.disconnects, std::vector<int>{row.reason});
    }
}

TEST(ClientLogin, WithoutCredentialsFinishesAtOnceWithoutRoster) {
    // Built from a domain alone, without user or password, and therefore set up by hand instead of
    // through the harness.
    Client client(kDomain);
    Recorder recorder(&client);
    client.addConnectionListener(&recorder);
    auto* conn = new xmpp::MemoryConnection(&client);
    client.setConnection(conn);
    ASSERT_TRUE(client.connect(false));
    // The header is dropped here, so the empty text checked at the end proves that nothing
    // followed it.
    conn->clearSent();
    conn->inject(serverHeader() + features(mechanisms({"PLAIN", "DIGEST-MD5"}) + kBindFeature));
    conn->drain();
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"event 8", "connect"}));
    EXPECT_EQ(conn->sent(), "") << "no auth and no roster request";
}

TEST(ClientLogin, RosterRequestSwitchedOffFinishesAfterBinding) {
    LoginHarness h;
    // Must come before the binding is answered, since that answer is what would set off the roster
    // request.
    h.client.disableRosterRequest();
    h.loginPlain(kBindFeature);
    h.take();
    h.serve(
        "<iq type='result' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
        "<jid>alice@" +
        kDomain + "/desk</jid></bind></iq>");
    EXPECT_TRUE(rosterRequestId(h.take()).empty());
    // Compared with a login that asks for the roster, 8 follows 5 directly and no roster answer is
    // awaited.
    EXPECT_EQ(h.recorder.streamEvents, (std::vector<int>{3, 5, 8}));
    EXPECT_EQ(h.recorder.connects, 1);
}

// The legacy login is on offer in the first two rows, but a SASL mechanism is preferred. The last
// row has nothing to authenticate with, so login() has to return false and send nothing.
TEST(ClientLogin, ExplicitLoginStartsTheBestOfferedMechanism) {
    struct Case {
        std::string offer;
        std::string sent;  // empty: nothing starts
    } cases[] = {
        {mechanisms({"PLAIN", "DIGEST-MD5"}) + kAuthFeature, "auth DIGEST-MD5"},
        {mechanisms({"PLAIN"}) + kAuthFeature, "auth PLAIN"},
        {kBindFeature, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offer);
        Client client(kDomain);  // no credentials: the features finish the login at once
        client.setUsername(kUser);
        client.setPassword("");
        auto* conn = new xmpp::MemoryConnection(&client);
        client.setConnection(conn);
        ASSERT_TRUE(client.connect(false));
        conn->inject(serverHeader() + features(c.offer));
        conn->drain();
        // Drops what was sent up to here, so that the text parsed below comes from login() alone.
        conn->clearSent();
        EXPECT_EQ(client.login(), !c.sent.empty());
        auto tags = parseElements(conn->sent());
        if (c.sent.empty()) {
            EXPECT_TRUE(tags.empty());
        } else {
            ASSERT_EQ(tags.size(), 1u);
            EXPECT_EQ(tags[0]->elementName() + " " + tags[0]->attributeValue("mechanism"), c.sent);
        }
    }
}

TEST(ClientLogin, CompressionIsNotRequestedWhenTheCompressorIsBroken) {
    LoginHarness h;
    h.connect();
    // The pointer is read again at the end of the test, after the client has been given it, so the
    // client must still be holding the object then.
    auto* broken = new BrokenCompression(&h.client);
    h.client.setCompression(broken);
    h.serve(serverHeader() + features(mechanisms({"PLAIN"})));
    h.serve("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    h.take();
    // Compression is offered, yet the next request has to be the bind: the client goes on
    // uncompressed instead of failing. The event 2 of the full transcript is absent below.
    h.serve(serverHeader("s2") + features(kZlibFeature + kBindFeature));
    auto bind = h.takeOne();
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->attributeValue("id"), "bind");
    EXPECT_EQ(broken->calls, 0);
    EXPECT_EQ(h.recorder.streamEvents, (std::vector<int>{3, 5}));
}

TEST(ClientLogin, CompressionFailureDisconnectsWith15) {
    LoginHarness h;
    // Compression is offered beside binding, so the compress request is the one outstanding when
    // the failure arrives. The client does not carry on uncompressed after a refusal; the stream
    // ends and the authenticated state is dropped.
    h.loginPlain(kZlibFeature + kBindFeature);
    h.serve("<failure xmlns='http://jabber.org/protocol/compress'><setup-failed/></failure>");
    EXPECT_EQ(h.recorder.disconnects, std::vector<int>{xmpp::ConnCompressionFailed});
    EXPECT_FALSE(h.client.authed());
}

TEST(ClientLogin, SecondFeaturesAfterBindingSendNoSecondBind) {
    LoginHarness h;
    h.loginPlain(kBindFeature);
    h.take();
    // Emptied after the bind request has gone out, so the resource name that holds from here on is
    // the one in the server's answer.
    h.client.setResource("");
    h.serve(
        "<iq type='result' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
        "<jid>alice@" +
        kDomain + "/r</jid></bind></iq>");
    h.take();
    // The same offer on a stream that is already bound. The empty take shows that neither a bind
    // nor any other request answers it.
    h.serve(features(kBindFeature));
    EXPECT_TRUE(h.take().empty());
}

TEST(ClientLogin, BindRequestWithoutResourceHasNoResourceChild) {
    LoginHarness h;
    // Has to come before loginPlain, during which the bind request is sent.
    h.client.setResource("");
    h.loginPlain(kBindFeature);
    auto texts = h.take();
    ASSERT_FALSE(texts.empty());
    // Earlier texts of the login may still be in the list; the bind request is the last one.
    auto tags = parseElements(texts.back());
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0]->toXml(), "<iq type='set' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></iq>");
}

// Error replies to the bind request: each is reported with its code and
// ends the login, with code 405 or "not-allowed" and with "forbidden" as
// their own reasons, an error of type "wait" as a request for a later
// attempt, any other as a refused binding (no earlier authentication error
// standing for it).
TEST(ClientLogin, BindErrorsAreReportedAndEndTheLogin) {
    const std::string stanzas = " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'";
    const int refused = xmpp::ConnBindRefused;
    // The two numbers follow different rules. The reported code depends on the error's type
    // together with its condition, the disconnection mostly on the condition or code: forbidden is
    // reported as 5 with type auth or modify and as 0 with type cancel, but ends as
    // ConnBindForbidden each time. The empty last row is an error iq without an error child.
    struct Case {
        std::string error;
        int bindError;
        int disconnect;
    } cases[] = {
        {"<error code='405' type='cancel'><x/></error>", 0, xmpp::ConnBindNotAllowed},  // cancel decides the code
        {"<error code='405' type='auth'/>", 4, xmpp::ConnBindNotAllowed},
        {"<error type='auth'><forbidden" + stanzas + "/></error>", 5, xmpp::ConnBindForbidden},
        {"<error type='modify'><bad-request" + stanzas + "/></error>", 1, refused},
        {"<error type='modify'><forbidden" + stanzas + "/></error>", 5, xmpp::ConnBindForbidden},
        {"<error type='cancel'><not-allowed" + stanzas + "/></error>", 2, xmpp::ConnBindNotAllowed},
        {"<error type='cancel'><forbidden" + stanzas + "/></error>", 0, xmpp::ConnBindForbidden},
        {"<error type='cancel'><conflict" + stanzas + "/></error>", 3, refused},
        {"<error type='wait'><internal-server-error" + stanzas + "/></error>", 0, xmpp::ConnTryLater},
        {"<error type='wait'><resource-constraint" + stanzas + "/></error>", 0, xmpp::ConnTryLater},
        {"", 0, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        LoginHarness h;
        h.client.setAuthError(xmpp::SaslNotAuthorized);  // an earlier attempt's
        h.loginPlain(kBindFeature + kSessionFeature);
        h.take();
        h.serve("<iq type='error' id='bind'>" + c.error + "</iq>");
        EXPECT_EQ(h.recorder.bindErrors, std::vector<int>{c.bindError});
        EXPECT_EQ(h.recorder.disconnects, std::vector<int>{c.disconnect});
        // Told about the error before the disconnection.
        EXPECT_EQ(h.recorder.log.back(), "disconnect " + std::to_string(c.disconnect));
        // These two reasons must not look like a failed password, so the error left from before
        // has to be gone by the time the listener hears of the disconnection. The rows with a
        // reason of their own do not check this.
        if (c.disconnect == refused || c.disconnect == xmpp::ConnTryLater) {
            EXPECT_EQ(h.recorder.authErrorsSeen, std::vector<int>{xmpp::AuthErrorUndefined});
        }
        EXPECT_EQ(h.recorder.connects, 0);
    }
}

// Error replies to the session request: reported with their code, and the
// login ends as a refused session, or, for an error of type "wait", as a
// request for a later attempt.
TEST(ClientLogin, SessionErrorsAreReportedAndEndTheLogin) {
    const std::string stanzas = " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'";
    // A condition counts only with the type that belongs to it: conflict is 3 with type cancel but
    // 0 with type auth. The disconnection has a default, so just the "wait" row names another.
    struct Case {
        std::string error;
        int code;
        int disconnect = xmpp::ConnSessionRefused;
    } cases[] = {
        {"<error type='wait'><internal-server-error" + stanzas + "/></error>", 1, xmpp::ConnTryLater},
        {"<error type='auth'><forbidden" + stanzas + "/></error>", 2},
        {"<error type='cancel'><conflict" + stanzas + "/></error>", 3},
        {"<error type='auth'><conflict" + stanzas + "/></error>", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        LoginHarness h;
        h.client.setAuthError(xmpp::SaslNotAuthorized);  // an earlier attempt's
        h.loginPlain(kBindFeature + kSessionFeature);
        // The session request goes out only after the binding is answered, so this comes before
        // the error.
        h.serve(
            "<iq type='result' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
            "<jid>alice@" +
            kDomain + "/desk</jid></bind></iq>");
        h.take();
        h.serve("<iq type='error' id='session'>" + c.error + "</iq>");
        EXPECT_EQ(h.recorder.sessionErrors, std::vector<int>{c.code});
        EXPECT_EQ(h.recorder.disconnects, std::vector<int>{c.disconnect});
        EXPECT_EQ(h.recorder.authErrorsSeen, std::vector<int>{xmpp::AuthErrorUndefined});
        EXPECT_EQ(h.recorder.connects, 0);
    }
}

TEST(ClientLogin, WithoutSessionFeatureBindingGoesStraightToRoster) {
    LoginHarness h;
    h.loginPlain(kBindFeature);
    h.take();
    h.serve(
        "<iq type='result' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
        "<jid>alice@" +
        kDomain + "/desk</jid></bind></iq>");
    EXPECT_FALSE(rosterRequestId(h.take()).empty());
    // The list stops at 7, as the roster has been requested but not answered; 6 is absent because
    // no session was offered.
    EXPECT_EQ(h.recorder.streamEvents, (std::vector<int>{3, 5, 7}));
}

// The roster's answer completes the login: an error in its place ends it at
// once as a refused roster (a "wait" as a request for a later attempt), and
// a result that comes after it finishes nothing.
TEST(ClientLogin, RosterErrorsEndTheLogin) {
    const std::string stanzas = " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'";
    const struct {
        std::string error;
        int disconnect;
    } cases[] = {
        {"<error type='cancel'><service-unavailable" + stanzas + "/></error>", xmpp::ConnRosterRefused},
        {"<error type='auth'><forbidden" + stanzas + "/></error>", xmpp::ConnRosterRefused},
        {"", xmpp::ConnRosterRefused},
        {"<error type='wait'><internal-server-error" + stanzas + "/></error>", xmpp::ConnTryLater},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        LoginHarness h;
        h.client.setAuthError(xmpp::SaslNotAuthorized);  // an earlier attempt's
        h.loginPlain(kBindFeature);
        h.take();
        h.serve(
            "<iq type='result' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
            "<jid>alice@" +
            kDomain + "/desk</jid></bind></iq>");
        // Kept for two uses: the error must carry this id to be taken as the answer, and the late
        // result below repeats it.
        const std::string id = rosterRequestId(h.take());
        ASSERT_FALSE(id.empty());
        h.serve("<iq type='error' id='" + id + "'>" + c.error + "</iq>");
        EXPECT_EQ(h.recorder.disconnects, std::vector<int>{c.disconnect});
        EXPECT_EQ(h.recorder.authErrorsSeen, std::vector<int>{xmpp::AuthErrorUndefined});
        // The same id again with a good result. The login was ended by the error, so this must not
        // report a connection after all.
        h.serve(rosterResult(id));
        EXPECT_EQ(h.recorder.connects, 0);
    }
}

TEST(ClientLogin, BindResultWithoutJidIsIgnored) {
    LoginHarness h;
    h.loginPlain(kBindFeature);
    h.take();
    // The JID is compared with its value before the answer, so the test does not depend on which
    // resource it holds by then.
    const std::string before = h.client.ownJid().full();
    h.serve("<iq type='result' id='bind'/>");
    EXPECT_EQ(h.client.ownJid().full(), before);
    EXPECT_FALSE(h.client.resourceBound());
    // Without a usable answer the login stands still: neither a session nor a roster request goes
    // out.
    EXPECT_TRUE(h.take().empty());
}

// A contact must not be able to steer the login: the answers with the fixed
// ids and the service's refusals count only from the server or the account.
TEST(ClientLogin, ForeignBindAnswerDoesNotOverwriteTheOwnJid) {
    LoginHarness h;
    h.loginPlain(kBindFeature);
    h.take();
    // Type, id and content below are those of a real answer; the sender alone differs.
    const std::string mallory = "mallory@" + kDomain + "/x";
    h.serve("<iq type='result' id='bind' from='" + mallory + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" +
            mallory + "</jid></bind></iq>");
    EXPECT_EQ(h.client.ownJid().bare(), kUser + "@" + kDomain);
    // The foreign answer must not use up the outstanding request either, or the genuine one that
    // follows would find nothing to answer.
    EXPECT_FALSE(h.client.resourceBound());

    // The server's own answer, with its domain as sender, still binds.
    h.serve("<iq type='result' id='bind' from='" + kDomain +
            "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@" + kDomain + "/desk</jid></bind></iq>");
    EXPECT_TRUE(h.client.resourceBound());
    EXPECT_EQ(h.client.ownJid().full(), "alice@" + kDomain + "/desk");
}

TEST(ClientLogin, BindAnswerWithoutOutstandingRequestIsNotTaken) {
    LoginHarness h;
    // Binding alone is offered, so no session is ever requested in this test; the session result
    // further down therefore has no request to answer.
    h.loginPlain(kBindFeature);
    h.serve(
        "<iq type='result' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
        "<jid>alice@" +
        kDomain + "/desk</jid></bind></iq>");
    h.take();
    // A second answer arrives when nothing is outstanding.
    h.serve(
        "<iq type='result' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
        "<jid>alice@" +
        kDomain + "/other</jid></bind></iq>");
    EXPECT_EQ(h.client.ownJid().full(), "alice@" + kDomain + "/desk");
    // An unasked result must not finish the login, which is still waiting for the roster.
    h.serve("<iq type='result' id='session'/>");
    EXPECT_EQ(h.recorder.connects, 0);
}

TEST(ClientLogin, ForeignRefusalsDoNotEndTheStream) {
    const std::string mallory = "mallory@" + kDomain + "/x";
    // Two elements carry the offline condition, in a message and in an iq, and two imitate a bind
    // error, by condition and by code. The bind request is outstanding when they arrive, so the
    // sender is the one thing that speaks against the last two.
    const std::string elements[] = {
        "<message from='" + mallory + "'><query><offline><condition>1</condition></offline></query></message>",
        "<iq type='set' id='q1' from='" + mallory +
            "'><query xmlns='urn:x'><offline><condition>4</condition></offline></query></iq>",
        "<iq type='error' id='bind' from='" + mallory +
            "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><error><forbidden/><not-allowed/></error></iq>",
        "<iq type='error' id='bind' from='" + mallory + "'><error code='405'/></iq>",
    };
    for (const std::string& xml : elements) {
        SCOPED_TRACE(xml);
        // A new login for each element, so that a reaction to one cannot hide or cause a reaction
        // to the next.
        LoginHarness h;
        h.loginPlain(kBindFeature);
        h.serve(xml);
        EXPECT_TRUE(h.recorder.disconnects.empty());
        EXPECT_TRUE(h.recorder.bindErrors.empty());
        EXPECT_EQ(h.client.authError(), xmpp::AuthErrorUndefined);
        EXPECT_EQ(h.client.connectionState(), 2);
    }
}

TEST(ClientLogin, OwnAccountMayCarryTheOfflineCondition) {
    LoginHarness h;
    h.loginPlain(kBindFeature);
    // Another resource of the same account is accepted as sender, as only the account has to
    // match. Condition 3 ends the stream with the reason of the same number.
    h.serve("<message from='" + kUser + "@" + kDomain +
            "/phone'><query><offline><condition>3</condition></offline></query></message>");
    EXPECT_EQ(h.recorder.disconnects, std::vector<int>{xmpp::ConnOffline3});
}

TEST(ClientLogin, DisconnectClearsTheLoginState) {
    LoginHarness h;
    h.loginPlain(kBindFeature);
    h.serve(
        "<iq type='result' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
        "<jid>alice@" +
        kDomain + "/desk</jid></bind></iq>");
    ASSERT_TRUE(h.client.authed());
    ASSERT_TRUE(h.client.resourceBound());
    h.client.disconnectByUser();
    EXPECT_EQ(h.recorder.disconnects, std::vector<int>{xmpp::ConnUserDisconnected});
    EXPECT_FALSE(h.client.authed());
    EXPECT_FALSE(h.client.resourceBound());
    // Features of the old stream must not linger, as the next login has to go by what the new
    // stream offers.
    EXPECT_EQ(h.client.streamFeatures(), 0);

    // A new stream logs in from the start again.
    h.connect();
    h.take();
    // Served to the same client object: an auth element going out shows that it no longer believes
    // itself authenticated or bound.
    h.serve(serverHeader("n2") + features(mechanisms({"PLAIN"})));
    auto auth = h.takeOne();
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->elementName(), "auth");
}

TEST(ClientPresence, PriorityIsClampedAndExtensionsFollowIt) {
    LoginHarness h;
    h.connect();
    h.take();
    h.client.addPresenceExtension(new xmpp::VCardUpdate(std::string("abc")));
    // The priority has to fit a signed byte, -128 to 127, so 300 is sent as 127 and -300 further
    // down as -128.
    h.client.setPresence(xmpp::PresenceAway, 300, "lunch");
    auto p = h.takeOne();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->elementName(), "presence");
    ASSERT_TRUE(p->childNamed("priority"));
    EXPECT_EQ(p->childNamed("priority")->text(), "127");
    EXPECT_EQ(p->childNamed("status")->text(), "lunch");
    // A reference into the element held by p, so it must not be read once p is replaced below.
    const auto& children = p->childList();
    ASSERT_GE(children.size(), 2u);
    // The extension comes last and the priority directly before it.
    EXPECT_EQ(children[children.size() - 2]->elementName(), "priority");
    EXPECT_EQ(children.back()->elementName(), "x");

    h.client.setPresence(xmpp::PresenceAvailable, -300, "");
    p = h.takeOne();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->childNamed("priority")->text(), "-128");

    // This presence is kept but not sent: nothing goes out, while the client still remembers the
    // priority 5.
    h.client.setPresence(xmpp::PresenceNone, 5, "gone");
    EXPECT_TRUE(h.take().empty());
    EXPECT_EQ(h.client.priority(), 5);
}

TEST(ClientPresence, NothingIsSentOrQueuedWhileNotConnected) {
    LoginHarness h;
    // Set before there is a stream. It must neither go out at once nor be saved up, so the header
    // is the single text after connecting.
    h.client.setPresence(xmpp::PresenceAvailable, 1, "early");
    h.connect();
    auto texts = h.take();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], clientHeader());
}

TEST(ClientLifetime, DestructorTracesEvenWithoutConnecting) {
    // Capturing starts before the client exists. The braces below end its life before the output
    // is collected, so the destructor's line is in it.
    testing::internal::CaptureStdout();
    { Client client(kDomain); }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("~Client\n"), std::string::npos);
}
