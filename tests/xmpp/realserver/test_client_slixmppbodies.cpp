// Odd chat bodies from our client through ejabberd: CR LF, a lone CR, a TAB,
// a form feed and U+FFFF. We write CR in element text as "&#13;" (a raw one
// would be read as LF) and characters XML does not allow as U+FFFD, so that
// ejabberd does not end our stream as not-well-formed and the next message
// arrives too.
//
// Two receivers: a third-party client (python3-slixmpp, whose parser is
// expat) and a raw stream, whose parser (ours) does not normalise line ends
// and so shows what ejabberd forwards. ejabberd 23.01 keeps the CR it read
// from "&#13;" but writes it raw again in element text, so an expat client
// reads it as LF: the third party gets either the CR (a server that escapes
// it) or the LF its parser makes of a raw CR, never a lost or an extra line
// end.

#include "tests/xmpp/realserver/interopcases.h"

#include "tests/support/peerprocess.h"

#include <gtest/gtest.h>

#include <string>

using kxtest::PeerProcess;
using kxtest::RawXmppStream;
using namespace realint;
using namespace realservers;

TEST(ClientWithSlixmppPeer, OddBodiesArriveWithTheirLineEndsAndDisallowedCharactersReplaced) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    ASSERT_TRUE(ensureAccount(*server, "odile"));
    ASSERT_TRUE(ensureAccount(*server, "raoul"));

    const std::string errors = server->folder() + "/interop_peer_bodies.err";
    const std::string script = std::string(KX_PEERS_DIR) + "/interop_peer.py";
    const std::string peerAccount = "odile@" + server->domain() + "/peer";
    PeerProcess peer;
    PeerProcess::Launch launch;
    launch.argv = {"/usr/bin/python3",
                   "-B",
                   script,
                   peerAccount,
                   server->password("odile"),
                   std::to_string(server->c2sPort()),
                   "bodies"};
    launch.environment = {{"HOME", server->folder()}};
    launch.captureStdout = true;
    launch.outputFile = errors;
    ASSERT_TRUE(peer.start(launch)) << peer.error();

    RawXmppStream raw;
    ASSERT_TRUE(raw.connect(server->c2sPort()));
    const std::string rawJid = raw.loginPlain(server->domain(), "raoul", server->password("raoul"), "raw");
    ASSERT_FALSE(rawJid.empty());
    raw.send("<presence/>");

    LiveClient live(*server, "alice", "alicepw", "odd");
    ASSERT_TRUE(live.startAndLogIn()) << describe(live);
    live.client().sendPresence();
    const std::string ours = live.client().ownJid().full();

    const auto ready = peer.readLine(30s);
    ASSERT_TRUE(ready && ready->rfind("READY ", 0) == 0) << ready.value_or("(nothing)") << "\n"
                                                         << readWholeFile(errors);
    const std::string peerJid = ready->substr(6);

    xmpp::MessageSession* toPeer = nullptr;
    xmpp::MessageSession* toRaw = nullptr;
    live.onReader([&] {
        toPeer = new xmpp::MessageSession(&live.client(), xmpp::JID(peerJid));
        toRaw = new xmpp::MessageSession(&live.client(), xmpp::JID(rawJid));
    });
    const std::string odd =
        "one\r\ntwo\rthree\tfour\x0c"
        "five\xef\xbf\xbf"
        "six";
    toRaw->sendChat(odd, "", "", "1");
    toPeer->sendChat(odd, "", "", "2");
    toPeer->sendChat("next", "", "", "3");

    // ejabberd kept every line end and the TAB; the form feed and U+FFFF
    // arrive as U+FFFD.
    auto got = raw.waitFor([&](const xmpp::Tag& t) {
        return t.elementName() == "message" && t.attributeValue("from") == ours && t.childNamed("body");
    });
    ASSERT_TRUE(got) << describe(live);
    EXPECT_EQ(got->childNamed("body")->text(),
              "one\r\ntwo\rthree\tfour\xef\xbf\xbd"
              "five\xef\xbf\xbd"
              "six");

    // The peer prints each body as a JSON string of ASCII characters.
    const auto first = peer.readLine(20s);
    ASSERT_TRUE(first) << "nothing arrived\n" << readWholeFile(errors) << describe(live);
    const std::string escaped = R"(BODY "one\r\ntwo\rthree\tfour\ufffdfive\ufffdsix")";
    const std::string readAsLf = R"(BODY "one\ntwo\nthree\tfour\ufffdfive\ufffdsix")";
    EXPECT_TRUE(*first == escaped || *first == readAsLf) << *first;
    const auto second = peer.readLine(20s);
    ASSERT_TRUE(second) << "the next message did not arrive\n" << readWholeFile(errors) << describe(live);
    EXPECT_EQ(*second, R"(BODY "next")");
    EXPECT_TRUE(live.disconnects().empty()) << describe(live);

    toPeer->sendChat("quit", "", "", "4");
    EXPECT_EQ(peer.readLine(15s).value_or("(nothing)"), R"(BODY "quit")");
    const auto status = peer.wait(15s);
    ASSERT_TRUE(status) << "the peer did not end on 'quit'";
    EXPECT_EQ(PeerProcess::exitCode(*status), 0) << readWholeFile(errors);
}
