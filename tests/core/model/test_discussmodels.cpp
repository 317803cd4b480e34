/*
 * Checks discussion records and their members: starting state, property list and archive forms,
 * ownership between the two, and search by name. Setting a topic or nick queues a pinyin job, and
 * the tests run that queue by hand, so they can look at a record before and after its job. The
 * property list form carries the members and rebuilds their links to the discussion, while copies
 * and keyed archives leave the members out. Shared helpers supply the sample members and the
 * tables for matching and ordering.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "platform/keyedarchiver.h"
#include "platform/propertylist.h"
#include "tests/core/model/modeltestsupport.h"
#include "tests/core/nodetestsupport.h"

namespace {

// Adds nothing to the pinyin fixture; it gives these tests their own suite name.
class DiscussModelTest : public PinyinQueueFixture {};

// Setting the topic queues a pinyin job, so a test that counts jobs has to run the queue once
// after calling this.
std::shared_ptr<DiscussNode> filledDiscussion() {
    auto discussion = DiscussNode::init();
    discussion->setDiscussid("d-1");
    discussion->setJoinedMemberNumber(4);
    discussion->setDiscusstopic("周末聚餐");
    discussion->setJointime("2024-05-01 10:00:00");
    discussion->setLastmsgtime("2024-05-02 11:00:00");
    discussion->setVersion("3");
    discussion->setRecvPolicy("0");
    return discussion;
}

}  // namespace

TEST_F(DiscussModelTest, InitDefaults) {
    for (auto discussion : {DiscussNode::init(), DiscussNode::initLeaf()}) {
        EXPECT_EQ(discussion->joinedMemberNumber(), 0);
        EXPECT_TRUE(discussion->memberlist().empty());
        EXPECT_TRUE(discussion->pinyinMap().empty());
        EXPECT_TRUE(discussion->pinyin().empty());
        EXPECT_TRUE(discussion->pinyinFirst().empty());
        EXPECT_FALSE(discussion->isLeaf());
        // The two skipped keys have values from the start, zero and an empty list; every other key
        // must be absent, not empty text.
        for (const std::string& key : DiscussNode::propertyListKeys())
            if (key != "joinedMemberNumber" && key != "memberlist") {
                EXPECT_TRUE(discussion->valueForKey(key).isAbsent()) << key;
            }
    }
    auto m = DiscussMember::init();
    EXPECT_FALSE(m->jid());
    EXPECT_FALSE(m->nick());
    EXPECT_EQ(m->discussnode(), nullptr);
    EXPECT_FALSE(m->isLeaf());
}

TEST_F(DiscussModelTest, PropertyListRoundTripKeepsFieldsMembersAndBackLinks) {
    auto discussion = filledDiscussion();
    discussion->setRecvPolicy(std::nullopt);  // absent stays absent
    discussion->addMember("a@svc", memberOf<DiscussMember>("a@svc", "Alice"));
    discussion->addMember("b@svc", memberOf<DiscussMember>("b@svc", ""));
    // Clears the jobs queued while filling, so that the later count covers only those caused by
    // reading the form.
    runPinyinJobs();

    const auto bytes =
        platform::writePropertyList(discussion->propertyListRepresentation(), platform::PlistFormat::Xml);
    ASSERT_TRUE(bytes);
    const auto decoded = platform::readPropertyList(*bytes);
    ASSERT_TRUE(decoded && decoded->isDictionary());
    platform::Dictionary form = *decoded->asDictionary();
    EXPECT_FALSE(form.count("recvPolicy"));
    // Points into form itself, so the two junk entries added below are part of what
    // initWithPropertyList reads. The size check of 2 then proves that they were dropped.
    platform::Dictionary* members = form["memberlist"].asDictionary();
    ASSERT_TRUE(members);
    (*members)["junk-text"] = "x";
    (*members)["junk-number"] = 5;

    auto read = DiscussNode::initWithPropertyList(form);
    // Members are objects of their own in each discussion, so they are compared field by field
    // further down rather than by key.
    for (const std::string& key : DiscussNode::propertyListKeys())
        if (key != "memberlist") {
            EXPECT_EQ(read->valueForKey(key), discussion->valueForKey(key)) << key;
        }
    const DiscussNode::MemberList readMembers = read->memberlist();
    ASSERT_EQ(readMembers.size(), 2u);
    for (const auto& [jid, original] : discussion->memberlist()) {
        // Must stop on a missing JID, because at() throws for a key that is not there.
        ASSERT_TRUE(readMembers.count(jid)) << jid;
        EXPECT_EQ(readMembers.at(jid)->jid(), original->jid());
        EXPECT_EQ(readMembers.at(jid)->nick(), original->nick());
        // Reading the form sets the back link; a member fresh from init has none.
        EXPECT_EQ(readMembers.at(jid)->discussnode(), read);
    }
    // The empty nick of b@svc counts too: the topic, "Alice" and "" make three jobs.
    EXPECT_EQ(runPinyinJobs(), 3u);  // the topic and both nicks

    // A member list that is not a dictionary reads as empty; the rest is kept.
    form["memberlist"] = 12;
    auto damaged = DiscussNode::initWithPropertyList(form);
    EXPECT_TRUE(damaged->memberlist().empty());
    EXPECT_EQ(damaged->discussid(), "d-1");
}

TEST_F(DiscussModelTest, MemberBackLinkDoesNotKeepTheDiscussionAlive) {
    auto read = DiscussNode::initWithPropertyList(
        {{"discussid", "d"},
         {"memberlist", platform::Dictionary{{"a", memberOf<DiscussMember>("a", "A")->propertyListRepresentation()}}}});
    // Takes shared ownership of the member alone. The list snapshot it came from is gone after
    // this line, so read is the only owner left for the discussion.
    auto kept = read->memberlist().at("a");
    ASSERT_EQ(kept->discussnode(), read);
    std::weak_ptr<DiscussNode> watch = read;
    read.reset();
    // If the member held its discussion strongly, the two would own each other and neither would
    // ever be freed.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(kept->discussnode(), nullptr);
}

TEST_F(DiscussModelTest, CopiesAndKeyedCodingCarryExactlyTheMutableKeys) {
    auto discussion = filledDiscussion();
    discussion->addMember("a@svc", memberOf<DiscussMember>("a@svc", "A"));
    // The sample also sets jointime, lastmsgtime, version and recvPolicy, and none of them may
    // appear here. The memberlist key stays in the form even when the list is empty.
    const std::set<std::string> carried{"discussid", "joinedMemberNumber", "discusstopic", "memberlist"};

    auto copy = discussion->copy();
    EXPECT_EQ(keysOf(copy->propertyListRepresentation()), carried);
    EXPECT_TRUE(copy->memberlist().empty());

    const auto bytes = platform::KeyedArchiver::archivedData(discussion);
    ASSERT_TRUE(bytes);
    auto decoded = std::dynamic_pointer_cast<DiscussNode>(platform::KeyedUnarchiver::unarchiveObjectWithData(*bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(keysOf(decoded->propertyListRepresentation()), carried);
    // joinedMemberNumber is a stored number and not the size of the list: the copy keeps 4
    // although it has no members.
    for (const std::string& key : DiscussNode::mutableKeys()) {
        EXPECT_EQ(copy->valueForKey(key), discussion->valueForKey(key)) << key;
        EXPECT_EQ(decoded->valueForKey(key), discussion->valueForKey(key)) << key;
    }
    EXPECT_TRUE(decoded->memberlist().empty());

    auto m = memberOf<DiscussMember>("a@svc", "A");
    EXPECT_EQ(keysOf(m->dictionaryRepresentation()), (std::set<std::string>{"jid", "nick"}));
    EXPECT_EQ(m->dictionaryRepresentation(), m->propertyListRepresentation());
    auto memberCopy = m->copy();
    EXPECT_EQ(memberCopy->dictionaryRepresentation(), m->dictionaryRepresentation());
    // The member goes through archivedRootObject and unarchiveObject, a different pair of calls
    // from the byte form used for the discussion above.
    auto decodedMember = std::dynamic_pointer_cast<DiscussMember>(
        platform::KeyedUnarchiver::unarchiveObject(*platform::KeyedArchiver::archivedRootObject(m)));
    ASSERT_TRUE(decodedMember);
    EXPECT_EQ(decodedMember->dictionaryRepresentation(), m->dictionaryRepresentation());
    EXPECT_EQ(DiscussMember::initWithDictionary(m->dictionaryRepresentation())->dictionaryRepresentation(),
              m->dictionaryRepresentation());
}

TEST_F(DiscussModelTest, HitKeyAndCompareTables) {
    // A discussion skips the empty-name refusal; its members make it.
    expectHitKeyTable<DiscussNode>([](DiscussNode& d, OptionalText name) { d.setDiscusstopic(std::move(name)); },
                                   false);
    expectHitKeyTable<DiscussMember>([](DiscussMember& m, OptionalText name) { m.setNick(std::move(name)); }, true);
    // Each record type passes in the setter of the text it is ordered by: the topic for a
    // discussion, the nick for a member.
    expectCompareTable<DiscussNode>([](DiscussNode& d, OptionalText name) { d.setDiscusstopic(std::move(name)); });
    expectCompareTable<DiscussMember>([](DiscussMember& m, OptionalText name) { m.setNick(std::move(name)); });
}

TEST_F(DiscussModelTest, ClearedTopicMatchesTheOldPinyinUntilItsJobRuns) {
    auto discussion = DiscussNode::init();
    discussion->setDiscusstopic("张三");
    runPinyinJobs();
    ASSERT_TRUE(discussion->isHitKey("zs"));
    // Clearing the topic only queues a job. Until that runs, the pinyin of the old topic is still
    // installed, so "zs" goes on matching.
    discussion->setDiscusstopic("");
    EXPECT_TRUE(discussion->isHitKey("zs"));
    EXPECT_EQ(runPinyinJobs(), 1u);
    EXPECT_FALSE(discussion->isHitKey("zs"));
    EXPECT_TRUE(discussion->pinyinMap().empty());

    auto gone = DiscussMember::init();
    gone->setNick("李四");
    std::weak_ptr<DiscussMember> watch = gone;
    gone.reset();
    // The queued job does not keep the member alive. It stays in the queue all the same, runs
    // without a record and is counted as one.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(runPinyinJobs(), 1u);
}
