// Groups and discussions between two cores through the fake service: the
// lists at login, group and discussion lines held until the members are
// known (one request per id, delivered once, also when the answer carries
// no members or the stream is lost), the group's lifecycle as the service
// announces it, creation, the discussion answers, spoofed senders ignored,
// and the search over both caches.
#include <set>

#include "tests/core/peers/corepeertest.h"

namespace {

using corepeertest::CorePeer;
using corepeertest::Json;
using corepeertest::waitFor;
using namespace std::chrono_literals;

// Picture id used by the tests that send a picture. It appears three times in a run: as the file
// stem in the sender's cache folder (id plus .png), as a word inside the line's body, and in the
// picgids the receiver reports. All three must match for the picture checks to hold.
constexpr const char* kGroupsPngId = "9b2c7d4e-1a3f-4b5c-8d6e-7f8091a2b3c4";
// Names under which the service counts requests and takes its knobs: namespace, slash and action
// for groups, the bare namespace for discussions. The same string sets a delay and reads a
// counter, so the two must stay identical. A misspelt key would read as a count of 0.
const std::string kGroupsConfigKey = "netvela:im:group/configuration";
const std::string kGroupsListKey = "netvela:im:group/list";
// Having no action part, this key is also plain stanza text. The discussion tests search for it in
// what a core read and in the service's log, which would not work with the slashed group keys.
const std::string kGroupsDetailKey = "netvela:discussion:detail";

// Eight signature bytes, then a fixed pattern: 5, 18, 31 and so on, modulo 256. Since 13 is odd
// the pattern passes through all 256 byte values before it repeats, so a transfer that treats the
// picture as text shows up as a difference. A size below 8 still gives the 8 signature bytes.
std::string groupsPictureBytes(std::size_t size) {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes.push_back(static_cast<char>((i * 13 + 5) & 0xFF));
    return bytes;
}

// The text with each placeholder replaced.
std::string groupsFill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    // The pairs are applied in order over the whole text, so a value that contains a later key
    // would be filled in as well. Within one pair the search goes on behind the inserted value, so
    // a value holding its own key cannot loop. Keys must not be empty, because an empty key is
    // found again at every position. With {n} set to 0, "no id {n}" becomes "no id 0".
    for (const auto& [key, value] : values)
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

// Fixture for the group and discussion tests. A test sets up the fake service through control(),
// drives one or two cores through CorePeer, and compares three views: the events a core raised,
// the caches it reports, and what the service logged or counted. The helpers that wait check for
// the awaited state; a claim that nothing more happened needs settle() first.
class CorePeerGroups : public corepeertest::CorePeerSuite {
protected:
    void SetUp() override {
        CorePeerSuite::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so this check is what
        // stops the rest from running against a service that did not start.
        if (HasFatalFailure()) return;
        const auto http = service().port("http");
        ASSERT_TRUE(http) << service().portsLine();
        m_httpServer = "127.0.0.1:" + std::to_string(*http);
        // The password is always pw- plus the user name. logIn() builds it the same way from the
        // peer's name, so a peer has to be started under the name of its account.
        for (const auto& [user, realname] : std::vector<std::pair<std::string, std::string>>{
                 {"alice", "Alice Liddell"}, {"bob", "Bob Stone"}, {"carol", "Carol"}, {"dave", "Dave"}})
            control(Json::object()
                        .set("cmd", "add_account")
                        .set("user", user)
                        .set("password", "pw-" + user)
                        .set("realname", realname));
        befriend({"alice", "bob", "carol", "dave"});
        // The own card's name is the user's nick in the groups it makes or joins.
        control(Json::object()
                    .set("cmd", "set_vcard")
                    .set("user", "alice")
                    .set("fields", Json::object().set("FN", "Alice Liddell")));
    }

    std::string groupDomain() const { return "group." + domain(); }
    std::string groupJid(const std::string& id) const { return id + "@" + groupDomain(); }

    std::unique_ptr<CorePeer> startConfigured(const std::string& name) {
        auto peer = startPeer(name);
        // EXPECT and not ASSERT: a fatal assertion expands to a plain return, which does not
        // compile in a function that returns a value. A refused configuration is therefore
        // recorded as a failure while the test goes on with the peer.
        EXPECT_TRUE(peer->commandOk(Json::object()
                                        .set("cmd", "configure")
                                        .set("pic_server", m_httpServer)
                                        .set("user_cache_folder", peer->userCacheFolder())));
        return peer;
    }
    ::testing::AssertionResult logIn(CorePeer& peer) { return peer.login(peer.name(), "pw-" + peer.name()); }
    // Logged in with the own card read.
    void logInWithCard(CorePeer& peer) {
        // In this and the other void helpers a fatal assertion leaves the helper, not the test.
        // Callers wrap the call in ASSERT_NO_FATAL_FAILURE so that the test stops too.
        ASSERT_TRUE(logIn(peer));
        const std::string own = jidOf(peer.name());
        // The card carries the name Alice Liddell, which SetUp stored as FN and which the tests
        // expect as her nick in a group she creates or joins. Going on before the card is read
        // would let that step run without the name. The JID is compared because cards of other
        // users raise the same event.
        ASSERT_TRUE(peer.waitEvent("OnVcard", [&](const Json& e) { return e["node"]["jid"].str() == own; }));
    }

    // A group of the fake: members as {user, nick, role}.
    void setGroup(const std::string& id, const std::string& name, const Json& members) {
        control(Json::object().set("cmd", "group_set").set("id", id).set("name", name).set("members", members));
    }
    static Json member(const std::string& user, const std::string& nick, const std::string& role) {
        return Json::object().set("user", user).set("nick", nick).set("role", role);
    }
    void setDiscussion(const std::string& id, const std::string& topic, const std::vector<std::string>& users) {
        control(Json::object()
                    .set("cmd", "discussion_set")
                    .set("id", id)
                    .set("topic", topic)
                    .set("members", Json::strings(users)));
    }
    // The request is taken by value, so adding cmd changes a copy. Knobs outlive the phase that
    // set them: a later phase that does not want them sends clear, alone or together with its own
    // settings.
    void knobs(Json request) { control(request.set("cmd", "group_knobs")); }
    // The service's request counters (all users), optionally cleared.
    Json requests(bool clear = false) {
        return control(Json::object().set("cmd", "group_requests").set("clear", clear))["requests"];
    }
    // Waits until the counter has reached the count, then reads it once more and demands equality.
    // With count 1, a second request already made by then gives false. A request that comes later
    // still is not seen, which is why tests read the counter again after settle().
    bool waitRequests(const std::string& key, long long count) {
        waitFor([&] { return requests()[key].integer(0) >= count; }, 10s);
        return requests()[key].integer(0) == count;
    }
    // For stanzas a test writes by hand, such as lines without an id or with a false sender. The
    // callers here address Alice's full JID, resource included, and put the sender into the xml
    // themselves.
    void push(const std::string& to, const std::string& xml) {
        control(Json::object().set("cmd", "push").set("to", to).set("xml", xml));
    }

    // The caches as the peer holds them.
    static Json caches(CorePeer& peer) { return peer.command(Json::object().set("cmd", "groups")); }
    // Returns the first entry whose key matches, or a null value when there is none. Tests rely on
    // that null: isObject() being false is how they state that a group or discussion is not
    // cached.
    static Json findIn(const Json& list, const std::string& key, const std::string& id) {
        for (const auto& entry : list.items())
            if (entry[key].str() == id) return entry;
        return Json();
    }
    // Asks the peer anew on each call, so two calls may show two different moments. Keep the
    // result in a local variable where several fields have to belong together.
    static Json cachedGroup(CorePeer& peer, const std::string& id) {
        return findIn(caches(peer)["groups"], "groupid", id);
    }
    static Json cachedDiscussion(CorePeer& peer, const std::string& id) {
        return findIn(caches(peer)["discussions"], "discussid", id);
    }
    // A set, so the order in which the core lists its members does not matter to the comparison. A
    // member listed twice looks the same as one listed once.
    static std::set<std::string> memberJids(const Json& node) {
        std::set<std::string> jids;
        for (const auto& m : node["members"].items()) jids.insert(m["jid"].str());
        return jids;
    }
    // The cached members once they are the expected ones, or the last seen
    // after 10 s: some events are raised before the cache changes.
    static std::set<std::string> settledMemberJids(CorePeer& peer, const std::string& id,
                                                   const std::set<std::string>& expected) {
        // The lambda stores what it saw before comparing, so on a timeout the caller's EXPECT_EQ
        // prints the last real member set and not just a failed wait.
        std::set<std::string> seen;
        waitFor([&] { return (seen = memberJids(cachedGroup(peer, id))) == expected; }, 10s, 50ms);
        return seen;
    }

