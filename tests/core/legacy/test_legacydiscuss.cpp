// The earlier discussion protocol (XmppLegacyToolkit) on a toolkit of the test's own:
// every request byte for byte, the map-only entry of a new discussion, the
// six results against cache snapshots and the events, and what the
// dispatch refuses.
#include <gtest/gtest.h>

#include <functional>

#include "core/bridge/xmppproxy.h"
#include "tests/core/legacy/legacygrouptestsupport.h"

namespace {

using legacygrouptest::expand;
using legacygrouptest::jidOf;
using legacygrouptest::stanzaOf;

// Hands results straight to onDiscussIq, without a round trip through the connection, and reads
// the two discussion caches as plain ids. The list and the map are read separately because several
// operations change only one of them.
class LegacyDiscuss : public legacygrouptest::LegacyFixture {
protected:
    // Hands a result to the dispatch; its answer.
    bool receive(const std::string& xml) {
        const auto stanza = stanzaOf(xml);
        // Text that gives no stanza fails the test but does not stop it; the check in the return
        // keeps the null pointer from being used, and the answer is then false.
        EXPECT_TRUE(stanza) << xml;
        return stanza && m_legacy->onDiscussIq(stanza.get());
    }
    // A cached discussion (in both caches) with these members.
    std::shared_ptr<DiscussNode> cached(const std::string& id, const std::vector<std::string>& users) {
        // The member's key and JID are completed by jidOf, while the nick is the short user name.
        // With no users the node has no members, a state in which invitations, quits by others and
        // topic results leave it untouched.
        auto node = DiscussNode::init();
        node->setDiscussid(id);
        node->setDiscusstopic(std::string("Topic ") + id);
        for (const auto& user : users) {
            auto member = DiscussMember::init();
            member->setJid(jidOf(user));
            member->setNick(user);
            node->addMember(jidOf(user), member);
        }
        m_toolkit->addDiscussion(node);
        return node;
    }
    std::vector<std::string> listIds() {
        std::vector<std::string> ids;
        // Keeps the order and the duplicates of the list; a node without an id shows as "-".
        for (const auto& node : m_toolkit->directory().discussions()) ids.push_back(node->discussid().value_or("-"));
        return ids;
    }
    std::vector<std::string> mapIds() {
        std::vector<std::string> ids;
        // Reads the keys of the map, where an id occurs once and a discussion without an id has no
        // entry.
        for (const auto& [id, node] : m_toolkit->directory().discussionsById()) ids.push_back(id);
        return ids;
    }
    static std::vector<std::string> memberJids(const std::shared_ptr<DiscussNode>& node) {
        std::vector<std::string> jids;
        // Collects the keys and not the members' own JIDs, so a member that arrived without a JID
        // shows as an empty text.
        for (const auto& [jid, member] : node->memberlist()) jids.push_back(jid);
        return jids;
    }
};

// Each row sends through one method and compares the whole stanza, attribute order included. The
// order differs between requests: the invitation writes id before from, the others write it last.
TEST_F(LegacyDiscuss, EveryRequestIsWrittenWithItsAttributesInOrder) {
    struct Row {
        const char* name;
        std::function<void(XmppLegacyToolkit&)> send;
        const char* xml;
    };
    const std::vector<Row> rows = {
        {"detail", [](XmppLegacyToolkit& k) { k.requestDiscussDetail("d1"); },
         "<iq type='get' from='me#corp@{D}/res' to='{D}' id='ID'>"
         "<query xmlns='netvela:discussion:detail'><guid>d1</guid></query></iq>"},
        {"quit: the own bare JID as the text of user", [](XmppLegacyToolkit& k) { k.requestDiscussQuit("d1"); },
         "<iq type='set' from='me#corp@{D}/res' to='{D}' id='ID'>"
         "<query xmlns='netvela:discussion:quit'><guid>d1</guid><user>me#corp@{D}</user></query></iq>"},
        {"receive setting", [](XmppLegacyToolkit& k) { k.requestDiscussRecvflag("d1", "2"); },
         "<iq type='set' from='me#corp@{D}/res' to='{D}' id='ID'>"
         "<query xmlns='netvela:discussion:recvflag'><guid>d1</guid><recvflag>2</recvflag></query></iq>"},
        {"topic", [](XmppLegacyToolkit& k) { k.requestDiscussTopic("d1", "A & B"); },
         "<iq type='set' from='me#corp@{D}/res' to='{D}' id='ID'>"
         "<query xmlns='netvela:discussion:topic'><guid>d1</guid><topic>A &amp; B</topic></query></iq>"},
        {"invite: id before from, items in order, an empty user without jid",
         [](XmppLegacyToolkit& k) {
             // The three users show that JIDs are written as given: a full one stays full, "ann"
             // gets no domain, and an empty one still yields an item, but without the jid
             // attribute.
             k.requestDiscussInvite("d1", {jidOf("bob"), "", "ann"}, false);
         },
         "<iq type='set' id='ID' from='me#corp@{D}/res' to='{D}'>"
         "<query xmlns='netvela:discussion:invite'><guid>d1</guid><users><item jid='bob@{D}'/><item/>"
         "<item jid='ann'/></users></query></iq>"},
        {"invite of a new discussion: first between guid and users",
         [](XmppLegacyToolkit& k) { k.requestDiscussInvite("d9", {}, true); },
         "<iq type='set' id='ID' from='me#corp@{D}/res' to='{D}'>"
         "<query xmlns='netvela:discussion:invite'><guid>d9</guid><first/><users/></query></iq>"},
        {"empty id, empty setting, empty topic: nothing",
         [](XmppLegacyToolkit& k) {
             // Each call lacks one needed value. The last one asks for a new discussion with an
             // empty id, so it must neither send nor add an entry to the map.
             k.requestDiscussDetail("");
             k.requestDiscussQuit("");
             k.requestDiscussRecvflag("d1", "");
             k.requestDiscussRecvflag("", "1");
             k.requestDiscussTopic("d1", "");
             k.requestDiscussInvite("", {"a"}, true);
         },
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.send(*m_legacy);
        // takeQueued empties the queue, so a row sees only what it sent itself: exactly one
        // stanza, or none where xml is null.
        EXPECT_EQ(takeQueued(), row.xml ? std::vector<std::string>{expand(row.xml)} : std::vector<std::string>{});
    }
    // Of all rows only the invitation with its last argument true enters its discussion in the
    // map. Requests for d1 leave no trace there, and neither does the empty id.
    EXPECT_EQ(mapIds(), std::vector<std::string>{"d9"});

    // The list goes out at once through the client.
    m_legacy->requestDiscussList();
    // An empty queue together with written text shows that this request goes past the queue,
    // unlike those in the table.
    EXPECT_TRUE(takeQueued().empty());
    EXPECT_EQ(takeWritten(), expand("<iq type='get' from='me#corp@{D}/res' to='{D}' id='ID'>"
                                    "<query xmlns='netvela:discussion:list'/></iq>"));
}

TEST_F(LegacyDiscuss, WithoutAClientNothingIsSentOrCached) {
    setClient(nullptr);
    m_legacy->requestDiscussList();
    m_legacy->requestDiscussDetail("d1");
    // With a client this call would enter d1 in the map, so the empty map below shows that a
    // missing client stops the caching too and not just the sending.
    m_legacy->requestDiscussInvite("d1", {"a"}, true);
    EXPECT_TRUE(takeQueued().empty());
    EXPECT_TRUE(m_toolkit->directory().discussionsById().empty());
}

TEST_F(LegacyDiscuss, ANewDiscussionIsKnownByItsIdOnlyUntilAList) {
    // d1 starts in both caches, so that an invitation marked as new can be seen to change the map
    // entry but not the list.
    const auto old = cached("d1", {"ann"});
    m_legacy->requestDiscussInvite("d1", {jidOf("bob")}, true);
    const auto entered = m_toolkit->findDiscussion("d1");
    ASSERT_TRUE(entered);
    EXPECT_NE(entered, old) << "replaced in the map";
    EXPECT_EQ(entered->discussid(), "d1");
    // The fresh node does not take over ann from the old one; it stays without members until a
    // result brings some.
    EXPECT_FALSE(entered->hasMembers());
    EXPECT_EQ(m_toolkit->directory().discussions(), XmppToolkit::DiscussArray{old}) << "the list keeps the old node";

    // A detail result finds the map-only node and leaves the list alone.
    EXPECT_TRUE(
        receive("<iq type='result' from='{D}'><query xmlns='netvela:discussion:detail'><guid>d1</guid>"
                "<users><item jid='me#corp' nick='Me'/></users></query></iq>"));
    // The node was found by its id in the map, so the event is "details" and not the "new" of an
    // unknown discussion.
    EXPECT_EQ(discussEvents(), std::vector<std::string>{"details:d1"});
    // The item carried me#corp alone, and the key shows the service domain added to it.
    EXPECT_EQ(memberJids(entered), std::vector<std::string>{jidOf("me#corp")});
    EXPECT_EQ(m_toolkit->directory().discussions(), XmppToolkit::DiscussArray{old});

    // Without the new-discussion argument the request is only sent, and d2 does not become known.
    m_legacy->requestDiscussInvite("d2", {}, false);
    EXPECT_EQ(m_toolkit->findDiscussion("d2"), nullptr);
}

TEST_F(LegacyDiscuss, SearchReadsTheMapAndAppendsToTheCallersList) {
    const auto listed = cached("d1", {});
    listed->setDiscusstopic(std::string("Release review"));
    m_legacy->requestDiscussInvite("d2", {}, true);
    m_toolkit->findDiscussion("d2")->setDiscusstopic(std::string("Release party"));
    // This node will stand in the list but not in the map. Its topic matches the search text, so
    // it would turn up a second time if the list were searched.
    XmppToolkit::DiscussArray only{DiscussNode::init()};
    only.front()->setDiscusstopic(std::string("Release list only"));
    m_toolkit->directory().setDiscussions({only.front(), listed},
                                          {{"d1", listed}, {"d2", m_toolkit->findDiscussion("d2")}});
    // Starts with one entry to show that the search appends: 1 entry before and 2 matches from the
    // map, d1 and d2, make 3.
    XmppToolkit::DiscussArray results{only.front()};
    m_legacy->searchDiscussions("Release", &results);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], only.front());
    EXPECT_EQ(results[1], listed);
    // An empty search text matches nothing, and a null result list is accepted; the size therefore
    // stays 3.
    m_legacy->searchDiscussions("", &results);
    m_legacy->searchDiscussions("Release", nullptr);
    EXPECT_EQ(results.size(), 3u);
}

