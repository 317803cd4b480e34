// Our client against Prosody over real TCP. Prosody offers no mechanism our
// client takes (SCRAM only), so with its legacy login enabled the client
// falls back to "jabber:iq:auth" with the plain password. On that login:
// roster, private storage, vCards and chat between two of our clients. With
// PLAIN enabled, Prosody refuses the "user@server" authentication identity
// our client sends.

#include "tests/xmpp/realserver/interopcases.h"

#include <gtest/gtest.h>

using kxtest::RawXmppStream;
using kxtest::RealServer;
using namespace realint;
using namespace realservers;

namespace {

// Prosody with PLAIN allowed (only DIGEST-MD5 stays off), legacy login off.
RealServer* prosodyWithPlain() {
    RealServer::Options options;
    options.legacyAuth = false;
    options.disabledSaslMechanisms = std::vector<std::string>{"DIGEST-MD5"};
    return RealServer::shared(RealServer::Kind::Prosody, options);
}

}  // namespace

TEST(ClientOnProsody, FallsBackToLegacyPlainLoginWhenOnlyScramIsOffered) {
    auto* server = prosodyWithLegacyAuth();
    ASSERT_SERVER(server);
    LiveClient live(*server, "alice", "alicepw", "legacy");
    ASSERT_TRUE(live.startAndLogIn()) << describe(live);
    EXPECT_EQ(live.client().ownJid().full(), "alice@" + server->domain() + "/legacy");
    EXPECT_FALSE(live.client().resourceBound()) << "the legacy login binds the resource itself";
    const std::string wire = live.wire().sent();
    EXPECT_EQ(wire.find("<auth "), std::string::npos) << "a SASL mechanism was tried: " << wire;
    EXPECT_NE(wire.find("<password>alicepw</password>"), std::string::npos)
        << "Prosody offers no digest, so the password goes as it is";
    EXPECT_EQ(wire.find("<digest>"), std::string::npos);
    EXPECT_TRUE(live.disconnects().empty()) << describe(live);
}

TEST(ClientOnProsody, LegacyLoginWithAWrongPasswordFails) {
    auto* server = prosodyWithLegacyAuth();
    ASSERT_SERVER(server);
    LiveClient live(*server, "alice", "wrong", "legacy-wrong");
    ASSERT_TRUE(live.start());
    EXPECT_EQ(live.waitDisconnected(), xmpp::ConnAuthenticationFailed) << describe(live);
    live.onReader([] {});
    EXPECT_EQ(live.client().authError(), xmpp::NonSaslNotAuthorized);
}

TEST(ClientOnProsody, RosterPushFromOwnAddAndReloadAtNextLogin) {
    auto* server = prosodyWithLegacyAuth();
    ASSERT_SERVER(server);
    ASSERT_TRUE(ensureAccount(*server, "rosa"));
    rosterAddAndReload(*server, "rosa", "alice");
}

TEST(ClientOnProsody, PrivateXmlStoreAndFetch) {
    auto* server = prosodyWithLegacyAuth();
    ASSERT_SERVER(server);
    privateStorageRoundTrip(*server, "bob");
}

TEST(ClientOnProsody, ChatBetweenTwoOfOurClientsKeepsTheServiceAttributes) {
    auto* server = prosodyWithLegacyAuth();
    ASSERT_SERVER(server);
    chatBetweenOurClients(*server, "alice", "bob", true);
}

TEST(ClientOnProsody, VCardStoreWorksAndFetchWithHeadpicSiblingIsRefusedAsBadRequest) {
    auto* server = prosodyWithLegacyAuth();
    ASSERT_SERVER(server);
    ASSERT_TRUE(ensureAccount(*server, "vera"));
    vcardStoreAndRefusedFetch(*server, "vera");
}

// Our PLAIN payload names the account "user@server"; Prosody takes only the
// bare user name there and refuses the login (malformed-request). The same
// account with the bare name gets in, so it is the form that is refused.
TEST(ClientOnProsody, RefusesPlainWithUserAtServerAuthenticationIdentity) {
    auto* server = prosodyWithPlain();
    ASSERT_SERVER(server);

    LiveClient live(*server, "alice", "alicepw", "plain");
    ASSERT_TRUE(live.start());
    EXPECT_EQ(live.waitDisconnected(), xmpp::ConnAuthenticationFailed) << describe(live);
    const std::string wire = live.wire().sent();
    EXPECT_NE(wire.find("mechanism='PLAIN'"), std::string::npos) << wire;
    const std::string answer = live.wire().received();
    EXPECT_NE(answer.find("malformed-request"), std::string::npos) << answer;

    RawXmppStream raw;
    ASSERT_TRUE(raw.connect(server->c2sPort()));
    EXPECT_EQ(raw.loginPlain(server->domain(), "alice", "alicepw", "bare"), "alice@" + server->domain() + "/bare");
}
