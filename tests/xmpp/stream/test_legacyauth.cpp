#include "tests/xmpp/loginharness.h"

#include "xmpp/client/nonsaslauth.h"
#include "xmpp/xml/sha.h"

#include <gtest/gtest.h>

using namespace xmpptest;

namespace {

const std::string kFieldsWithDigest =
    "<query xmlns='jabber:iq:auth'><username/><password/><digest/><resource/></query>";
const std::string kFieldsPlain = "<query xmlns='jabber:iq:auth'><username/><password/><resource/></query>";

std::string sha1Hex(const std::string& data) {
    xmpp::SHA sha;
    sha.feed(data);
    return sha.hexDigest();
}

// Connects with a header carrying streamId (none when empty) and features that
// leave only the legacy login; returns the field request.
std::unique_ptr<xmpp::Tag> startLegacy(LoginHarness& h, const std::string& streamId,
                                       const std::string& offer = kAuthFeature) {
    h.connect();
    h.take();
    h.serve(serverHeader(streamId) + features(offer));
    return h.takeOne();
}

}  // namespace

TEST(NonSaslAuth, DigestOfStreamIdAndPassword) {
    // SHA-1 of "abc" is the FIPS 180-1 example value.
    EXPECT_EQ(xmpp::NonSaslAuth::digest("a", "bc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(xmpp::NonSaslAuth::digest("sid", kPassword), sha1Hex("sid" + kPassword));
}

TEST(NonSaslAuth, LoginWithDigestCompletesWithoutRestartOrBinding) {
    LoginHarness h;
    auto get = startLegacy(h, "3BF2A7");
    ASSERT_TRUE(get);
    EXPECT_EQ(h.recorder.streamEvents, std::vector<int>{3});
    EXPECT_EQ(get->toXml(), "<iq to='" + kDomain + "' id='" + kUser +
                                "1' type='get'><query xmlns='jabber:iq:auth'><username>" + kUser +
                                "</username></query></iq>");

    h.serve("<iq type='result' id='" + kUser + "1'>" + kFieldsWithDigest + "</iq>");
    auto set = h.takeOne();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->toXml(), "<iq id='" + kUser + "2' type='set'><query xmlns='jabber:iq:auth'><username>" + kUser +
                                "</username><resource>" + kResource + "</resource><digest>" +
                                sha1Hex("3BF2A7" + kPassword) + "</digest></query></iq>");

    h.serve("<iq type='result' id='" + kUser + "2'/>");
    EXPECT_TRUE(h.client.authed());
    auto texts = h.take();
    ASSERT_FALSE(texts.empty());
    for (const std::string& t : texts)
        EXPECT_EQ(t.find("<?xml"), std::string::npos) << "no stream restart after a legacy login";
    EXPECT_EQ(h.recorder.streamEvents, (std::vector<int>{3, 7}));
}

TEST(NonSaslAuth, PlainPasswordWhenNoDigestCanBeMade) {
    struct Case {
        const char* name;
        std::string streamId;
        std::string fields;  // the result's payload
    } cases[] = {
        {"digest offered, no stream id", "", kFieldsWithDigest},
        {"digest not offered", "sid9", kFieldsPlain},
        {"nothing offered", "sid9", "<query xmlns='jabber:iq:auth'/>"},
        {"no query at all", "sid9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginHarness h;
        ASSERT_TRUE(startLegacy(h, c.streamId));
        h.serve("<iq type='result' id='" + kUser + "1'>" + c.fields + "</iq>");
        auto set = h.takeOne();
        ASSERT_TRUE(set);
        const xmpp::Tag* query = set->childNamed("query");
        ASSERT_TRUE(query);
        ASSERT_TRUE(query->childNamed("password"));
        EXPECT_EQ(query->childNamed("password")->text(), kPassword);
        EXPECT_FALSE(query->childNamed("digest"));
        EXPECT_FALSE(set->hasAttributeValue("to"));
    }
}

TEST(NonSaslAuth, FeaturesWithNothingKnownStartTheLegacyLogin) {
    LoginHarness h;
    auto get = startLegacy(h, "x1", "<unknown xmlns='urn:x'/>");
    ASSERT_TRUE(get);
    EXPECT_TRUE(get->hasChildWithAttribute("query", "xmlns", "jabber:iq:auth"));
}

TEST(NonSaslAuth, PasswordAndDigestNeverReachTheLog) {
    for (const std::string& sid : {std::string("logsid"), std::string()}) {
        LoginHarness h;
        ASSERT_TRUE(startLegacy(h, sid));
        h.serve("<iq type='result' id='" + kUser + "1'>" + kFieldsWithDigest + "</iq>");
        auto set = h.takeOne();
        ASSERT_TRUE(set);
        EXPECT_FALSE(h.logs.contains(kPassword));
        EXPECT_FALSE(h.logs.contains(sha1Hex(sid + kPassword)));
        // The request itself is still logged, only its secret is hidden.
        EXPECT_TRUE(h.logs.contains("jabber:iq:auth"));
    }
}

// The refusal is recorded before the listeners are told, so a listener
// reads this refusal's value, not an earlier attempt's, while it handles the
// disconnection.
TEST(NonSaslAuth, ErrorRecordsTheAuthErrorBeforeDisconnecting) {
    LoginHarness h;
    ASSERT_TRUE(startLegacy(h, "first"));
    h.serve("<iq type='result' id='" + kUser + "1'>" + kFieldsWithDigest + "</iq>");
    h.take();
    h.serve("<iq type='error' id='" + kUser +
            "2'><error code='401' type='auth'>"
            "<not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    EXPECT_EQ(h.recorder.disconnects, std::vector<int>{xmpp::ConnAuthenticationFailed});
    EXPECT_EQ(h.recorder.authErrorsSeen, std::vector<int>{xmpp::NonSaslNotAuthorized});
    EXPECT_EQ(h.client.authError(), xmpp::NonSaslNotAuthorized);
    EXPECT_FALSE(h.client.authed());

    // The same login object serves the next stream, with its new id; an error
    // to the field request fails that login too.
    auto get = startLegacy(h, "second");
    ASSERT_TRUE(get);
    const std::string id = get->attributeValue("id");
    EXPECT_EQ(id, kUser + "3") << "ids keep counting across streams";
    h.serve("<iq type='result' id='" + id + "'>" + kFieldsWithDigest + "</iq>");
    auto set = h.takeOne();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->childNamed("query")->childNamed("digest")->text(), sha1Hex("second" + kPassword));
    h.serve("<iq type='error' id='" + set->attributeValue("id") + "'><error code='409'/></iq>");
    EXPECT_EQ(h.recorder.authErrorsSeen, (std::vector<int>{xmpp::NonSaslNotAuthorized, xmpp::NonSaslConflict}));
    EXPECT_EQ(h.client.authError(), xmpp::NonSaslConflict);

    // A refusal of none of the known conditions leaves no earlier value
    // behind (a conflict here would read as this refusal's).
    get = startLegacy(h, "third");
    ASSERT_TRUE(get);
    h.serve("<iq type='error' id='" + get->attributeValue("id") +
            "'><error code='403' type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    EXPECT_EQ(h.recorder.authErrorsSeen,
              (std::vector<int>{xmpp::NonSaslNotAuthorized, xmpp::NonSaslConflict, xmpp::AuthErrorUndefined}));
}

TEST(NonSaslAuth, ErrorConditionsMapToAuthErrors) {
    const std::string stanzas = " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'";
    struct Case {
        std::string error;
        int auth;
    } cases[] = {
        {"<error code='401'/>", xmpp::NonSaslNotAuthorized},
        {"<error type='auth'><not-authorized" + stanzas + "/></error>", xmpp::NonSaslNotAuthorized},
        {"<error code='406'/>", xmpp::NonSaslNotAcceptable},
        {"<error type='modify'><not-acceptable" + stanzas + "/></error>", xmpp::NonSaslNotAcceptable},
        {"<error code='409'/>", xmpp::NonSaslConflict},
        {"<error><not-authorized" + stanzas + "/><conflict" + stanzas + "/></error>", xmpp::NonSaslConflict},
        {"<error code='500'/>", xmpp::AuthErrorUndefined},
        {"", xmpp::AuthErrorUndefined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        LoginHarness h;
        ASSERT_TRUE(startLegacy(h, "sid"));
        // An error to the field request ends the login as well.
        h.serve("<iq type='error' id='" + kUser + "1'>" + c.error + "</iq>");
        EXPECT_EQ(h.recorder.disconnects, std::vector<int>{xmpp::ConnAuthenticationFailed});
        EXPECT_EQ(h.client.authError(), c.auth);
    }
}

TEST(NonSaslAuth, DetachedObjectDoesNothing) {
    xmpp::NonSaslAuth auth(nullptr);
    auth.start("sid");
    EXPECT_FALSE(auth.onIq(nullptr));
    EXPECT_FALSE(auth.onIqReply(nullptr, 0));
}