TEST_F(LegacyDiscuss, AListReplacesBothCachesAndReadsItsFields) {
    // Present only to be replaced: "old" must be missing from both caches after the list result.
    cached("old", {"ann"});
    ASSERT_TRUE(
        receive("<iq type='result' from='{D}'><query xmlns='netvela:discussion:list'>"
                "<item><guid>d1</guid><usernum> 12abc</usernum><topic>one</topic><topic>two</topic>"
                "<version>3</version><recvflag>1</recvflag><jointime>t1</jointime><other>x</other></item>"
                "<item><usernum>4</usernum></item>"
                "<item><guid>d1</guid><usernum>-7</usernum></item>"
                "<item><guid>d3</guid><usernum>99999999999999</usernum></item>"
                "</query></iq>"));
    // The list takes all four items in their order, with the repeated d1 and the item without a
    // guid. The map takes only items with a guid, which leaves d1 and d3.
    EXPECT_EQ(listIds(), (std::vector<std::string>{"d1", "-", "d1", "d3"}));
    EXPECT_EQ(mapIds(), (std::vector<std::string>{"d1", "d3"}));
    const auto list = m_toolkit->directory().discussions();
    // Reading " 12abc" skips the leading space and stops at the first character that is no digit,
    // which gives 12.
    EXPECT_EQ(list[0]->joinedMemberNumber(), 12);
    EXPECT_EQ(list[0]->discusstopic(), "two") << "a later duplicate wins";
    EXPECT_EQ(list[0]->version(), "3");
    EXPECT_EQ(list[0]->recvPolicy(), "1");
    EXPECT_EQ(list[0]->jointime(), "t1");
    EXPECT_EQ(list[1]->joinedMemberNumber(), 4);
    // Both items with guid d1 are in the list, but the map points to the later one, the one with
    // the member number -7.
    EXPECT_EQ(m_toolkit->findDiscussion("d1"), list[2]);
    EXPECT_EQ(list[2]->joinedMemberNumber(), -7);
    EXPECT_EQ(list[3]->joinedMemberNumber(), 2147483647) << "saturates instead of overflowing";
    EXPECT_EQ(discussEvents(), std::vector<std::string>{"list:d1,-,d1,d3,"});

    // A list without items is a valid answer and empties both caches. It is still announced, as
    // "list:" with nothing behind it.
    ASSERT_TRUE(receive("<iq type='result'><query xmlns='netvela:discussion:list'/></iq>"));
    EXPECT_TRUE(m_toolkit->directory().discussions().empty());
    EXPECT_TRUE(m_toolkit->directory().discussionsById().empty());
    EXPECT_EQ(discussEvents().back(), "list:");
}