    // Everything the service sent the peer before this call has been read:
    // a card is fetched and its answer, which comes after, awaited.
    void settle(CorePeer& peer) {
        // Taken before the request, so that an answer coming in at once is still counted as new.
        // Failures count as well as successes: what matters is that some answer was read behind
        // the earlier stanzas, not what the card holds.
        const std::size_t before = peer.events("OnVcard").size() + peer.events("OnVcardFailed").size();
        ASSERT_TRUE(peer.commandOk(Json::object().set("cmd", "fetch_vcard").set("jid", jidOf("dave"))));
        waitFor([&] { return peer.events("OnVcard").size() + peer.events("OnVcardFailed").size() > before; }, 10s,
                10ms);
        // waitFor's result is not looked at above, so this is the check that the answer came.
        // Without it a timeout would pass for a settled peer, and the checks that nothing happened
        // would prove nothing.
        ASSERT_GT(peer.events("OnVcard").size() + peer.events("OnVcardFailed").size(), before);
    }
    // Loads a group's members into the peer's cache.
    void loadMembers(CorePeer& peer, const std::string& id) {
        // Needed before a test expects lines of this group to be shown at once or joins to be
        // taken: with the members unknown, a line is held and a join is passed over. The event is
        // matched by group id, since other groups raise it too.
        ASSERT_TRUE(peer.commandOk(Json::object().set("cmd", "group").set("op", "config").set("group", id)));
        ASSERT_TRUE(peer.waitEvent("OnGroupDetails", [&](const Json& e) { return e["group"]["groupid"].str() == id; }));
    }
    // The counterpart of loadMembers() for discussions. Matching the discussion id matters where a
    // test loads d1 and d2 one after the other, as the answer for one must not end the wait for
    // the other.
    void loadDetails(CorePeer& peer, const std::string& id) {
        ASSERT_TRUE(peer.commandOk(Json::object().set("cmd", "discussion").set("op", "detail").set("discussion", id)));
        ASSERT_TRUE(
            peer.waitEvent("OnDiscussDetails", [&](const Json& e) { return e["discuss"]["discussid"].str() == id; }));
    }
    // The id given here comes back as the guid of the received message, inside the receipt, and as
    // the seq_id of the stanza in the service's log, so a test can follow one line through all of
    // them.
    void sendGroupLine(CorePeer& peer, const std::string& group, const std::string& body, const std::string& id) {
        ASSERT_TRUE(peer.commandOk(
            Json::object().set("cmd", "send_group").set("group", group).set("body", body).set("id", id)));
    }
    // The group lines the peer raised for a group, their bodies in order.
    static std::vector<std::string> groupBodies(CorePeer& peer, const std::string& group) {
        std::vector<std::string> bodies;
        // Filtered by group because several tests send to more than one group through the same
        // peer. Comparing the resulting vector checks the order, the number and the absence of
        // repeats in one go.
        for (const auto& e : peer.events("OnGroupMsgRecved"))
            if (e["message"]["groupid"].str() == group) bodies.push_back(e["message"]["messagebody"].str());
        return bodies;
    }
    // Where the peer's core read the first element holding every text (its
    // logger line among the peer's events); -1 when it did not.
    static long readAt(CorePeer& peer, const std::vector<std::string>& texts) {
        // The position is an index into the peer's own event list, the same one eventIndex() gives
        // for other events. That is what allows comparing it with the position of a message event
        // to prove which came first.
        return peer.eventIndex("HandleLogger", [&](const Json& e) {
            const std::string text = e["text"].str();
            // A starts-with test, as rfind from position 0 can match nowhere else. It keeps
            // stanzas the core read and skips other logger lines, so a request that carries the
            // same namespace is not mistaken for its answer.
            if (text.rfind("read <<<<<<\n", 0) != 0) return false;
            for (const auto& want : texts)
                if (text.find(want) == std::string::npos) return false;
            return true;
        });
    }
    static bool waitCount(const std::function<std::size_t()>& count, std::size_t want) {
        // Like waitRequests(): waits for at least the wanted number, then requires exactly that
        // number. Wanting 2 and finding 3 fails at once. A repeat arriving after the check needs
        // settle() and a second count.
        waitFor([&] { return count() >= want; }, 10s);
        return count() == want;
    }
    // Receipts the user sent for a message id.
    std::vector<std::string> receipts(const std::string& user, const std::string& id) {
        // The id is looked for as plain text, so it must not be part of another id in the same
        // test: burst-1 would also match the receipt of burst-10. The whole stanza is kept so that
        // callers can check whom it was addressed to.
        std::vector<std::string> found;
        for (const auto& xml : serviceLog(user))
            if (xml.find("netvela:confirm:message") != std::string::npos && xml.find(id) != std::string::npos)
                found.push_back(xml);
        return found;
    }

