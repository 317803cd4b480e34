// What the ejabberd test server offers and refuses, checked with raw XML so
// that the client's own interoperability tests can rely on it.

#include "tests/xmpp/realserver/realservers.h"

#include "xmpp/xml/sha.h"

#include <gtest/gtest.h>

#include <algorithm>

using kxtest::hasChild;
using kxtest::RawXmppStream;
using kxtest::saslMechanisms;
using namespace realservers;

namespace {

// Takes the whole text in one feed and returns the hash as hex text. The digest is read only after
// finalize(), because SHA-1 pads and closes its last block there.
std::string sha1Hex(const std::string& text) {
    xmpp::SHA sha;
    sha.feed(text);
    sha.finalize();
    return sha.hexDigest();
}

}  // namespace

// Opens a stream and sends no credentials, so what it reads are the features a client sees before
// it logs in. A missing features element ends the test at once, since the checks below dereference
// it.
TEST(EjabberdOffers, DigestMd5PlainLegacyAuthAndRegistrationBeforeLogin) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    RawXmppStream stream;
    ASSERT_TRUE(stream.connect(server->c2sPort()));
    auto features = stream.open(server->domain());
    ASSERT_TRUE(features);
    EXPECT_EQ(stream.header()->attributeValue("from"), server->domain());
    // The digest form of the legacy login hashes this id in front of the password, so an empty one
    // would leave the digest with nothing that changes from stream to stream.
    EXPECT_FALSE(stream.streamId().empty());

    const auto mechanisms = saslMechanisms(features.get());
    EXPECT_TRUE(contains(mechanisms, "DIGEST-MD5")) << xml(features);
    EXPECT_TRUE(contains(mechanisms, "PLAIN")) << xml(features);
    EXPECT_FALSE(contains(mechanisms, "X-OAUTH2")) << xml(features);
    EXPECT_TRUE(hasChild(features.get(), "auth", "http://jabber.org/features/iq-auth")) << xml(features);
    EXPECT_TRUE(hasChild(features.get(), "register", "http://jabber.org/features/iq-register")) << xml(features);
    // No TLS on these instances, and compression only once authenticated.
    EXPECT_FALSE(features->childNamed("starttls")) << xml(features);
    // PlainLoginBindsAndThenOffersZlib checks the other half, that the feature appears after the
    // login.
    EXPECT_FALSE(features->childNamed("compression")) << xml(features);
}

TEST(EjabberdOffers, PlainLoginBindsAndThenOffersZlib) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    RawXmppStream stream;
    ASSERT_TRUE(stream.connect(server->c2sPort()));
    std::unique_ptr<xmpp::Tag> after;
    // Besides the bound JID, loginPlain hands back the features that came after authentication
    // through its last argument. They differ from those of the first stream header, and the rest
    // of the test reads only them.
    const std::string jid = stream.loginPlain(server->domain(), "alice", "alicepw", "harness", &after);
    EXPECT_EQ(jid, "alice@" + server->domain() + "/harness");
    ASSERT_TRUE(after);
    const xmpp::Tag* compression =
        after->childWithAttribute("compression", "xmlns", "http://jabber.org/features/compress");
    ASSERT_TRUE(compression) << xml(after);
    EXPECT_TRUE(compression->hasChildWithText("method", "zlib")) << xml(after);
    EXPECT_TRUE(hasChild(after.get(), "ver", "urn:xmpp:features:rosterver")) << xml(after);
}

TEST(EjabberdOffers, CompressionIsAcceptedAfterSasl) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    RawXmppStream stream;
    ASSERT_TRUE(stream.connect(server->c2sPort()));
    ASSERT_TRUE(stream.open(server->domain()));
    auto success = stream.authPlain("alice", "alicepw");
    ASSERT_TRUE(success && success->elementName() == "success") << xml(success);
    // In XMPP a SASL success ends the old stream logically. The client must send a new stream
    // header on the same connection, and only features announced after that one, compression among
    // them, may be used.
    ASSERT_TRUE(stream.open(server->domain()));
    stream.send("<compress xmlns='http://jabber.org/protocol/compress'><method>zlib</method></compress>");
    // The test stops at this answer. Once the server has said "compressed", both sides have to
    // send zlib data, so plain XML could no longer follow on this connection.
    auto answer = stream.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->elementName(), "compressed") << xml(answer);
}

TEST(EjabberdOffers, SaslRefusesWrongCredentials) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    // A wrong password, an empty one, and an unknown user with a password that is valid for alice.
    // All three must end in the same condition, so the answer does not tell an unknown account
    // from a wrong password.
    const struct {
        const char* user;
        const char* password;
    } cases[] = {{"alice", "wrong"}, {"alice", ""}, {"nobody", "alicepw"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        // Each case gets its own connection, so that a refusal cannot influence the next attempt.
        RawXmppStream stream;
        ASSERT_TRUE(stream.connect(server->c2sPort()));
        ASSERT_TRUE(stream.open(server->domain()));
        auto answer = stream.authPlain(c.user, c.password);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->elementName(), "failure") << xml(answer);
        EXPECT_TRUE(answer->childNamed("not-authorized")) << xml(answer);
    }
}