TEST_F(LegacyDiscuss, DetailsAddANewDiscussionThenUpdateItKeepingEarlierMembers) {
    ASSERT_TRUE(
        receive("<iq type='result'><query xmlns='netvela:discussion:detail'><guid>d1</guid>"
                "<version>2</version><usernum>3</usernum><topic>T</topic><recvflag>0</recvflag>"
                "<users><item jid='ann' nick='Ann'/><item jid='bob#corp@{D}' nick='Bob'/><item nick='X'/>"
                "</users></query></iq>"));
    const auto node = m_toolkit->findDiscussion("d1");
    ASSERT_TRUE(node);
    // Unlike an invitation to a new discussion, a detail result for an unknown id enters the node
    // in the list as well as the map.
    EXPECT_EQ(m_toolkit->directory().discussions(), XmppToolkit::DiscussArray{node});
    // Three items give three keys: the item without a jid is filed under the empty text, ann is
    // completed, and the JID that already had its domain stays unchanged.
    EXPECT_EQ(memberJids(node), (std::vector<std::string>{"", jidOf("ann"), jidOf("bob#corp")}));
    EXPECT_EQ(node->member(jidOf("ann"))->jid(), jidOf("ann")) << "completed with the service domain";
    EXPECT_EQ(node->member(jidOf("ann"))->nick(), "Ann");
    EXPECT_EQ(node->version(), "2");
    EXPECT_EQ(node->joinedMemberNumber(), 3);
    EXPECT_EQ(node->discusstopic(), "T");
    EXPECT_EQ(node->recvPolicy(), "0");

    ASSERT_TRUE(
        receive("<iq type='result'><query xmlns='netvela:discussion:detail'><guid>d1</guid>"
                "<users><item jid='cid' nick='C'/></users></query></iq>"));
    EXPECT_EQ(m_toolkit->findDiscussion("d1"), node);
    EXPECT_EQ(node->version(), "2") << "a missing element leaves its field";
    // The second result brings only cid, so the 3 earlier members and the new one make 4; members
    // are merged and not replaced.
    EXPECT_EQ(memberJids(node).size(), 4u);
    EXPECT_EQ(discussEvents(), (std::vector<std::string>{"new:d1", "details:d1"}));

    // An empty guid is still answered with true, but no discussion is added for it.
    ASSERT_TRUE(receive("<iq type='result'><query xmlns='netvela:discussion:detail'><guid/></query></iq>"));
    EXPECT_EQ(m_toolkit->directory().discussions().size(), 1u);
}

