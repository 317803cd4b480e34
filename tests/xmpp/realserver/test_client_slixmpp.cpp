// Our client and a third-party client (python3-slixmpp) through ejabberd:
// messages both ways, and the peer questions our client's version and
// discovery responder. The peer puts a seq_id of its own on its answers; like
// ours, it is dropped by ejabberd on the way.

#include "tests/xmpp/realserver/interopcases.h"

#include "tests/support/peerprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using kxtest::PeerProcess;
using namespace realint;
using namespace realservers;

TEST(ClientWithSlixmppPeer, ExchangesMessagesAndAnswersTheVersionAndDiscoveryOfAThirdPartyClient) {
    auto* server = ejabberd();
    ASSERT_SERVER(server);
    ASSERT_TRUE(server->addAccount("pia", "piapw") || server->password("pia") == "piapw");

    const std::string errors = server->folder() + "/interop_peer.err";
    PeerProcess peer;
    PeerProcess::Launch launch;
    launch.argv = {"/usr/bin/python3",
                   "-B",
                   std::string(KX_PEERS_DIR) + "/interop_peer.py",
                   "pia@" + server->domain() + "/peer",
                   "piapw",
                   std::to_string(server->c2sPort())};
    launch.environment = {{"HOME", server->folder()}};
    launch.captureStdout = true;
    launch.outputFile = errors;
    ASSERT_TRUE(peer.start(launch)) << peer.error();

    LiveClient live(*server, "alice", "alicepw", "slix");
    live.takeChatSessions();
    ASSERT_TRUE(live.startAndLogIn()) << describe(live);
    live.client().sendPresence();
    const std::string ours = live.client().ownJid().full();

    const auto ready = peer.readLine(30s);
    ASSERT_TRUE(ready && ready->rfind("READY ", 0) == 0) << ready.value_or("(nothing)") << "\n"
                                                         << readWholeFile(errors);
    const std::string peerJid = ready->substr(6);

    xmpp::MessageSession* session = nullptr;
    live.onReader([&] {
        session = new xmpp::MessageSession(&live.client(), xmpp::JID(peerJid));
        session->setMessageHandler(&live);
    });
    session->sendChat("hello peer", "", "http://127.0.0.1:8080/pic", "99");

    // What the peer saw and learnt, in the order it prints it.
    std::map<std::string, std::string> lines;
    for (const char* key : {"GOT", "VERSION", "IDENTITY", "FEATURES"}) {
        const auto line = peer.readLine(20s);
        ASSERT_TRUE(line) << "no " << key << " line\n" << readWholeFile(errors);
        const size_t space = line->find(' ');
        lines[line->substr(0, space)] = space == std::string::npos ? std::string() : line->substr(space + 1);
    }
    // ejabberd passes on only the attributes XMPP defines: the service's
    // seq_id and picserver do not reach a third party either.
    EXPECT_EQ(lines["GOT"], ours + " hello peer seq_id= picserver=");
    EXPECT_EQ(lines["VERSION"], "based on xmpp|1.0");
    EXPECT_EQ(lines["IDENTITY"], "client/bot");
    std::vector<std::string> features;
    std::istringstream words(lines["FEATURES"]);
    for (std::string word; words >> word;) features.push_back(word);
    std::sort(features.begin(), features.end());  // the peer reports them as a set
    EXPECT_EQ(features, (std::vector<std::string>{"http://jabber.org/protocol/disco#info",
                                                  "http://jabber.org/protocol/disco#items", "jabber:iq:version"}));

    // The peer's answer, with an attribute of its own, reaches our session.
    ASSERT_TRUE(live.waitUntil([&] { return !live.messagesLocked().empty(); }))
        << describe(live) << readWholeFile(errors);
    const auto got = live.messages();
    EXPECT_EQ(got[0].from, peerJid);
    EXPECT_EQ(got[0].body, "echo: hello peer");
    EXPECT_EQ(got[0].thread, session->threadId()) << "the peer answers in our thread";
    EXPECT_TRUE(got[0].seqId.empty()) << got[0].xml;

    session->sendChat("quit", "", "", "100");
    const auto status = peer.wait(15s);
    ASSERT_TRUE(status) << "the peer did not end on 'quit'";
    EXPECT_EQ(PeerProcess::exitCode(*status), 0) << readWholeFile(errors);
}
