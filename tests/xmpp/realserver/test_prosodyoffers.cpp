// What the Prosody test servers offer and refuse: only SCRAM for SASL, and in
// one variant legacy login with a plain password.

#include "tests/xmpp/realserver/realservers.h"

#include <gtest/gtest.h>

using kxtest::hasChild;
using kxtest::RawXmppStream;
using kxtest::saslMechanisms;
using namespace realservers;

namespace {

// Name and password go into the XML as they are, so callers must pass text without markup
// characters such as "<" or "&". A refusal comes back as an ordinary error stanza, which the
// caller has to tell apart from a result.
std::unique_ptr<xmpp::Tag> legacyLogin(RawXmppStream& stream, const std::string& user, const std::string& password) {
    return stream.iq("set", "<query xmlns='jabber:iq:auth'><username>" + user + "</username><password>" + password +
                                "</password><resource>legacy</resource></query>");
}

}  // namespace

TEST(ProsodyOffers, OnlyScramWithoutTheLegacyVariant) {
    auto* server = prosody();
    ASSERT_SERVER(server);
    RawXmppStream stream;
    ASSERT_TRUE(stream.connect(server->c2sPort()));
    auto features = stream.open(server->domain());
    ASSERT_TRUE(features);
    EXPECT_EQ(stream.header()->attributeValue("from"), server->domain());

    const auto mechanisms = saslMechanisms(features.get());
    // The loop below would pass on an empty list, so a server that offers nothing has to be caught
    // here.
    ASSERT_FALSE(mechanisms.empty()) << xml(features);
    // Searching backwards from position 0 can match only at the very start: "SCRAM-SHA-1" gives 0,
    // "PLAIN" gives npos.
    for (const auto& m : mechanisms)
        EXPECT_EQ(m.rfind("SCRAM-", 0), 0u) << "unexpected mechanism " << m << ": " << xml(features);
    // Legacy login is announced as a stream feature of its own, not as a SASL mechanism, so the
    // loop above cannot notice it.
    EXPECT_FALSE(hasChild(features.get(), "auth", "http://jabber.org/features/iq-auth")) << xml(features);
    EXPECT_FALSE(features->childNamed("starttls")) << xml(features);

    // A client that insists on PLAIN anyway is refused.
    auto answer = stream.authPlain("alice", "alicepw");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->elementName(), "failure") << xml(answer);
}

TEST(ProsodyOffers, LegacyVariantOffersPlainPasswordLoginOnly) {
    auto* server = prosodyWithLegacyAuth();
    ASSERT_SERVER(server);
    RawXmppStream stream;
    ASSERT_TRUE(stream.connect(server->c2sPort()));
    auto features = stream.open(server->domain());
    ASSERT_TRUE(features);
    EXPECT_TRUE(hasChild(features.get(), "auth", "http://jabber.org/features/iq-auth")) << xml(features);
    for (const auto& m : saslMechanisms(features.get()))
        EXPECT_EQ(m.rfind("SCRAM-", 0), 0u) << "unexpected mechanism " << m << ": " << xml(features);

    // A get with only the user name asks which fields a login needs; nobody is logged in by it.
    auto fields = stream.iq("get", "<query xmlns='jabber:iq:auth'><username>alice</username></query>");
    ASSERT_TRUE(isResult(fields)) << xml(fields);
    const xmpp::Tag* offered = fields->childNamed("query");
    ASSERT_TRUE(offered);
    EXPECT_TRUE(offered->childNamed("password")) << xml(fields);
    EXPECT_FALSE(offered->childNamed("digest")) << "Prosody has no digest login: " << xml(fields);

    // The wrong password goes first and on the same stream, so the login after it also shows that
    // a refusal leaves the stream usable.
    auto refused = legacyLogin(stream, "alice", "wrong");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->attributeValue("type"), "error") << xml(refused);

    auto accepted = legacyLogin(stream, "alice", "alicepw");
    EXPECT_TRUE(isResult(accepted)) << xml(accepted);
}

TEST(ProsodyOffers, RosterVcardAndPrivateStorageAfterLegacyLogin) {
    auto* server = prosodyWithLegacyAuth();
    ASSERT_SERVER(server);
    RawXmppStream stream;
    ASSERT_TRUE(stream.connect(server->c2sPort()));
    ASSERT_TRUE(stream.open(server->domain()));
    // Legacy login names the resource in the same request, so no separate binding step is needed
    // before the queries below.
    ASSERT_TRUE(isResult(legacyLogin(stream, "bob", "bobpw")));

    auto roster = stream.iq("get", "<query xmlns='jabber:iq:roster' ver=''/>");
    ASSERT_TRUE(isResult(roster)) << xml(roster);
    ASSERT_TRUE(roster->childNamed("query")) << xml(roster);
    EXPECT_FALSE(roster->childNamed("query")->attributeValue("ver").empty()) << xml(roster);

    auto vcard = stream.iq("set", "<vCard xmlns='vcard-temp'><FN>Bob</FN></vCard>");
    EXPECT_TRUE(isResult(vcard)) << xml(vcard);

    auto store = stream.iq("set", "<query xmlns='jabber:iq:private'><kx xmlns='kx:test'>v</kx></query>");
    ASSERT_TRUE(isResult(store)) << xml(store);
    // Private storage is looked up by element name and namespace, so the empty kx element is the
    // key for what was stored above.
    auto stored = stream.iq("get", "<query xmlns='jabber:iq:private'><kx xmlns='kx:test'/></query>");
    ASSERT_TRUE(isResult(stored)) << xml(stored);
    // The match leaves out the opening tag, so it does not depend on how the server writes the
    // namespace there.
    EXPECT_NE(stored->toXml().find(">v</kx>"), std::string::npos) << xml(stored);

    auto ping = stream.iq("get", "<ping xmlns='urn:xmpp:ping'/>", server->domain());
    EXPECT_TRUE(isResult(ping)) << xml(ping);
}

TEST(ProsodyOffers, AccountsAddedWhileRunningCanLogIn) {
    auto* server = prosodyWithLegacyAuth();
    ASSERT_SERVER(server);
    ASSERT_TRUE(server->addAccount("dave", "davepw"));
    // A second account of the same name must be refused even with another password; the login
    // below then shows that the first password still holds.
    EXPECT_FALSE(server->addAccount("dave", "other"));

    RawXmppStream stream;
    ASSERT_TRUE(stream.connect(server->c2sPort()));
    ASSERT_TRUE(stream.open(server->domain()));
    EXPECT_TRUE(isResult(legacyLogin(stream, "dave", "davepw")));
}