TEST_F(LegacyDiscuss, InvitationsCountOnlyForKnownMembersAndTheOwnUser) {
    // The two discussions differ only in having members: d0 has none and so ignores an invitation
    // that d1 accepts.
    const auto empty = cached("d0", {});
    const auto known = cached("d1", {"ann"});
    const std::string invite =
        "<iq type='result'><query xmlns='netvela:discussion:invite'><inviter jid='{INVITER}' nick='Me'/>"
        "<guid>{ID}</guid><topic>New</topic><version>5</version><lastmsgtime>t9</lastmsgtime>"
        "<users><item jid='bob' nick='Bob'/><item jid='me#corp' nick='Me again'/><item jid='carol@{D}' "
        "nick='Carol'/></users></query></iq>";
    auto with = [&](std::string inviter, std::string id) {
        std::string xml = invite;
        // 9 and 4 are the lengths of "{INVITER}" and "{ID}". The "{D}" in the template stays,
        // because stanzaOf expands it later.
        xml.replace(xml.find("{INVITER}"), 9, inviter);
        xml.replace(xml.find("{ID}"), 4, id);
        return xml;
    };
    // No members known, another inviter, no such discussion: nothing.
    ASSERT_TRUE(receive(with("me#corp", "d0")));
    // All three stanzas are taken, so the reason for ignoring them shows only in the unchanged
    // cache and the empty log. Here the inviter bob is neither a member of d1 nor the own user.
    ASSERT_TRUE(receive(with("bob", "d1")));
    ASSERT_TRUE(receive(with("me#corp", "d7")));
    EXPECT_FALSE(empty->hasMembers());
    EXPECT_EQ(memberJids(known), std::vector<std::string>{jidOf("ann")});
    EXPECT_EQ(known->version(), std::nullopt);
    EXPECT_TRUE(discussEvents().empty());

    // The own user invites (as sent, without the domain): it is added, one
    // event per invitee but itself.
    ASSERT_TRUE(receive(with("me#corp", "d1")));
    EXPECT_EQ(memberJids(known),
              (std::vector<std::string>{jidOf("ann"), jidOf("bob"), jidOf("carol"), jidOf("me#corp")}));
    // The item me#corp equals the inviter once its domain is added. It is passed over, so its nick
    // "Me again" does not replace "Me" from the inviter element.
    EXPECT_EQ(known->member(jidOf("me#corp"))->nick(), "Me") << "the invitee of the inviter's JID is skipped";
    EXPECT_EQ(known->discusstopic(), "New");
    EXPECT_EQ(known->version(), "5");
    EXPECT_EQ(known->lastmsgtime(), "t9");
    const std::string me = jidOf("me#corp");
    // Three items less the inviter itself leave two events, in the order of the items.
    EXPECT_EQ(discussEvents(), (std::vector<std::string>{"invite:d1|" + me + "|" + jidOf("bob"),
                                                         "invite:d1|" + me + "|" + jidOf("carol")}));
}

