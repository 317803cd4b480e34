// The earlier group and discussion protocol (XmppLegacyToolkit on the
// process's toolkit) through a core logged in by XmppProxy on the fake
// service: its requests answered by the fake's group and discussion
// services, the answers handed to onGroupIq and onDiscussIq by a test
// handler put on the core's client in place of the live ones, and the
// toolkit's caches and the events that follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/model/basenode.h"
#include "tests/core/handlers/messagetestsupport.h"
#include "tests/core/legacy/legacygrouptestsupport.h"
#include "xmpp/stream/iqhandler.h"

namespace {

// One table serves both SetUp and TearDown, so what is taken over is also what is given up. A
// namespace missing here would stay with the live handler and its answers would never reach the
// object under test.
const char* const kLegacyFakeNamespaces[] = {
    "netvela:im:group",         "netvela:discussion:list",     "netvela:discussion:detail",
    "netvela:discussion:quit",  "netvela:discussion:recvflag", "netvela:discussion:topic",
    "netvela:discussion:invite"};

// Hands the group and discussion stanzas to the earlier protocol's object
// on the process's toolkit (set before the handler is put on the client).
class LegacyFakeForwarder : public xmpp::IqHandler {
public:
    // The two-way split is enough because the handler is registered only for
    // kLegacyFakeNamespaces: one entry is the group namespace and the remaining ones belong to
    // discussions.
    bool onIq(xmpp::Stanza* stanza) override {
        if (stanza && stanza->xmlns() == "netvela:im:group") return legacy->onGroupIq(stanza);
        return legacy->onDiscussIq(stanza);
    }
    // Replies go to the group side whatever their namespace. Discussion answers reach the object
    // only through onIq.
    bool onIqReply(xmpp::Stanza* stanza, int context) override { return legacy->onGroupIqReply(stanza, context); }
    // Borrowed from the fixture's unique_ptr and used without a null check, so it has to be set
    // before registration and stay valid until the handler is removed.
    XmppLegacyToolkit* legacy = nullptr;
};

class LegacyGroupFakeService : public msgtest::MessageFixture {
protected:
    void SetUp() override {
        MessageFixture::SetUp();
        // A fatal assertion inside a called function returns from that function only, so SetUp has
        // to check for itself before going on. The same holds after loginAlice.
        if (HasFatalFailure()) return;
        // Taken before the login and before the test's own node is set, so that TearDown can put
        // back what the core had.
        m_savedOwn = core->m_userNode();
        auto* center = imXmppDelegateCenter::instance();
        // The recorders are in place before the login, so they may already hold events when a test
        // body starts. Tests that need a clean log call clear() first.
        center->setGroupDelegate(groups);
        center->setDiscussDelegate(discussions);
        loginAlice();
        if (HasFatalFailure()) return;
        kit = XmppToolkit::instance();
        // Built on the process's toolkit rather than on a private one, which is why the tests can
        // look up through kit what the requests put in the cache.
        legacy = std::make_unique<XmppLegacyToolkit>(*kit);
        m_forwarder.legacy = legacy.get();
        // From here on the test handler takes the group and discussion
        // stanzas (a late answer to the login's own lists among them).
        onProxy([&] {
            auto client = proxy->client();
            ASSERT_TRUE(client);
            for (const char* ns : kLegacyFakeNamespaces) {
                // The live handler is taken off first, so that the forwarder replaces it instead
                // of being added beside it.
                client->removeIqHandler(ns);
                client->addIqHandler(&m_forwarder, ns);
            }
        });
        // The own card's arrival sets the own node: this one comes after it.
        ASSERT_TRUE(tickUntil([&] { return !kit->ownCardPending(); }));
        // The showname set here turns up in the protocol: the creation test expects it as the nick
        // in "/Alice::alice" and as the new group's nick().
        own = BaseNode::initLeaf();
        own->setJid(msgtest::kAlice);
        own->setShowname(std::string("Alice"));
        kit->setOwnUserNode(own);
    }
    void TearDown() override {
        // The client holds a plain pointer to m_forwarder, so the registrations go first, while
        // the fixture and the legacy object still exist. The client may already be gone after a
        // failed login, hence the check.
        onProxy([&] {
            if (auto client = proxy->client())
                for (const char* ns : kLegacyFakeNamespaces) client->removeIqHandler(ns);
        });
        auto* center = imXmppDelegateCenter::instance();
        center->setGroupDelegate(nullptr);
        center->setDiscussDelegate(nullptr);
        core->setM_userNode(m_savedOwn);
        MessageFixture::TearDown();
    }