    // Host and port of the service's picture server, filled in by SetUp and handed to each peer by
    // startConfigured(), so no peer may be configured before SetUp has run.
    std::string m_httpServer;
};

TEST_F(CorePeerGroups, TheListsAtLoginFillBothCaches) {
    // Written out instead of using setGroup(), because this test also needs the group's maximum
    // and Alice's own receive setting and join time.
    control(Json::object()
                .set("cmd", "group_set")
                .set("id", "g1")
                .set("name", "Design")
                .set("maxnum", "200")
                .set("members", Json::array()
                                    .push(Json::object()
                                              .set("user", "alice")
                                              .set("nick", "Ali")
                                              .set("role", "owner")
                                              .set("recvset", "2")
                                              .set("jointime", "2026-01-02 03:04:05"))
                                    .push(member("bob", "Bobby", "member"))));
    setDiscussion("d1", "Lunch plans", {"alice", "bob"});
    auto a = startConfigured("alice");
    ASSERT_TRUE(logIn(*a));

    const auto list = a->waitEvent("OnGroupList");
    ASSERT_TRUE(list);
    ASSERT_EQ((*list)["groups"].size(), 1u) << list->dump();
    // The list is asked of the group domain itself and not of a single group, hence the address
    // without a group id in front.
    const auto request = waitServiceLog("alice", {"action='list'"});
    ASSERT_TRUE(request);
    EXPECT_NE(request->find("to='" + groupDomain() + "'"), std::string::npos) << *request;
    EXPECT_NE(request->find("cond='digest'"), std::string::npos) << *request;

    const Json group = cachedGroup(*a, "g1");
    ASSERT_TRUE(group.isObject());
    // Role, nick, recvPolicy and jointime are Alice's own, taken from her member entry; the other
    // fields belong to the group. The maximum goes in as the text 200 and is held as a number,
    // while the receive setting stays the text 2. The joined count is 2 although no member is
    // cached yet.
    const std::vector<std::pair<std::string, Json>> expected = {
        {"groupname", Json("Design")},
        {"role", Json("owner")},
        {"nick", Json("Ali")},
        {"recvPolicy", Json("2")},
        {"jointime", Json("2026-01-02 03:04:05")},
        {"maxMemberNumber", Json(200)},
        {"joinedMemberNumber", Json(2)},
    };
    for (const auto& [field, value] : expected) EXPECT_EQ(group[field], value) << field;
    EXPECT_EQ(group["members"].size(), 0u) << "members come with the configuration";

    // The discussion list is an answer of its own, so d1 may be looked up only after this event;
    // the group list says nothing about it.
    const auto discussions = a->waitEvent("OnDiscussList");
    ASSERT_TRUE(discussions);
    EXPECT_EQ((*discussions)["discusses"].size(), 1u);
    const Json discussion = cachedDiscussion(*a, "d1");
    ASSERT_TRUE(discussion.isObject());
    EXPECT_EQ(discussion["discusstopic"].str(), "Lunch plans");
    EXPECT_EQ(discussion["joinedMemberNumber"].integer(), 2);
    // As with groups, the list brings the count of 2 but not the members. These come with the
    // details, which nothing has asked for here.
    EXPECT_EQ(discussion["members"].size(), 0u);
}

// Two rounds with two groups. In g1 a single picture line waits for a slow answer; in g2 twenty
// lines share one request. Each round needs a group whose members are still unknown, since a
// loaded group no longer holds its lines.
TEST_F(CorePeerGroups, AGroupLineIsHeldUntilTheMembersAreKnownAndDeliveredOnce) {
    setGroup("g1", "Pictures",
             Json::array().push(member("alice", "Ali", "owner")).push(member("bob", "Bobby", "member")));
    setGroup("g2", "Burst", Json::array().push(member("alice", "Ali", "owner")).push(member("bob", "Bobby", "member")));
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    ASSERT_TRUE(logIn(*a));
    ASSERT_TRUE(logIn(*b));
    ASSERT_TRUE(a->waitEvent("OnGroupList"));
    // Clears what the sign-ins added to the counters, so that the counts below start from 0. It
    // comes after the group list was read, as that is part of the sign-in.
    requests(true);
    // The answer is late: the line waits for it, and is shown only after it
    // was read.
    knobs(Json::object().set("delay_ms", Json::object().set(kGroupsConfigKey, 600)));

    const std::string png = groupsPictureBytes(2345);
    // The sender's core picks the picture up from its cache folder by id, so the file has to be
    // there before the send. Alice has a folder of her own, where the same bytes are expected at
    // the end.
    writeWholeFile(b->userCacheFolder() + kGroupsPngId + ".png", png);
    const std::string id = "5a8e1c2d-0b7f-4e3a-9c6d-112233445566";
    const std::string body = std::string("look ") + kGroupsPngId;
    ASSERT_TRUE(b->commandOk(Json::object()
                                 .set("cmd", "send_group")
                                 .set("group", "g1")
                                 .set("id", id)
                                 .set("body", body)
                                 .set("pictures", Json::strings({kGroupsPngId}))));
    // The receipt does not wait for the members. It goes out although the line itself is still
    // being held, so the sender does not have to send it again.
    ASSERT_TRUE(waitCount([&] { return receipts("alice", id).size(); }, 1)) << "no receipt";
    // A group line is receipted to the group's JID. For a discussion line the receipt goes to the
    // sender's full JID instead, as the discussion test checks.
    EXPECT_NE(receipts("alice", id)[0].find("to='" + groupJid("g1") + "'"), std::string::npos)
        << receipts("alice", id)[0];
    EXPECT_TRUE(waitRequests(kGroupsConfigKey, 1));

    const auto received = a->waitEvent("OnGroupMsgRecved");
    ASSERT_TRUE(received);
    // Both texts are needed: the address picks out this group, the action tells the configuration
    // from other stanzas the group sends.
    const long answerAt = readAt(*a, {"from='" + groupJid("g1") + "'", "action='configuration'"});
    ASSERT_GE(answerAt, 0) << "the members' answer was never read";
    EXPECT_LT(answerAt, a->eventIndex("OnGroupMsgRecved")) << "delivered before the members were known";
    const Json& message = (*received)["message"];
    EXPECT_EQ(message["guid"].str(), id);
    EXPECT_EQ(message["groupid"].str(), "g1");
    // The sender is reported under the user's own JID, not under an address inside the group, with
    // the group nick in a separate field.
    EXPECT_EQ(message["fromgid"].str(), "bob@" + domain());
    EXPECT_EQ(message["fromnick"].str(), "Bobby");
    EXPECT_EQ(message["messagebody"].str(), body);
    EXPECT_EQ(message["picgids"], Json::strings({kGroupsPngId}));
    const auto picture = a->waitEvent("OnPicDownload");
    ASSERT_TRUE(picture);
    EXPECT_EQ((*picture)["code"].integer(-9), 0);
    EXPECT_EQ(readWholeFile(a->userCacheFolder() + kGroupsPngId + ".png"), png);
    // The checks from here on say that nothing more came. They mean something only once everything
    // the service had already sent has been read.
    ASSERT_NO_FATAL_FAILURE(settle(*a));
    EXPECT_EQ(a->events("OnGroupMsgRecved").size(), 1u);
    EXPECT_EQ(receipts("alice", id).size(), 1u) << "the replay sent a second receipt";
    EXPECT_EQ(requests()[kGroupsConfigKey].integer(0), 1);

    // A burst to a group not loaded yet: one request, every line in order.
    knobs(Json::object().set("clear", true));
    // Cleared again, so the 1 expected below stands for g2 alone and does not include the request
    // made for g1.
    requests(true);
    std::vector<std::string> sent;
    for (int i = 0; i < 20; ++i) {
        sent.push_back("line " + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(sendGroupLine(*b, "g2", sent.back(), "burst-" + std::to_string(i)));
    }
    ASSERT_TRUE(waitCount([&] { return groupBodies(*a, "g2").size(); }, 20));
    EXPECT_EQ(groupBodies(*a, "g2"), sent);
    ASSERT_NO_FATAL_FAILURE(settle(*a));
    EXPECT_EQ(requests()[kGroupsConfigKey].integer(0), 1);
    // Counted a second time after settle(), because the wait above would have passed with a
    // repeated line still on its way.
    EXPECT_EQ(groupBodies(*a, "g2").size(), 20u);
}

// Three ways a held line is let go: the late group list leads to the members, the answer comes
// without members, or the stream ends with no answer at all. Each uses a fresh group, g3 to g5,
// because a group that has had its answer would not show the holding again.
TEST_F(CorePeerGroups, HeldGroupLinesAreDeliveredWhateverTheAnswers) {
    const Json both = Json::array().push(member("alice", "Ali", "owner")).push(member("bob", "Bobby", "member"));
    for (const char* id : {"g3", "g4", "g5"}) setGroup(id, std::string("Held ") + id, both);
    auto b = startConfigured("bob");
    ASSERT_TRUE(logIn(*b));

    // Stored while Alice was away; at her login the list answer comes last.
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(sendGroupLine(*b, "g3", "away " + std::to_string(i), "away-" + std::to_string(i)));
    // Alice is started only when the service has counted all three lines. Otherwise one could
    // reach her live instead of from storage, and the isOffline check would fail. The cast is
    // there because the counter is a signed number and waitCount() takes sizes.
    ASSERT_TRUE(
        waitCount([&] { return static_cast<std::size_t>(requests()["netvela:im:group/message"].integer(0)); }, 3));
    // The delay makes the stored lines reach Alice before the list that names g3, so they meet a
    // group her core does not know yet.
    knobs(Json::object().set("delay_ms", Json::object().set(kGroupsListKey, 700)));
    auto a = startConfigured("alice");
    ASSERT_TRUE(logIn(*a));
    ASSERT_TRUE(waitCount([&] { return groupBodies(*a, "g3").size(); }, 3));
    EXPECT_EQ(groupBodies(*a, "g3"), (std::vector<std::string>{"away 0", "away 1", "away 2"}));
    const long listAt = a->eventIndex("OnGroupList");
    ASSERT_GE(listAt, 0);
    // The first line shown must lie behind the list in the event order. If it came earlier, it
    // would have been shown for a group not yet in the cache.
    EXPECT_LT(listAt, a->eventIndex("OnGroupMsgRecved"));
    for (const auto& e : a->events("OnGroupMsgRecved")) EXPECT_TRUE(e["message"]["isOffline"].boolean());
    // Nothing is asked while the group is unknown; the list asks once.
    EXPECT_EQ(requests()[kGroupsConfigKey].integer(0), 1);

    // An answer without members still lets the held lines through, once.
    // It is held until both lines are in, so that the second finds the
    // first's request outstanding.
    knobs(Json::object()
              .set("clear", true)
              .set("no_members", Json::strings({kGroupsConfigKey}))
              .set("hold", Json::strings({kGroupsConfigKey})));
    requests(true);
    ASSERT_NO_FATAL_FAILURE(sendGroupLine(*b, "g4", "bare 0", "bare-0"));
    ASSERT_NO_FATAL_FAILURE(sendGroupLine(*b, "g4", "bare 1", "bare-1"));
    // Reading the second line has to be certain before the answer is let go. If it came
    // afterwards, it would not be a held line and the single request would prove nothing.
    ASSERT_TRUE(waitFor([&] { return readAt(*a, {"bare 1"}) >= 0; }, 10s)) << "the second line never came";
    EXPECT_TRUE(groupBodies(*a, "g4").empty()) << "delivered before the answer";
    // The empty list lets the waiting answer go. No clear is sent along with it, because the
    // answer still has to come without members.
    knobs(Json::object().set("hold", Json::array()));
    ASSERT_TRUE(waitCount([&] { return groupBodies(*a, "g4").size(); }, 2));
    EXPECT_EQ(groupBodies(*a, "g4"), (std::vector<std::string>{"bare 0", "bare 1"}));
    ASSERT_NO_FATAL_FAILURE(settle(*a));
    EXPECT_EQ(requests()[kGroupsConfigKey].integer(0), 1);
    EXPECT_EQ(groupBodies(*a, "g4").size(), 2u);

    // The answer never comes and the stream is lost: the lines are shown
    // then, not dropped, and a new login shows them no second time.
    knobs(Json::object().set("clear", true).set("never", Json::strings({kGroupsConfigKey})));
    requests(true);
    ASSERT_NO_FATAL_FAILURE(sendGroupLine(*b, "g5", "lost 0", "lost-0"));
    ASSERT_NO_FATAL_FAILURE(sendGroupLine(*b, "g5", "lost 1", "lost-1"));
    ASSERT_TRUE(waitRequests(kGroupsConfigKey, 1));
    // A receipt is sent when a line is read, not when it is shown. The receipt for lost-1
    // therefore tells that both lines are in, as lost-0 was sent before it, while neither has been
    // shown.
    ASSERT_TRUE(waitCount([&] { return receipts("alice", "lost-1").size(); }, 1));
    ASSERT_NO_FATAL_FAILURE(settle(*a));
    EXPECT_TRUE(groupBodies(*a, "g5").empty());
    // Cuts Alice's stream alone; Bob stays signed in. The resource is part of the address because
    // the fault is meant for this one connection.
    control(Json::object().set("cmd", "fault").set("to", jidOf("alice") + "/vudaz2008").set("close", true));
    ASSERT_TRUE(a->waitEvent("disconnected"));
    ASSERT_TRUE(waitCount([&] { return groupBodies(*a, "g5").size(); }, 2));
    EXPECT_EQ(groupBodies(*a, "g5"), (std::vector<std::string>{"lost 0", "lost 1"}));
    // Takes back the never knob before the new sign-in, so that requests for the members are
    // answered again and any second showing of the lines has its chance to appear.
    knobs(Json::object().set("clear", true));
    ASSERT_TRUE(logIn(*a));
    ASSERT_NO_FATAL_FAILURE(settle(*a));
    EXPECT_EQ(groupBodies(*a, "g5").size(), 2u);
    // Showing the held lines at the loss of the stream, and the sign-in after it, must not send a
    // second receipt for a line already receipted.
    EXPECT_EQ(receipts("alice", "lost-0").size(), 1u);
}

// The same holding as for groups, with the details answer in place of the configuration. d1 takes
// the slow answer and d2 the one without users; g1 is there just for the last part, which sends
// lines without an id.
TEST_F(CorePeerGroups, ADiscussionLineIsHeldUntilTheDetailsArrive) {
    setDiscussion("d1", "Pictures", {"alice", "bob"});
    setDiscussion("d2", "Bare", {"alice", "bob"});
    setGroup("g1", "Plain", Json::array().push(member("alice", "Ali", "owner")).push(member("bob", "Bobby", "member")));
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    ASSERT_TRUE(logIn(*a));
    ASSERT_TRUE(logIn(*b));
    ASSERT_TRUE(a->waitEvent("OnDiscussList"));
    // Cleared after the discussion list has been read, so that the details requests counted below
    // are those the lines cause.
    requests(true);
    knobs(Json::object().set("delay_ms", Json::object().set(kGroupsDetailKey, 600)));

    const std::string png = groupsPictureBytes(1500);
    writeWholeFile(b->userCacheFolder() + kGroupsPngId + ".png", png);
    const std::string id = "6b9f2d3e-1c80-4f4b-8d7e-223344556677";
    ASSERT_TRUE(b->commandOk(Json::object()
                                 .set("cmd", "send_discuss")
                                 .set("discussion", "d1")
                                 .set("id", id)
                                 .set("body", std::string("see ") + kGroupsPngId)
                                 .set("pictures", Json::strings({kGroupsPngId}))));
    ASSERT_TRUE(waitCount([&] { return receipts("alice", id).size(); }, 1));
    // There is no group address to answer to: the receipt goes to Bob's full JID, resource
    // included.
    EXPECT_NE(receipts("alice", id)[0].find("to='" + jidOf("bob") + "/vudaz2008'"), std::string::npos)
        << receipts("alice", id)[0];
    EXPECT_TRUE(waitRequests(kGroupsDetailKey, 1));
    const auto received = a->waitEvent("OnDiscussMsgRecved");
    ASSERT_TRUE(received);
    // The guid element tells d1's answer from that of another discussion with the same namespace.
    const long answerAt = readAt(*a, {kGroupsDetailKey, "<guid>d1</guid>"});
    ASSERT_GE(answerAt, 0) << "the details' answer was never read";
    EXPECT_LT(answerAt, a->eventIndex("OnDiscussMsgRecved")) << "delivered before the members were known";
    EXPECT_EQ((*received)["message"]["guid"].str(), id);
    EXPECT_EQ((*received)["message"]["discussid"].str(), "d1");
    EXPECT_EQ((*received)["message"]["fromgid"].str(), jidOf("bob"));
    EXPECT_EQ((*received)["message"]["picgids"], Json::strings({kGroupsPngId}));
    const auto picture = a->waitEvent("OnPicDownload");
    ASSERT_TRUE(picture);
    EXPECT_EQ(readWholeFile(a->userCacheFolder() + kGroupsPngId + ".png"), png);

    // A detail answer without users still delivers the held line, once.
    knobs(Json::object().set("clear", true).set("no_members", Json::strings({kGroupsDetailKey})));
    requests(true);
    ASSERT_TRUE(b->commandOk(
        Json::object().set("cmd", "send_discuss").set("discussion", "d2").set("id", "bare-d").set("body", "no users")));
    // Two in all: the picture line from d1 is still in the event list, and the line from d2 is the
    // second.
    ASSERT_TRUE(waitCount([&] { return a->events("OnDiscussMsgRecved").size(); }, 2));
    ASSERT_NO_FATAL_FAILURE(settle(*a));
    EXPECT_EQ(a->events("OnDiscussMsgRecved").size(), 2u);
    // Counted since the clear above, so this is d2's request. The empty answer is taken as an
    // answer and does not lead to asking again.
    EXPECT_EQ(requests()[kGroupsDetailKey].integer(0), 1);
    EXPECT_EQ(receipts("alice", id).size(), 1u);

    // Lines without an id are each delivered: two in a group, two in a
    // discussion (both now known).
    knobs(Json::object().set("clear", true));
    // g1's members are loaded so that its lines are shown without a wait. d1 needs no such step,
    // as its details came in the first part of the test.
    ASSERT_NO_FATAL_FAILURE(loadMembers(*a, "g1"));
    const std::string to = jidOf("alice") + "/vudaz2008";
    // Two rounds, because one line could not show the rule: if a missing id were treated like an
    // ordinary one, the second line would be dropped as a repeat of the first.
    for (const std::string n : {"0", "1"}) {
        const std::vector<std::pair<std::string, std::string>> values = {
            {"{g1}", groupJid("g1")}, {"{bob}", jidOf("bob")}, {"{to}", to}, {"{n}", n}};
        // The sender of a group line is the group's JID with nick::user as its resource, here
        // Bobby::bob. The discussion line below comes from the user's full JID and names its
        // discussion in the guid element.
        push(to, groupsFill("<message type='groupchat' from='{g1}/Bobby::bob' to='{g1}' fromnick='Bobby'>"
                            "<body>no id {n}</body></message>",
                            values));
        push(to, groupsFill("<message type='discussion' from='{bob}/vudaz2008' to='{to}'><guid>d1</guid>"
                            "<body>no id {n}</body></message>",
                            values));
    }
    ASSERT_TRUE(waitCount([&] { return groupBodies(*a, "g1").size(); }, 2));
    // Four in all: one line each from d1 and d2 earlier in the test, and the two without an id.
    ASSERT_TRUE(waitCount([&] { return a->events("OnDiscussMsgRecved").size(); }, 4));
    EXPECT_EQ(groupBodies(*a, "g1"), (std::vector<std::string>{"no id 0", "no id 1"}));
}

// A colleague starts a discussion with the user: the service's invite
// answer reaches the user's core too, for a discussion it does not hold,
// and changes nothing there nor asks for anything. The discussion comes in
// with its first line: the line is held, the details asked for once, the
// discussion listed, then the line shown.
TEST_F(CorePeerGroups, ADiscussionAColleagueStartsComesInWithItsFirstLine) {
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    ASSERT_TRUE(logIn(*a));
    ASSERT_TRUE(logIn(*b));
    ASSERT_TRUE(a->waitEvent("OnDiscussList"));
    // Counted in the log of Alice's own stanzas. The service's request counters add up all users,
    // so a request from Bob's core would be taken for hers.
    const auto detailsAsked = [&] {
        std::size_t n = 0;
        for (const auto& xml : serviceLog("alice")) n += xml.find(kGroupsDetailKey) != std::string::npos;
        return n;
    };

    ASSERT_TRUE(b->commandOk(Json::object()
                                 .set("cmd", "discussion")
                                 .set("op", "create")
                                 .set("discussion", "d-new")
                                 .set("users", Json::strings({jidOf("alice")}))));
    ASSERT_TRUE(waitFor(
        [&] {
            // Without this wait the checks below, that nothing changed and nothing was asked,
            // could pass simply because the answer had not arrived yet.
            return readAt(*a, {"netvela:discussion:invite", "d-new"}) >= 0;
        },
        10s))
        << "the invite answer never reached alice";
    ASSERT_NO_FATAL_FAILURE(settle(*a));
    EXPECT_EQ(detailsAsked(), 0u);
    EXPECT_FALSE(cachedDiscussion(*a, "d-new").isObject());
    EXPECT_TRUE(a->events("OnNewDiscussNode").empty());
    EXPECT_TRUE(a->events("OnInvite").empty());

    ASSERT_TRUE(b->commandOk(Json::object()
                                 .set("cmd", "send_discuss")
                                 .set("discussion", "d-new")
                                 .set("id", "first-line")
                                 .set("body", "hi")));
    const auto received = a->waitEvent("OnDiscussMsgRecved");
    ASSERT_TRUE(received);
    EXPECT_EQ((*received)["message"]["guid"].str(), "first-line");
    // The count runs from the start of the test. It was 0 after the invite answer, so this one
    // request was caused by the first line.
    EXPECT_EQ(detailsAsked(), 1u);
    const long listed = a->eventIndex("OnNewDiscussNode");
    ASSERT_GE(listed, 0);
    // The discussion must be announced before its first line, so that whoever handles the message
    // event already has a discussion to put it in.
    EXPECT_LT(listed, a->eventIndex("OnDiscussMsgRecved"));
    EXPECT_EQ(memberJids(cachedDiscussion(*a, "d-new")), (std::set<std::string>{jidOf("alice"), jidOf("bob")}));
}

// Six groups, so that the steps do not disturb each other: g1 for changes and members, g2 accepted
// and later removed, g3 refused, g4 left while connected, g5 while disconnected, g6 dissolved.
// Alice starts as a member of all but g2 and g3, which invite her. The steps on g2 depend on their
// order.
TEST_F(CorePeerGroups, TheGroupLifecycleFollowsTheServiceAnnouncements) {
    setGroup("g1", "Team", Json::array().push(member("alice", "Ali", "owner")).push(member("bob", "Bobby", "member")));
    setGroup("g4", "Leave me",
             Json::array().push(member("bob", "Bobby", "owner")).push(member("alice", "Ali", "member")));
    setGroup("g5", "Stay", Json::array().push(member("bob", "Bobby", "owner")).push(member("alice", "Ali", "member")));
    setGroup("g6", "Doomed",
             Json::array().push(member("bob", "Bobby", "owner")).push(member("alice", "Ali", "member")));
    setGroup("g2", "Invited", Json::array().push(member("bob", "Bobby", "owner")));
    setGroup("g3", "Refused", Json::array().push(member("bob", "Bobby", "owner")));
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    // Alice signs in with her card read, because accepting the invitation to g2 uses the card's
    // name as her nick. Bob needs no card here.
    ASSERT_NO_FATAL_FAILURE(logInWithCard(*a));
    ASSERT_TRUE(logIn(*b));
    ASSERT_TRUE(a->waitEvent("OnGroupList"));
    ASSERT_TRUE(b->waitEvent("OnGroupList"));
    // Done for Alice alone. Bob's members of g1 stay unloaded on purpose, since the join further
    // down must be taken by her core and passed over by his.
    ASSERT_NO_FATAL_FAILURE(loadMembers(*a, "g1"));
    const std::string aliceJid = jidOf("alice"), bobJid = jidOf("bob");

    // Rename and public value: both members hear of it.
    ASSERT_TRUE(
        a->commandOk(Json::object().set("cmd", "group").set("op", "modify").set("group", "g1").set("name", "Crew")));
    for (CorePeer* peer : {a.get(), b.get()}) {
        SCOPED_TRACE(peer->name());
        const auto renamed = peer->waitEvent("OnGroupNameModify");
        ASSERT_TRUE(renamed);
        EXPECT_EQ((*renamed)["group"]["groupname"].str(), "Crew");
        EXPECT_EQ(cachedGroup(*peer, "g1")["groupname"].str(), "Crew");
    }
    ASSERT_TRUE(
        a->commandOk(Json::object().set("cmd", "group").set("op", "modify").set("group", "g1").set("public", "1")));
    ASSERT_TRUE(a->waitEvent("OnGroupPublicModify"));
    EXPECT_EQ(cachedGroup(*a, "g1")["groupPublic"].str(), "1");

    // Owner transfer: both roles change, one event with both members.
    ASSERT_TRUE(a->commandOk(Json::object()
                                 .set("cmd", "group")
                                 .set("op", "modify_member")
                                 .set("group", "g1")
                                 .set("jid", bobJid)
                                 .set("role", "owner")));
    // The request names only Bob, yet the roles of two members change. The event carries the
    // former owner as from and the new one as to, and the cache below must show both entries
    // changed.
    const auto role = a->waitEvent("OnRoleModify");
    ASSERT_TRUE(role);
    EXPECT_EQ((*role)["groupid"].str(), "g1");
    EXPECT_EQ((*role)["fromid"].str(), aliceJid);
    EXPECT_EQ((*role)["fromnick"].str(), "Ali");
    EXPECT_EQ((*role)["toid"].str(), bobJid);
    EXPECT_EQ((*role)["tonick"].str(), "Bobby");
    EXPECT_EQ((*role)["newrole"].str(), "owner");
    Json group = cachedGroup(*a, "g1");
    EXPECT_EQ(findIn(group["members"], "jid", bobJid)["role"].str(), "owner");
    EXPECT_EQ(findIn(group["members"], "jid", aliceJid)["role"].str(), "member");

    // The user's own receive setting: the member and the group.
    ASSERT_TRUE(a->commandOk(Json::object()
                                 .set("cmd", "group")
                                 .set("op", "modify_member")
                                 .set("group", "g1")
                                 .set("jid", aliceJid)
                                 .set("recvset", "3")));
    const auto recv = a->waitEvent("OnRecvSetModify");
    ASSERT_TRUE(recv);
    EXPECT_EQ((*recv)["newvalue"].str(), "3");
    // The setting is kept in two places, on the group as the user's own policy and in her member
    // entry. Both must follow, or the two views of the same setting would disagree.
    group = cachedGroup(*a, "g1");
    EXPECT_EQ(group["recvPolicy"].str(), "3");
    EXPECT_EQ(findIn(group["members"], "jid", aliceJid)["recvPolicy"].str(), "3");
    ASSERT_NO_FATAL_FAILURE(settle(*a));
    // Covers two things: the transfer with its two changed roles raised a single event, and the
    // change of the receive setting, sent through the same operation, raised none.
    EXPECT_EQ(a->events("OnRoleModify").size(), 1u);

    // A join is taken where the members are loaded (Alice), not elsewhere
    // (Bob); then the leave.
    control(Json::object()
                .set("cmd", "group_notify")
                .set("id", "g1")
                .set("kind", "join")
                .set("user", "carol")
                .set("subscription", "subscribed")
                .set("nick", "Caro"));
    const auto joined = a->waitEvent("OnNewMember");
    ASSERT_TRUE(joined);
    EXPECT_EQ((*joined)["memberNode"]["jid"].str(), jidOf("carol"));
    EXPECT_EQ((*joined)["memberNode"]["nick"].str(), "Caro");
    EXPECT_EQ(memberJids(cachedGroup(*a, "g1")), (std::set<std::string>{aliceJid, bobJid, jidOf("carol")}));
    // Bob's core has to have read the join before its absence can be checked. The empty member
    // list below shows that the join did not start a list holding Carol alone.
    ASSERT_NO_FATAL_FAILURE(settle(*b));
    EXPECT_TRUE(b->events("OnNewMember").empty());
    EXPECT_TRUE(cachedGroup(*b, "g1")["members"].size() == 0u);
    control(Json::object()
                .set("cmd", "group_notify")
                .set("id", "g1")
                .set("kind", "join")
                .set("user", "carol")
                .set("subscription", "unsubscribed"));
    const auto left = a->waitEvent("OnMemberExit");
    ASSERT_TRUE(left);
    EXPECT_EQ((*left)["memberNode"]["jid"].str(), jidOf("carol"));
    // Raised before the member leaves the list.
    EXPECT_EQ(settledMemberJids(*a, "g1", {aliceJid, bobJid}), (std::set<std::string>{aliceJid, bobJid}));

    // Invitations: accepted, then refused.
    control(Json::object().set("cmd", "group_push").set("id", "g2").set("action", "invite").set("user", "alice"));
    const auto invited = a->waitEvent("OnInvited");
    ASSERT_TRUE(invited);
    EXPECT_EQ((*invited)["groupid"].str(), "g2");
    EXPECT_EQ((*invited)["groupname"].str(), "Invited");
    EXPECT_EQ((*invited)["nickinviter"].str(), "Bobby");
    const Json accepted = a->command(Json::object()
                                         .set("cmd", "group")
                                         .set("op", "answer")
                                         .set("group", "g2")
                                         .set("name", "Invited")
                                         .set("inviter", bobJid)
                                         .set("inviter_nick", "Bobby")
                                         .set("accept", true));
    ASSERT_TRUE(accepted["ok"].boolean()) << accepted.dump();
    EXPECT_EQ(accepted["group"]["role"].str(), "member");
    // The text subscribed is also part of unsubscribed, so this wait would accept a refusal as
    // well. The check that follows, that unsubscribed does not occur, makes it an acceptance.
    const auto answer = waitServiceLog("alice", {"type='result'", "to='" + groupJid("g2"), "subscribed"});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->find("unsubscribed"), std::string::npos) << *answer;
    group = cachedGroup(*a, "g2");
    EXPECT_EQ(group["role"].str(), "member");
    EXPECT_EQ(group["nick"].str(), "Alice Liddell");
    EXPECT_EQ(group["groupname"].str(), "Invited");

    control(Json::object().set("cmd", "group_push").set("id", "g3").set("action", "invite").set("user", "alice"));
    // Matched by group id, because the invitation to g2 raised the same event earlier in this
    // test.
    ASSERT_TRUE(a->waitEvent("OnInvited", [](const Json& e) { return e["groupid"].str() == "g3"; }));
    const Json refused = a->command(Json::object()
                                        .set("cmd", "group")
                                        .set("op", "answer")
                                        .set("group", "g3")
                                        .set("name", "Refused")
                                        .set("inviter", bobJid)
                                        .set("accept", false));
    ASSERT_TRUE(refused["ok"].boolean()) << refused.dump();
    EXPECT_TRUE(refused["group"].isNull());
    // The refusal is seen from Bob's side, as he is the inviter. Alice's core gets no group back
    // and must not have g3 in its cache.
    const auto refusal = b->waitEvent("OnRefused");
    ASSERT_TRUE(refusal);
    EXPECT_EQ((*refusal)["groupid"].str(), "g3");
    EXPECT_FALSE(cachedGroup(*a, "g3").isObject());

    // Removed from g2; g6 dissolved.
    control(Json::object().set("cmd", "group_push").set("id", "g2").set("action", "remove").set("user", "alice"));
    // Works only after the acceptance above: Alice was not a member of g2 when the test began, and
    // the cache entry checked for here came from that step.
    const auto removed = a->waitEvent("OnRemoved");
    ASSERT_TRUE(removed);
    EXPECT_EQ((*removed)["groupid"].str(), "g2");
    EXPECT_FALSE(cachedGroup(*a, "g2").isObject());
    control(Json::object().set("cmd", "group_notify").set("id", "g6").set("kind", "info").set("var", "group#drop"));
    const auto dropped = a->waitEvent("OnGroupDroped");
    ASSERT_TRUE(dropped);
    EXPECT_EQ((*dropped)["group"]["groupid"].str(), "g6");
    EXPECT_FALSE(cachedGroup(*a, "g6").isObject());

    // Leaving while connected: the request to the group, the group gone.
    ASSERT_TRUE(a->commandOk(Json::object().set("cmd", "group").set("op", "exit").set("group", "g4")));
    // Matched by group id, because Carol's leaving g1 raised the same event. There the member was
    // given; here it is null, which marks the user's own exit.
    const auto exited = a->waitEvent("OnMemberExit", [](const Json& e) { return e["group"]["groupid"].str() == "g4"; });
    ASSERT_TRUE(exited);
    EXPECT_TRUE((*exited)["memberNode"].isNull());
    EXPECT_FALSE(cachedGroup(*a, "g4").isObject());
    const auto exitRequest = waitServiceLog("alice", {"action='exit'"});
    ASSERT_TRUE(exitRequest);
    EXPECT_NE(exitRequest->find("to='" + groupJid("g4")), std::string::npos) << *exitRequest;

    // Leaving while disconnected changes nothing.
    ASSERT_TRUE(a->commandOk(Json::object().set("cmd", "logout")));
    ASSERT_TRUE(a->waitEvent("disconnected"));
    // Taken after the disconnect, so that the later comparison sees just what the exit without a
    // connection would add.
    const std::size_t exits = a->events("OnMemberExit").size();
    ASSERT_TRUE(a->commandOk(Json::object().set("cmd", "group").set("op", "exit").set("group", "g5")));
    // settle() cannot be used here, as there is no stream to fetch a card over. The ping is a
    // further command the peer has to answer before the cache and the events are looked at.
    ASSERT_TRUE(a->commandOk(Json::object().set("cmd", "ping")));
    EXPECT_TRUE(cachedGroup(*a, "g5").isObject());
    EXPECT_EQ(a->events("OnMemberExit").size(), exits);
    // The one request is that for g4. Had the exit from g5 reached the service as well, the
    // counter would be 2.
    EXPECT_EQ(requests()["netvela:im:group/exit"].integer(0), 1);
}

TEST_F(CorePeerGroups, ACreationInvitesItsMembersAndSurvivesAnEarlierError) {
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    ASSERT_NO_FATAL_FAILURE(logInWithCard(*a));
    ASSERT_TRUE(logIn(*b));

    // The second step is refused: no group, no invitations.
    knobs(Json::object().set("error", Json::object().set(kGroupsConfigKey, "not-allowed")));
    requests(true);
    ASSERT_TRUE(a->commandOk(Json::object()
                                 .set("cmd", "group")
                                 .set("op", "create")
                                 .set("name", "Failed")
                                 .set("invitees", Json::strings({jidOf("bob"), jidOf("carol")}))));
    // The request being counted shows that the creation got as far as its second step, so the
    // missing group and invitations below are due to the refusal and not to a creation that never
    // started.
    ASSERT_TRUE(waitRequests(kGroupsConfigKey, 1));
    ASSERT_NO_FATAL_FAILURE(settle(*a));
    EXPECT_TRUE(a->events("OnGroupCreate").empty());
    EXPECT_EQ(requests()["netvela:im:group/invite"].integer(0), 0);

    knobs(Json::object().set("clear", true));
    // The failed attempt left its own requests in the counters. Without the clear, the single
    // requests expected for the second creation could not be told from them.
    requests(true);
    ASSERT_TRUE(a->commandOk(Json::object()
                                 .set("cmd", "group")
                                 .set("op", "create")
                                 .set("name", "New Crew")
                                 .set("invitees", Json::strings({jidOf("bob"), jidOf("carol")}))));
    const auto created = a->waitEvent("OnGroupCreate");
    ASSERT_TRUE(created);
    // The test does not choose the id, so it is read from the event and used for the cache here
    // and for Bob's invitation below.
    const std::string id = (*created)["group"]["groupid"].str();
    ASSERT_FALSE(id.empty());
    const Json group = cachedGroup(*a, id);
    EXPECT_EQ(group["groupname"].str(), "New Crew");
    EXPECT_EQ(group["role"].str(), "owner");
    EXPECT_EQ(group["nick"].str(), "Alice Liddell");
    // One invitation request per invitee, Bob and Carol. Waiting for both also means that the
    // counters read next cover the whole creation.
    ASSERT_TRUE(waitRequests("netvela:im:group/invite", 2));
    const Json counts = requests();
    EXPECT_EQ(counts["netvela:im:group/unique"].integer(0), 1);
    EXPECT_EQ(counts[kGroupsConfigKey].integer(0), 1);
    // The configuration is also read under the same action, so operate='set' together with the
    // name picks out the request that writes it.
    const auto config = waitServiceLog("alice", {"operate='set'", "New Crew"});
    EXPECT_TRUE(config);
    const auto invitation = b->waitEvent("OnInvited");
    ASSERT_TRUE(invitation);
    EXPECT_EQ((*invitation)["groupid"].str(), id);
    EXPECT_EQ((*invitation)["groupname"].str(), "New Crew");
}

TEST_F(CorePeerGroups, DiscussionAnswersChangeTheCache) {
    setDiscussion("d1", "Plans", {"alice", "bob"});
    setDiscussion("d2", "Other", {"alice", "bob"});
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    ASSERT_TRUE(logIn(*a));
    ASSERT_TRUE(logIn(*b));
    ASSERT_TRUE(a->waitEvent("OnDiscussList"));
    // Both discussions need their members cached, as the steps below compare member sets after
    // invitations and after a member has quit.
    ASSERT_NO_FATAL_FAILURE(loadDetails(*a, "d1"));
    ASSERT_NO_FATAL_FAILURE(loadDetails(*a, "d2"));
    const std::string aliceJid = jidOf("alice");

    // Two invitees: one event each.
    ASSERT_TRUE(a->commandOk(Json::object()
                                 .set("cmd", "discussion")
                                 .set("op", "invite")
                                 .set("discussion", "d1")
                                 .set("users", Json::strings({"carol", "dave"}))));
    ASSERT_TRUE(waitCount([&] { return a->events("OnInvite").size(); }, 2));
    // A set, because the test does not fix the order in which the two invitees are reported.
    std::set<std::string> invitees;
    for (const auto& e : a->events("OnInvite")) {
        EXPECT_EQ(e["inviter"]["jid"].str(), aliceJid);
        invitees.insert(e["invitee"]["jid"].str());
    }
    EXPECT_EQ(invitees, (std::set<std::string>{jidOf("carol"), jidOf("dave")}));
    // The invitees were named by user alone, and the cache holds them under their full user@domain
    // JIDs next to the two earlier members.
    EXPECT_EQ(memberJids(cachedDiscussion(*a, "d1")),
              (std::set<std::string>{aliceJid, jidOf("bob"), jidOf("carol"), jidOf("dave")}));
    // An answer that lists the inviter too: no event for the inviter.
    push(aliceJid + "/vudaz2008",
         groupsFill("<iq type='result' from='{domain}'><query xmlns='netvela:discussion:invite'><guid>d1</guid>"
                    "<inviter jid='{alice}' nick='Ali'/><users><item jid='{alice}' nick='Ali'/>"
                    "<item jid='{dave}' nick='Dave'/></users></query></iq>",
                    {{"{domain}", domain()}, {"{alice}", aliceJid}, {"{dave}", jidOf("dave")}}));
    // The third event is for Dave, who is in the discussion already: the answer reports him again.
    // Alice is an item in the same list but also the inviter, and the exact count after settle()
    // shows that she raised none.
    ASSERT_TRUE(waitCount([&] { return a->events("OnInvite").size(); }, 3));
    ASSERT_NO_FATAL_FAILURE(settle(*a));
    EXPECT_EQ(a->events("OnInvite").size(), 3u);
    EXPECT_EQ(a->events("OnInvite").back()["invitee"]["jid"].str(), jidOf("dave"));

    // Topic.
    ASSERT_TRUE(a->commandOk(
        Json::object().set("cmd", "discussion").set("op", "topic").set("discussion", "d1").set("topic", "New plans")));
    const auto topic = a->waitEvent("OnTopicModified");
    ASSERT_TRUE(topic);
    EXPECT_EQ((*topic)["discuss"]["discusstopic"].str(), "New plans");
    EXPECT_EQ(cachedDiscussion(*a, "d1")["discusstopic"].str(), "New plans");

    // Another member quits d2; then the user quits d1.
    ASSERT_TRUE(b->commandOk(Json::object().set("cmd", "discussion").set("op", "quit").set("discussion", "d2")));
    const auto otherQuit = a->waitEvent("OnQuit");
    ASSERT_TRUE(otherQuit);
    EXPECT_EQ((*otherQuit)["discussid"].str(), "d2");
    EXPECT_EQ((*otherQuit)["member"].str(), jidOf("bob"));
    // When another member quits, that member goes and the discussion stays, here with Alice alone.
    // When the user quits, as below, the whole discussion leaves the cache.
    EXPECT_EQ(memberJids(cachedDiscussion(*a, "d2")), (std::set<std::string>{aliceJid}));
    ASSERT_TRUE(a->commandOk(Json::object().set("cmd", "discussion").set("op", "quit").set("discussion", "d1")));
    const auto ownQuit = a->waitEvent("OnQuit");
    ASSERT_TRUE(ownQuit);
    EXPECT_EQ((*ownQuit)["discussid"].str(), "d1");
    EXPECT_EQ((*ownQuit)["member"].str(), aliceJid);
    EXPECT_FALSE(cachedDiscussion(*a, "d1").isObject());
}

TEST_F(CorePeerGroups, AnotherUserCannotSpeakForTheServices) {
    setGroup("g1", "Kept", Json::array().push(member("alice", "Ali", "owner")).push(member("bob", "Bobby", "member")));
    setDiscussion("d1", "Kept", {"alice", "bob"});
    auto a = startConfigured("alice");
    ASSERT_TRUE(logIn(*a));
    ASSERT_TRUE(a->waitEvent("OnGroupList"));
    ASSERT_TRUE(a->waitEvent("OnDiscussList"));
    // Loads d1's members so that the snapshot taken next holds something a false quit or an
    // emptied list would visibly change.
    ASSERT_NO_FATAL_FAILURE(loadDetails(*a, "d1"));
    // The whole caches are kept and compared at the end, so a change to any field of a group or
    // discussion is noticed, not just a missing entry.
    const Json before = caches(*a);
    const std::string to = jidOf("alice") + "/vudaz2008";
    const std::string carol = jidOf("carol") + "/vudaz2008";
    // From Carol's stream, each would empty or drop what Alice has cached.
    const std::vector<std::string> spoofs = {
        "<iq type='result' from='{carol}'><query xmlns='netvela:discussion:list'/></iq>",
        "<iq type='result' from='{carol}'><query xmlns='netvela:discussion:quit'><guid>d1</guid>"
        "<user jid='{alice}'/></query></iq>",
        "<message type='groupchat' from='{carol}' to='{g1}'><subject>GROUP/INFO</subject><body>dropped</body>"
        "<x xmlns='jabber:x:data' type='result'><item><field var='group#drop'><value>1</value></field></item></x>"
        "</message>",
        "<iq type='set' id='r1' from='{carol}'><query xmlns='netvela:im:group' action='remove'>"
        "<item jid='{alice}' subscription='unsubscribe'/><group name='Kept'/></query></iq>",
    };
    // One list of values serves all four texts, since a placeholder that a text does not contain
    // changes nothing. Together they try an empty discussion list, a quit, the dropping of a group
    // and a removal from it.
    for (const auto& xml : spoofs)
        push(to, groupsFill(xml, {{"{carol}", carol}, {"{alice}", jidOf("alice")}, {"{g1}", groupJid("g1")}}));
    // A list answer to the user's own request, with a user's address.
    knobs(Json::object().set("spoof", Json::object().set("netvela:discussion:list", carol)));
    ASSERT_TRUE(a->commandOk(Json::object().set("cmd", "discussion").set("op", "list")));
    // Two requests: the one at sign-in and the one just made, as the counters were not cleared in
    // this test. It shows that the request went out, so the unchanged cache is not due to a list
    // that was never asked for.
    ASSERT_TRUE(waitRequests("netvela:discussion:list", 2));
    ASSERT_NO_FATAL_FAILURE(settle(*a));
    EXPECT_EQ(caches(*a)["groups"], before["groups"]);
    EXPECT_EQ(caches(*a)["discussions"], before["discussions"]);
    EXPECT_EQ(a->events("OnDiscussList").size(), 1u) << "only the list at login";
    // The caches alone would not show an event raised without a change behind it, so the three
    // events the texts aim at are checked as well.
    for (const char* event : {"OnQuit", "OnGroupDroped", "OnRemoved"}) EXPECT_TRUE(a->events(event).empty()) << event;
}

TEST_F(CorePeerGroups, SearchFindsGroupsAndDiscussionsByNameAndInitials) {
    // The initials are the first letters of the pinyin syllables: yan fa tuan dui gives yftd, and
    // the discussion below, xiang mu tao lun, gives xmtl.
    setGroup("g1", "研发团队", Json::array().push(member("alice", "Ali", "owner")));
    setGroup("g2", "Marketing", Json::array().push(member("alice", "Ali", "owner")));
    setDiscussion("d1", "项目讨论", {"alice", "bob"});
    auto a = startConfigured("alice");
    ASSERT_TRUE(logIn(*a));
    ASSERT_TRUE(a->waitEvent("OnGroupList"));
    ASSERT_TRUE(a->waitEvent("OnDiscussList"));
    const auto search = [&](const std::string& query) {
        return a->command(Json::object().set("cmd", "search").set("query", query));
    };
    // The initials are worked out on the pinyin queue after the lists came.
    waitFor([&] { return search("yftd")["groups"].size() > 0 && search("xmtl")["discussions"].size() > 0; }, 10s);
    struct Case {
        std::string query;
        std::vector<std::string> groups, discussions;
    };
    // Every query states its hits in both lists, so a group turning up among the discussions fails
    // too. The query market finds Marketing, which takes a search that ignores case and accepts
    // part of a name.
    const std::vector<Case> cases = {
        {"研发", {"g1"}, {}}, {"yftd", {"g1"}, {}}, {"market", {"g2"}, {}},
        {"项目", {}, {"d1"}}, {"xmtl", {}, {"d1"}}, {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Json found = search(c.query);
        // A search without hits is still a successful command: the query nothing has to give ok
        // and two empty lists.
        ASSERT_TRUE(found["ok"].boolean()) << found.dump();
        EXPECT_EQ(found["groups"], Json::strings(c.groups));
        EXPECT_EQ(found["discussions"], Json::strings(c.discussions));
    }
}

}  // namespace

// Lines that go into a connection as it dies: the service reads them and
// loses them (its "lose" knob), then every stream is cut. On the next
// sign-in the sender sends again what was never confirmed, and the receiver,
// signed in again as well, shows each line once: also the group line that
// did arrive but was never confirmed, which is sent a second time.
TEST_F(CorePeerGroups, LinesLostWithTheConnectionAreSentAgainAndShownOnce) {
    setGroup("g1", "Plain", Json::array().push(member("alice", "Ali", "owner")).push(member("bob", "Bobby", "member")));
    setDiscussion("d1", "Talk", {"alice", "bob"});
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    ASSERT_TRUE(logIn(*a));
    ASSERT_TRUE(logIn(*b));
    // A group's or discussion's answer is taken only for one the lists named.
    for (CorePeer* peer : {a.get(), b.get()}) {
        ASSERT_TRUE(peer->waitEvent("OnGroupList")) << peer->name();
        ASSERT_TRUE(peer->waitEvent("OnDiscussList")) << peer->name();
    }
    // Bob's core must know the members of both beforehand. His lines are then shown on arrival,
    // and holding them plays no part in the order and the counts checked below.
    ASSERT_NO_FATAL_FAILURE(loadMembers(*b, "g1"));
    ASSERT_NO_FATAL_FAILURE(loadDetails(*b, "d1"));
    const auto routing = [&](Json knobs) { control(knobs.set("cmd", "routing")); };
    // Counts how often a line itself was sent. The body is required because receipts carry the id
    // too but no body, and the quotes around the id keep it from matching a longer one.
    const auto timesSent = [&](const std::string& id) {
        std::size_t n = 0;
        for (const auto& xml : serviceLog("alice"))
            n += xml.find("<body") != std::string::npos && xml.find("seq_id='" + id + "'") != std::string::npos;
        return n;
    };

    // Arrived, and not confirmed: the group line when the service does not
    // confirm; confirmed: a chat when it does.
    routing(Json::object().set("confirm", false));
    ASSERT_NO_FATAL_FAILURE(sendGroupLine(*a, "g1", "arrived unconfirmed", "g-arrived"));
    // The line must be with Bob before confirming is switched on again, or it might be confirmed
    // after all and never be sent a second time.
    ASSERT_TRUE(waitCount([&] { return groupBodies(*b, "g1").size(); }, 1));
    routing(Json::object().set("confirm", true));
    ASSERT_TRUE(a->commandOk(
        Json::object().set("cmd", "send_chat").set("to", jidOf("bob")).set("id", "c-confirmed").set("body", "ok")));
    // Looks at what the service sent to Alice. Her core has to be given this confirmation before
    // the streams are cut, or c-confirmed would count as unconfirmed and go out again.
    ASSERT_TRUE(waitServiceLog("alice", {"netvela:confirm:message", "c-confirmed"}, "out"));

    // One line of each kind lost on the way.
    routing(Json::object().set("lose", 3));
    ASSERT_TRUE(a->commandOk(
        Json::object().set("cmd", "send_chat").set("to", jidOf("bob")).set("id", "c-lost").set("body", "chat")));
    ASSERT_NO_FATAL_FAILURE(sendGroupLine(*a, "g1", "group", "g-lost"));
    ASSERT_TRUE(a->commandOk(
        Json::object().set("cmd", "send_discuss").set("discussion", "d1").set("id", "d-lost").set("body", "talk")));
    // The service has now read each of the three lines once. The second sending expected at the
    // end is counted on top of this one.
    ASSERT_TRUE(waitCount([&] { return timesSent("c-lost") + timesSent("g-lost") + timesSent("d-lost"); }, 3));
    // A routing request without settings reports the current ones. The count has gone from 3 to 0,
    // so three lines were lost and no later one will be; the fallback of -1 keeps a missing field
    // from passing as 0.
    ASSERT_EQ(control(Json::object().set("cmd", "routing"))["routing"]["lose"].integer(-1), 0);

    // The service stops: both streams are cut. Once both cores have seen
    // theirs go, it listens again, and each signs in once.
    control(Json::object().set("cmd", "outage").set("seconds", 60));
    // Both results are stored before they are asserted, so that the outage is ended even when one
    // of the waits failed. An assertion at this point would leave the service stopped.
    const bool aCut = a->waitEvent("disconnected").has_value();
    const bool bCut = b->waitEvent("disconnected").has_value();
    control(Json::object().set("cmd", "outage").set("end", true));
    ASSERT_TRUE(aCut && bCut) << "a stream outlived the outage: alice " << aCut << ", bob " << bCut;
    for (CorePeer* peer : {a.get(), b.get()}) ASSERT_TRUE(logIn(*peer)) << peer->name() << " never signed in again";

    // Two chats: c-confirmed from before the outage and c-lost after it. The group below also has
    // two lines, the one that arrived unconfirmed and the lost one, and the discussion has its
    // single lost line.
    ASSERT_TRUE(waitCount([&] { return b->events("OnMessageRecved").size(); }, 2));
    ASSERT_TRUE(waitCount([&] { return groupBodies(*b, "g1").size(); }, 2));
    ASSERT_TRUE(waitCount([&] { return b->events("OnDiscussMsgRecved").size(); }, 1));
    // Shows that the line really went out twice. Without this, its single showing at Bob could
    // just mean that it was never repeated, and the dropping of repeats would not have been
    // tested.
    ASSERT_TRUE(waitCount([&] { return timesSent("g-arrived"); }, 2))
        << "the unconfirmed group line was not sent again";
    ASSERT_NO_FATAL_FAILURE(settle(*b));
    std::vector<std::string> chats;
    for (const auto& e : b->events("OnMessageRecved")) chats.push_back(e["message"]["guid"].str());
    EXPECT_EQ(chats, (std::vector<std::string>{"c-confirmed", "c-lost"}));
    // The line sent twice appears once, in its first place, and the lost one follows it.
    EXPECT_EQ(groupBodies(*b, "g1"), (std::vector<std::string>{"arrived unconfirmed", "group"}));
    ASSERT_EQ(b->events("OnDiscussMsgRecved").size(), 1u);
    EXPECT_EQ(b->events("OnDiscussMsgRecved")[0]["message"]["guid"].str(), "d-lost");
    EXPECT_EQ(timesSent("c-confirmed"), 1u) << "a confirmed line was sent again";
    // Two sendings each: the one the service lost and the one after the new sign-in. A third would
    // mean that a line was sent again although its repeat had gone through.
    for (const char* id : {"c-lost", "g-lost", "d-lost"}) EXPECT_EQ(timesSent(id), 2u) << id;
}