TEST_F(LegacyDiscuss, QuitsRemoveTheMemberOrTheOwnDiscussion) {
    const auto node = cached("d1", {"ann", "bob"});
    // d2 has no members, so the quit of bob sent for it below must raise no event.
    const auto bare = cached("d2", {});
    ASSERT_TRUE(
        receive("<iq type='result'><query xmlns='netvela:discussion:quit'><user jid='ann'/>"
                "<guid>d1</guid></query></iq>"));
    EXPECT_EQ(memberJids(node), std::vector<std::string>{jidOf("bob")});
    ASSERT_TRUE(
        receive("<iq type='result'><query xmlns='netvela:discussion:quit'><user jid='bob'/>"
                "<guid>d2</guid></query></iq>"));
    ASSERT_TRUE(
        receive(expand("<iq type='result'><query xmlns='netvela:discussion:quit'>"
                       "<user jid='me#corp@{D}'/><guid>d1</guid></query></iq>")));
    // When the own user quits, the whole discussion leaves the map and the list, whereas ann's
    // quit took out only her entry.
    EXPECT_EQ(m_toolkit->findDiscussion("d1"), nullptr);
    EXPECT_EQ(listIds(), std::vector<std::string>{"d2"});
    EXPECT_EQ(memberJids(node), std::vector<std::string>{jidOf("bob")}) << "its members stay with it";
    // Two events for three results: the quit in d2, which has no members, is taken silently.
    EXPECT_EQ(discussEvents(), (std::vector<std::string>{"quit:d1|" + jidOf("ann"), "quit:d1|" + jidOf("me#corp")}));
}

