// Two cores as separate processes against the fake service: both log in,
// build their rosters and see each other's presence; the peer program's own
// contract: bad input gets an error reply and the end of its input, like
// "quit", ends it cleanly.
#include "tests/core/peers/corepeertest.h"

namespace {

using corepeertest::CorePeer;
using corepeertest::Json;
using namespace std::chrono_literals;

class CorePeerSession : public corepeertest::CorePeerSuite {
protected:
    // The contact of that JID in a roster event or dump, searched through
    // the whole tree; null when absent.
    static Json findContact(const Json& groups, const std::string& jid) {
        for (const auto& node : groups.items()) {
            if (node["isLeaf"].boolean() && node["jid"].str() == jid) return node;
            Json found = findContact(node["children"], jid);
            if (!found.isNull()) return found;
        }
        return Json();
    }
    static Json findGroup(const Json& groups, const std::string& title) {
        for (const auto& node : groups.items()) {
            if (!node["isLeaf"].boolean() && (node["nodeTitle"].str() == title || node["showname"].str() == title))
                return node;
            Json found = findGroup(node["children"], title);
            if (!found.isNull()) return found;
        }
        return Json();
    }
};

TEST_F(CorePeerSession, TwoCoresLogInAndSeeEachOthersPresence) {
    addAccount("alice", "secret-a");
    addAccount("bob", "secret-b");
    befriend({"alice", "bob"});
    auto a = startPeer("alice");
    auto b = startPeer("bob");

    ASSERT_TRUE(a->login("alice", "secret-a"));
    ASSERT_TRUE(b->login("bob", "secret-b"));
    // Each roster holds the other one under the shared group.
    for (auto* peer : {a.get(), b.get()}) {
        const std::string other = peer == a.get() ? jidOf("bob") : jidOf("alice");
        const auto roster =
            peer->waitEvent("OnRoster", [&](const Json& e) { return !findContact(e["groups"], other).isNull(); });
        ASSERT_TRUE(roster) << peer->name() << " never listed " << other;
        EXPECT_FALSE(findGroup((*roster)["groups"], "Team").isNull()) << roster->dump();
    }

    // Bob comes online for Alice, then changes to away (5) and busy (4).
    const auto online = a->waitEvent("OnPresenceChange", [&](const Json& e) {
        return e["node"]["jid"].str() == jidOf("bob") && e["node"]["presence"].integer() == 1;
    });
    ASSERT_TRUE(online) << "Alice never saw Bob online";
    for (const int presence : {5, 4}) {
        SCOPED_TRACE(presence);
        ASSERT_TRUE(b->commandOk(Json::object().set("cmd", "set_presence").set("presence", presence)));
        EXPECT_TRUE(a->waitEvent("OnPresenceChange", [&](const Json& e) {
            return e["node"]["jid"].str() == jidOf("bob") && e["node"]["presence"].integer() == presence;
        }));
    }
    // A new signature travels with Bob's presence.
    ASSERT_TRUE(b->commandOk(Json::object().set("cmd", "set_signature").set("signature", "gone fishing")));
    EXPECT_TRUE(a->waitEvent("OnPresenceChange", [&](const Json& e) {
        return e["node"]["jid"].str() == jidOf("bob") && e["node"]["signature"].str() == "gone fishing";
    })) << "Alice never saw Bob's signature";
    // Alice's tree agrees: Bob is busy and counts as online in his group.
    const Json dump = a->command(Json::object().set("cmd", "roster"));
    ASSERT_TRUE(dump["ok"].boolean()) << dump.dump();
    EXPECT_EQ(findContact(dump["groups"], jidOf("bob"))["presence"].integer(), 4) << dump.dump();
    EXPECT_EQ(findGroup(dump["groups"], "Team")["online_count"].integer(), 1) << dump.dump();

    // Bob leaves: Alice sees him offline (6).
    ASSERT_TRUE(b->commandOk(Json::object().set("cmd", "logout")));
    EXPECT_TRUE(a->waitEvent("OnPresenceChange", [&](const Json& e) {
        return e["node"]["jid"].str() == jidOf("bob") && e["node"]["presence"].integer() == 6;
    })) << "Alice never saw Bob leave";
    EXPECT_EQ(a->quitAndWait(), 0);
    EXPECT_EQ(b->quitAndWait(), 0);
}

// For benchmarks at scale: the same events, naming nodes instead of carrying
// them, and the tree itself still there to ask for.
TEST_F(CorePeerSession, BriefEventsNameTheRosterAndPresencesWithoutTheirNodes) {
    addAccount("erin", "secret-e");
    addAccount("frank", "secret-f");
    befriend({"erin", "frank"});
    auto e = startPeer("erin");
    auto f = startPeer("frank");
    ASSERT_TRUE(e->commandOk(Json::object().set("cmd", "events").set("brief", true)));
    ASSERT_TRUE(e->login("erin", "secret-e"));
    // The first roster event is the empty one before the service's answer.
    const auto roster = e->waitEvent("OnRoster", [](const Json& event) { return event["groups"].integer(-1) >= 1; });
    ASSERT_TRUE(roster) << "no brief roster event counted the team";

    ASSERT_TRUE(f->login("frank", "secret-f"));
    const auto online = e->waitEvent("OnPresenceChange", [&](const Json& event) {
        return event["node"]["jid"].str() == jidOf("frank") && event["node"]["presence"].integer() == 1;
    });
    ASSERT_TRUE(online) << "Erin never saw Frank online";
    EXPECT_EQ((*online)["node"].members().size(), 2u) << "a brief event carried the node: " << online->dump();
    const Json dump = e->command(Json::object().set("cmd", "roster"));
    EXPECT_FALSE(findContact(dump["groups"], jidOf("frank")).isNull()) << dump.dump();
}

TEST_F(CorePeerSession, AWrongPasswordIsReportedAsDisconnected) {
    addAccount("carol", "right-password");
    auto peer = startPeer("carol");
    ASSERT_TRUE(peer->commandOk(Json::object().set("cmd", "login").set("user", "carol").set("password", "wrong!")));
    const auto gone = peer->waitEvent("disconnected");
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["reason"].integer(), 3);
    EXPECT_TRUE(peer->events("LoginResult").empty());
}

