// A scripted third-party client (python3-slixmpp) against ejabberd, driven
// with raw XML as alice: the peer logs in as bob and echoes messages.

#include "tests/xmpp/realserver/realservers.h"

#include "tests/support/peerprocess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using kxtest::PeerProcess;
using kxtest::RawXmppStream;
using namespace realservers;

namespace {

// Compares the whole sender string, resource included, and asks for a body child, so presence, iq
// and bodiless messages from the peer are passed over. The type attribute is not looked at.
bool isChatFrom(const xmpp::Tag& tag, const std::string& from) {
    return tag.elementName() == "message" && tag.attributeValue("from") == from && tag.childNamed("body");
}

}  // namespace

TEST(SlixmppPeer, EchoesMessagesOfARawClientOnEjabberd) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);

    const std::string errors = server->folder() + "/echo_peer.err";
    PeerProcess peer;
    PeerProcess::Launch launch;
    // With -B Python writes no bytecode files next to the script.
    launch.argv = {"/usr/bin/python3",
                   "-B",
                   std::string(KX_PEERS_DIR) + "/echo_peer.py",
                   "bob@" + server->domain() + "/peer",
                   "bobpw",
                   std::to_string(server->c2sPort())};
    launch.environment = {{"HOME", server->folder()}};
    launch.captureStdout = true;
    launch.outputFile = errors;
    ASSERT_TRUE(peer.start(launch)) << peer.error();

    // rfind with position 0 is a starts-with test. The JID after the six characters of "READY " is
    // cut out below and addresses both messages, so nothing is sent before the peer has named
    // itself.
    const auto ready = peer.readLine(std::chrono::seconds(30));
    ASSERT_TRUE(ready && ready->rfind("READY ", 0) == 0) << ready.value_or("(nothing)") << "\n"
                                                         << readWholeFile(errors);
    const std::string peerJid = ready->substr(6);
    EXPECT_EQ(peerJid, "bob@" + server->domain() + "/peer");

    RawXmppStream alice;
    ASSERT_TRUE(alice.connect(server->c2sPort()));
    const std::string aliceJid = alice.loginPlain(server->domain(), "alice", "alicepw", "desk");
    ASSERT_FALSE(aliceJid.empty());
    alice.send("<presence/>");

    alice.send("<message to='" + peerJid + "' type='chat' id='m1'><body>hello peer</body></message>");
    auto echo = alice.waitFor([&](const xmpp::Tag& t) { return isChatFrom(t, peerJid); });
    ASSERT_TRUE(echo) << readWholeFile(errors);
    EXPECT_EQ(echo->childNamed("body")->text(), "echo: hello peer");
    // The line must carry alice's full JID as the peer saw it; value_or turns a timeout into an
    // ordinary mismatch with the empty string.
    EXPECT_EQ(peer.readLine(std::chrono::seconds(10)).value_or(""), "GOT " + aliceJid + " hello peer");

    alice.send("<message to='" + peerJid + "' type='chat' id='m2'><body>quit</body></message>");
    // The result is empty when the time runs out, which is told apart from a process that ended
    // with a nonzero exit code.
    const auto status = peer.wait(std::chrono::seconds(15));
    ASSERT_TRUE(status) << "the peer did not end on 'quit'";
    EXPECT_EQ(PeerProcess::exitCode(*status), 0) << readWholeFile(errors);
}