TEST_F(LegacyDiscuss, ReceiveSettingAndTopicResults) {
    const auto node = cached("d1", {"ann"});
    const auto bare = cached("d2", {});
    ASSERT_TRUE(
        receive("<iq type='result'><query xmlns='netvela:discussion:recvflag'><guid>d1</guid>"
                "<recvflag>2</recvflag></query></iq>"));
    ASSERT_TRUE(receive("<iq type='result'><query xmlns='netvela:discussion:recvflag'><guid>d1</guid></query></iq>"));
    // A result without the recvflag element stores an empty text here. In a detail result the same
    // missing element would leave the field alone.
    EXPECT_EQ(node->recvPolicy(), "");
    ASSERT_TRUE(
        receive("<iq type='result'><query xmlns='netvela:discussion:topic'><guid>d1</guid>"
                "<topic>Plan</topic></query></iq>"));
    ASSERT_TRUE(
        receive("<iq type='result'><query xmlns='netvela:discussion:topic'><guid>d2</guid>"
                "<topic>Never</topic></query></iq>"));
    EXPECT_EQ(bare->discusstopic(), "Topic d2") << "a discussion without members keeps its topic";
    EXPECT_EQ(node->discusstopic(), "Plan");
    // Both receive-setting results raise an event, the one without a value too, while the topic
    // for d2 raises none.
    EXPECT_EQ(discussEvents(), (std::vector<std::string>{"recvflag:d1", "recvflag:d1", "topic:d1"}));
}

TEST_F(LegacyDiscuss, OnlyResultsOfTheSixNamespacesAreTaken) {
    cached("d1", {"ann"});
    for (const char* type : {"error", "set", "get"}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(receive(std::string("<iq type='") + type + "'><query xmlns='netvela:discussion:list'/></iq>"));
    }
    EXPECT_FALSE(receive("<iq type='result'><query xmlns='netvela:discussion:other'/></iq>"));
    EXPECT_TRUE(receive("<iq type='result'><x xmlns='netvela:discussion:topic'/></iq>")) << "no query: taken";
    // The refused stanzas were all empty lists, which as results would have emptied the cache; d1
    // still being there shows that they were not applied.
    EXPECT_EQ(listIds(), std::vector<std::string>{"d1"});
    const auto stanza = stanzaOf("<iq type='result'><query xmlns='netvela:discussion:list'/></iq>");
    // The handler checks the namespace itself, so a list result given directly to the topic
    // handler is turned down even without the dispatch in front.
    EXPECT_FALSE(m_legacy->handleDiscussTopic(*stanza));
    EXPECT_FALSE(m_legacy->onDiscussIqReply(stanza.get(), 1));
    EXPECT_FALSE(m_legacy->onDiscussIq(nullptr));
    EXPECT_TRUE(discussEvents().empty());
}

TEST_F(LegacyDiscuss, WithoutADiscussionDelegateTheCacheStillChanges) {
    imXmppDelegateCenter::instance()->setDiscussDelegate(nullptr);
    ASSERT_TRUE(receive("<iq type='result'><query xmlns='netvela:discussion:detail'><guid>d1</guid></query></iq>"));
    EXPECT_TRUE(m_toolkit->findDiscussion("d1"));
    imXmppDelegateCenter::instance()->setDiscussDelegate(discussions);
    // The loop runs only now, with the delegate set again. The empty log shows that an event
    // raised without a delegate is dropped and not kept for later.
    EXPECT_TRUE(discussEvents().empty());
}

}  // namespace