    // Runs the call on the proxy queue, where the client is used.
    void onQueue(const std::function<void(XmppLegacyToolkit&)>& call) {
        // The lambda holds call by reference, so this relies on onProxy returning only after it
        // has run.
        onProxy([&] { call(*legacy); });
    }
    // Looks through the whole log, not just new entries: an event recorded earlier with the same
    // prefix satisfies it at once. rfind with position 0 makes it a starts-with test, so
    // "list:501" matches "list:501,".
    bool untilEvent(legacygrouptest::EventLog& log, const std::string& prefix) {
        return tickUntil([&] {
            for (const auto& event : log.events())
                if (event.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }
    std::shared_ptr<BaseNode> person(const std::string& user, const std::string& name) {
        auto node = BaseNode::initLeaf();
        node->setJid(msgtest::jidOf(user));
        node->setShowname(name);
        return node;
    }
    std::string groupJid(const std::string& id) { return id + "@" + xmpp::GROUP_SERVICE_DOMAIN; }

    std::shared_ptr<XmppToolkit> kit;
    std::unique_ptr<XmppLegacyToolkit> legacy;
    std::shared_ptr<BaseNode> own;
    std::shared_ptr<legacygrouptest::GroupRecorder> groups = std::make_shared<legacygrouptest::GroupRecorder>();
    std::shared_ptr<legacygrouptest::DiscussRecorder> discussions =
        std::make_shared<legacygrouptest::DiscussRecorder>();

private:
    LegacyFakeForwarder m_forwarder;
    std::shared_ptr<BaseNode> m_savedOwn;
};

TEST_F(LegacyGroupFakeService, GroupListConfigurationCreationAndPushesFillTheCacheAndRaiseTheEvents) {
    control(kxtest::JsonObject()
                .add("cmd", "group_set")
                .add("id", "501")
                .add("name", "Team")
                .add("public", "1")
                .add("version", "4")
                .addRaw("members", "[\"alice\", \"bob\"]")
                .str());
    control(kxtest::JsonObject()
                .add("cmd", "group_set")
                .add("id", "502")
                .add("name", "Other")
                .addRaw("members", "[\"bob\"]")
                .str());
    // Drops whatever the login and the two group_set commands may have recorded, so the list event
    // awaited next comes from after this point.
    groups->clear();

    // The list.
    onQueue([](XmppLegacyToolkit& k) { k.requestGroupList(); });
    ASSERT_TRUE(untilEvent(*groups, "list:501"));
    // The whole text is compared, because the prefix alone would also accept further ids. Group
    // 502 has only bob as a member and must not be listed for alice.
    EXPECT_EQ(groups->events().back(), "list:501,");
    // This node is kept and read again after the configuration answer, so the test also requires
    // the cached node to be updated in place, not replaced.
    const auto team = kit->findGroup("501");
    ASSERT_TRUE(team);
    EXPECT_EQ(team->groupname(), "Team");
    EXPECT_EQ(team->role(), "owner");
    EXPECT_EQ(team->joinedMemberNumber(), 2);

    // The configuration.
    onQueue([](XmppLegacyToolkit& k) { k.requestGroupConfiguration("501"); });
    ASSERT_TRUE(untilEvent(*groups, "details:501"));
    EXPECT_EQ(team->groupPublic(), "1");
    EXPECT_EQ(team->version(), "4");

    // A creation with two contacts: unique, configuration, two invitations.
    onQueue([&](XmppLegacyToolkit& k) { k.createGroup({person("bob", "Bob"), person("carol", "Carol")}, "Launch"); });
    ASSERT_TRUE(untilEvent(*groups, "create:"));
    // The new group's id is not known beforehand; it is cut out of the event, where everything
    // after the seven characters of "create:" is the id.
    const std::string created = groups->events().back().substr(std::string("create:").size());
    const auto launch = kit->findGroup(created);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->groupname(), "Launch");
    EXPECT_EQ(launch->role(), "owner");
    EXPECT_EQ(launch->nick(), "Alice");
    // The create event does not prove that the invitations have gone out, so their number is
    // awaited before they are indexed. They must follow the order of the contacts passed in.
    ASSERT_TRUE(until([&] { return sentByCore("action='invite'").size() == 2; }));
    const auto invites = sentByCore("action='invite'");
    EXPECT_NE(invites[0]->attributeValue("to").find("::bob"), std::string::npos);
    EXPECT_NE(invites[1]->attributeValue("to").find("::carol"), std::string::npos);
    const auto unique = sentByCore("action='unique'");
    const auto configured = sentByCore("operate='set'");
    ASSERT_EQ(unique.size(), 1u);
    ASSERT_EQ(configured.size(), 1u);
    EXPECT_EQ(configured[0]->attributeValue("from"), groupJid(created) + "/Alice::alice");
    // The entry for a creation in progress must be gone once the creation is complete.
    EXPECT_TRUE(legacy->groupTempSnapshot().at("group_createItems").asDictionary()->empty());

    // An invitation pushed by bob, then a removal from the team.
    control(kxtest::JsonObject()
                .add("cmd", "group_push")
                .add("id", "502")
                .add("action", "invite")
                .add("user", "alice")
                .add("from", "bob")
                .str());
    // Alice was not in 502 and its list entry never reached her, yet the event must carry the
    // group's name.
    ASSERT_TRUE(untilEvent(*groups, "invited:502|Other|"));
    control(kxtest::JsonObject()
                .add("cmd", "group_push")
                .add("id", "501")
                .add("action", "remove")
                .add("user", "alice")
                .add("from", "bob")
                .str());
    // The closing "|" ends the id, so a longer id such as 5010 could not match. The removal must
    // drop 501 alone and leave the created group cached.
    ASSERT_TRUE(untilEvent(*groups, "removed:501|"));
    EXPECT_EQ(kit->findGroup("501"), nullptr);
    EXPECT_TRUE(kit->findGroup(created));
}

TEST_F(LegacyGroupFakeService, DiscussionListDetailInviteTopicAndQuitFillTheCacheAndRaiseTheEvents) {
    control(kxtest::JsonObject()
                .add("cmd", "discussion_set")
                .add("id", "d1")
                .add("topic", "Plan")
                .addRaw("members", "[\"alice\", \"bob\"]")
                .str());
    discussions->clear();

    onQueue([](XmppLegacyToolkit& k) { k.requestDiscussList(); });
    ASSERT_TRUE(untilEvent(*discussions, "list:d1"));
    EXPECT_EQ(discussions->events().back(), "list:d1,");
    // Held for the rest of the test: members, the invited contact and the new topic must all
    // appear on this same node.
    const auto node = kit->findDiscussion("d1");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->discusstopic(), "Plan");
    // The list brings the topic but no members; those come with the detail answer.
    EXPECT_FALSE(node->hasMembers());

    onQueue([](XmppLegacyToolkit& k) { k.requestDiscussDetail("d1"); });
    ASSERT_TRUE(untilEvent(*discussions, "details:d1"));
    EXPECT_TRUE(node->member(msgtest::kAlice));
    EXPECT_TRUE(node->member(msgtest::kBob));

    onQueue([](XmppLegacyToolkit& k) { k.requestDiscussInvite("d1", {msgtest::jidOf("carol")}, false); });
    ASSERT_TRUE(untilEvent(*discussions, "invite:d1"));
    // The event names the discussion, then the inviter, then the invited contact.
    EXPECT_EQ(discussions->events().back(), "invite:d1|" + msgtest::kAlice + "|" + msgtest::jidOf("carol"));
    EXPECT_TRUE(node->member(msgtest::jidOf("carol")));

    onQueue([](XmppLegacyToolkit& k) { k.requestDiscussTopic("d1", "Plan B"); });
    ASSERT_TRUE(untilEvent(*discussions, "topic:d1"));
    EXPECT_EQ(node->discusstopic(), "Plan B");

    onQueue([](XmppLegacyToolkit& k) { k.requestDiscussQuit("d1"); });
    ASSERT_TRUE(untilEvent(*discussions, "quit:d1"));
    EXPECT_EQ(discussions->events().back(), "quit:d1|" + msgtest::kAlice);
    // d1 was the only discussion, so quitting must leave the whole directory empty. The test's own
    // pointer still keeps the node alive.
    EXPECT_EQ(kit->findDiscussion("d1"), nullptr);
    EXPECT_TRUE(kit->directory().discussions().empty());
}

TEST_F(LegacyGroupFakeService, AConfigurationResultReplaysTheLinesHeldForItsGroup) {
    auto lines = std::make_shared<msgtest::LineRecorder>();
    imXmppDelegateCenter::instance()->setMessageDelegate(lines);
    control(kxtest::JsonObject()
                .add("cmd", "group_set")
                .add("id", "601")
                .add("name", "Held")
                .addRaw("members", "[\"alice\", \"bob\"]")
                .str());
    // A line of a group not cached yet is held by the live message handler.
    push("<message from='" + groupJid("601") + "/Bob::bob' to='" + msgtest::kAliceFull +
         "' type='groupchat' seq_id='held1'><body>hi</body></message>");
    auto held = [&] {
        std::size_t count = 0;
        withHandler([&](im_message& handler) { count = handler.slot().heldGroupCount("601"); });
        return count;
    };
    // The line must be seen as held before the list is requested, since the list puts the group in
    // the cache and the case under test would be lost.
    ASSERT_TRUE(tickUntil([&] { return held() == 1; }));

    onQueue([](XmppLegacyToolkit& k) { k.requestGroupList(); });
    ASSERT_TRUE(untilEvent(*groups, "list:601"));
    // The members the line needs are known before the configuration answer.
    ASSERT_TRUE(legacy->addGroupMember("601", msgtest::kBob, "Bob"));
    onQueue([](XmppLegacyToolkit& k) { k.requestGroupConfiguration("601"); });
    ASSERT_TRUE(untilEvent(*groups, "details:601"));
    // The replay is awaited separately, as the details event may be recorded before the line is
    // delivered.
    ASSERT_TRUE(tickUntil([&] { return !lines->events.empty(); }));
    // Comparing the whole list shows that the line came once and alone; the zero count after it
    // shows that it also left the held slot.
    EXPECT_EQ(lines->events, std::vector<std::string>{"group:held1"});
    EXPECT_EQ(held(), 0u);
    imXmppDelegateCenter::instance()->setMessageDelegate(messages);
}

TEST_F(LegacyGroupFakeService, ADetailResultReplaysTheLinesHeldForItsDiscussion) {
    auto lines = std::make_shared<msgtest::LineRecorder>();
    imXmppDelegateCenter::instance()->setMessageDelegate(lines);
    control(kxtest::JsonObject()
                .add("cmd", "discussion_set")
                .add("id", "d5")
                .add("topic", "Held")
                .addRaw("members", "[\"alice\", \"bob\"]")
                .str());
    // Unlike the group case, the discussion is cached first, and the line is held for want of
    // members.
    onQueue([](XmppLegacyToolkit& k) { k.requestDiscussList(); });
    ASSERT_TRUE(untilEvent(*discussions, "list:d5"));
    // The discussion has no members yet: the live message handler holds
    // the line (and may ask for the detail, whose answer comes here too).
    push("<message from='" + msgtest::kBobFull + "' to='" + msgtest::kAliceFull +
         "' type='discussion' seq_id='dheld1'><guid>d5</guid><body>hi</body></message>");
    // Either outcome is accepted: if the live handler asked for the detail itself, the line may
    // have been held and replayed before the count is read, leaving held at 0 but an event in
    // lines.
    ASSERT_TRUE(tickUntil([&] {
        std::size_t held = 0;
        withHandler([&](im_message& handler) { held = handler.slot().heldDiscussCount("d5"); });
        return held == 1 || !lines->events.empty();
    }));
    onQueue([](XmppLegacyToolkit& k) { k.requestDiscussDetail("d5"); });
    ASSERT_TRUE(untilEvent(*discussions, "details:d5"));
    ASSERT_TRUE(tickUntil([&] { return !lines->events.empty(); }));
    // With two detail answers possible, the exact comparison also requires that the second one
    // does not deliver dheld1 again.
    EXPECT_EQ(lines->events, std::vector<std::string>{"discuss:dheld1"});
    imXmppDelegateCenter::instance()->setMessageDelegate(messages);
}

}  // namespace