TEST(EjabberdOffers, LegacyAuthTakesPlainAndDigestPasswords) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    // Left open on purpose: each request adds its own children and the closing tag.
    const std::string query = "<query xmlns='jabber:iq:auth'>";

    RawXmppStream probe;
    ASSERT_TRUE(probe.connect(server->c2sPort()));
    ASSERT_TRUE(probe.open(server->domain()));
    // A get that names the user asks which fields the login needs. Both "password" and "digest"
    // must be listed, because the cases below try the two forms.
    auto fields = probe.iq("get", query + "<username>alice</username></query>");
    ASSERT_TRUE(isResult(fields)) << xml(fields);
    const xmpp::Tag* offered = fields->childNamed("query");
    ASSERT_TRUE(offered);
    for (const char* field : {"username", "password", "digest", "resource"})
        EXPECT_TRUE(offered->childNamed(field)) << field << " missing: " << xml(fields);

    // Digest = hex(SHA-1(stream id + password)); a wrong one is refused.
    const struct {
        const char* credential;
        bool digest;
        bool accepted;
    } cases[] = {
        {"alicepw", false, true},
        {"alicepw", true, true},
        {"wrong", false, false},
        {"wrong", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.credential) + (c.digest ? " as digest" : " as password"));
        RawXmppStream stream;
        ASSERT_TRUE(stream.connect(server->c2sPort()));
        ASSERT_TRUE(stream.open(server->domain()));
        // The digest can be computed only after open(), and only for this very stream. If the id
        // were "abc", the hashed text for alice would be "abcalicepw", and on the next connection
        // the same password gives another digest.
        const std::string credential = c.digest ? "<digest>" + sha1Hex(stream.streamId() + c.credential) + "</digest>"
                                                : "<password>" + std::string(c.credential) + "</password>";
        // The resource goes into the same request: this login has no separate bind step, so a
        // successful result means the session already has its full JID.
        auto answer =
            stream.iq("set", query + "<username>alice</username>" + credential + "<resource>legacy</resource></query>");
        ASSERT_TRUE(answer);
        if (c.accepted) {
            EXPECT_TRUE(isResult(answer)) << xml(answer);
        } else {
            EXPECT_EQ(answer->attributeValue("type"), "error") << xml(answer);
            EXPECT_EQ(errorCondition(answer), "not-authorized") << xml(answer);
        }
    }
}

TEST(EjabberdOffers, RosterVersionsVcardPrivateStoragePingDiscoAndVersion) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    RawXmppStream stream;
    ASSERT_TRUE(stream.connect(server->c2sPort()));
    // One logged-in stream serves all the requests below, in order; without a login the remaining
    // answers would mean nothing.
    ASSERT_FALSE(stream.loginPlain(server->domain(), "alice", "alicepw", "services").empty());

    // ejabberd reports a version only when the request carries one.
    auto roster = stream.iq("get", "<query xmlns='jabber:iq:roster' ver='x'/>");
    ASSERT_TRUE(isResult(roster)) << xml(roster);
    ASSERT_TRUE(roster->childNamed("query")) << xml(roster);
    EXPECT_FALSE(roster->childNamed("query")->attributeValue("ver").empty()) << xml(roster);

    // An empty "to" leaves the request to the user's own account, which is where the vCard and the
    // private storage live. The ping names the domain to reach the server itself. The private
    // storage set has to run here, because the get after the loop reads its value back.
    const struct {
        const char* what;
        const char* type;
        std::string payload;
        std::string to;
    } cases[] = {
        {"vCard get", "get", "<vCard xmlns='vcard-temp'/>", ""},
        {"private storage set", "set", "<query xmlns='jabber:iq:private'><kx xmlns='kx:test'>v</kx></query>", ""},
        {"ping", "get", "<ping xmlns='urn:xmpp:ping'/>", server->domain()},
    };
    for (const auto& c : cases) {
        auto answer = stream.iq(c.type, c.payload, c.to);
        EXPECT_TRUE(isResult(answer)) << c.what << ": " << xml(answer);
    }

    auto stored = stream.iq("get", "<query xmlns='jabber:iq:private'><kx xmlns='kx:test'/></query>");
    ASSERT_TRUE(isResult(stored)) << xml(stored);
    // Searches for the end of the element only, so the way the server writes the namespace on the
    // start tag does not matter.
    EXPECT_NE(stored->toXml().find(">v</kx>"), std::string::npos) << xml(stored);

    auto info = stream.iq("get", "<query xmlns='http://jabber.org/protocol/disco#info'/>", server->domain());
    ASSERT_TRUE(isResult(info)) << xml(info);
    const xmpp::Tag* infoQuery = info->childNamed("query");
    ASSERT_TRUE(infoQuery);
    for (const char* feature : {"vcard-temp", "urn:xmpp:ping", "jabber:iq:version", "jabber:iq:register",
                                "http://jabber.org/protocol/disco#info"})
        EXPECT_TRUE(infoQuery->hasChildWithAttribute("feature", "var", feature)) << feature << ": " << xml(info);

    auto version = stream.iq("get", "<query xmlns='jabber:iq:version'/>", server->domain());
    ASSERT_TRUE(isResult(version)) << xml(version);
    ASSERT_TRUE(version->childNamed("query"));
    EXPECT_TRUE(version->childNamed("query")->hasChildWithText("name", "ejabberd")) << xml(version);
}

TEST(EjabberdOffers, AccountsAddedWhileRunningCanLogIn) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    // addAccount returns false for a name that is already there, as the next line shows, so this
    // test needs a server on which nothing else has added carol.
    ASSERT_TRUE(server->addAccount("carol", "carolpw"));
    EXPECT_FALSE(server->addAccount("carol", "other")) << "an existing account must not be replaced";
    // The refused second call must also leave the remembered password alone, or later logins would
    // use "other" while the server still expects "carolpw".
    EXPECT_EQ(server->password("carol"), "carolpw");

    RawXmppStream stream;
    ASSERT_TRUE(stream.connect(server->c2sPort()));
    EXPECT_EQ(stream.loginPlain(server->domain(), "carol", "carolpw", "new"), "carol@" + server->domain() + "/new");
}