TEST_F(CorePeerSession, BadInputGetsAnErrorReplyAndThePeerGoesOn) {
    auto peer = startPeer("dave");
    const std::string deep = std::string(70, '[') + std::string(70, ']');
    const std::vector<std::string> lines = {
        "not json at all",
        "[1, 2, 3]",
        R"({"no_cmd": true})",
        R"({"cmd": 42})",
        R"({"cmd": "no_such_command"})",
        R"({"cmd": "send_chat", "to": "x@y", "body": "hi", "pictures": [1]})",
        R"({"cmd": "send_chat", "body": "no recipient"})",
        R"({"cmd": "login", "user": "dave", "password": "pw", "resource": "elsewhere"})",
        R"({"cmd": "login", "user": "dave", "password": "pw", "presence": 256})",
        R"({"cmd": "login", "user": "", "password": "pw"})",
        R"({"cmd": "configure", "pic_server": "pictures.example.com"})",
        R"({"cmd": "configure", "head_photo_server": "10.0.0.1:80"})",
        R"({"cmd": "configure", "pic_server": "127.0.0.1:99999"})",
        R"({"cmd": "configure", "no_such_setting": "x"})",
        R"({"cmd": "set_presence"})",
        R"({"cmd": "events"})",
        R"({"cmd": "events", "brief": "yes"})",
        R"({"cmd": "ping", "deep": )" + deep + "}",
        "{\"cmd\": \"ping\", \"text\": \"unterminated}",
        "{\"cmd\": \"ping\"} trailing",
        std::string(8 * 1024 * 1024 + 10, 'x'),
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.substr(0, 120));
        const Json reply = peer->rawCommand(line);
        EXPECT_FALSE(reply["ok"].boolean(true)) << reply.dump();
        EXPECT_FALSE(reply["error"].str().empty()) << reply.dump();
        ASSERT_TRUE(peer->commandOk(Json::object().set("cmd", "ping"))) << "the peer stopped answering";
    }
    // A refused configuration changed nothing: the same setting is still free.
    EXPECT_TRUE(peer->commandOk(Json::object().set("cmd", "configure").set("pic_server", "127.0.0.1:8080")));
}

TEST_F(CorePeerSession, TheEndOfInputEndsThePeerAndItsStream) {
    addAccount("erin", "secret-e");
    auto peer = startPeer("erin");
    ASSERT_TRUE(peer->login("erin", "secret-e"));
    EXPECT_EQ(peer->closeInputAndWait(), 0);
    // The stream went with the process.
    const bool gone = corepeertest::waitFor(
        [&] {
            const Json reply = control(Json::object().set("cmd", "sessions"));
            for (const auto& session : reply["sessions"].items())
                if (session["user"].str() == "erin") return false;
            return true;
        },
        5s, 50ms);
    EXPECT_TRUE(gone) << "the service still holds erin's stream";
}

}  // namespace
