/*
 * Checks group records and their members in the forms they are stored in, in how they own each
 * other and in how they are searched, ordered and changed. Naming setters queue pinyin jobs which
 * the tests run by hand, so counts are exact only when earlier jobs have been cleared. The
 * property list form carries members and restores their back links, while copies and keyed
 * archives carry just the mutable keys. Member lists are read as snapshots that later changes
 * leave alone, and the last test leans on this as one thread fills a group while another reads it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "platform/keyedarchiver.h"
#include "platform/propertylist.h"
#include "tests/core/model/modeltestsupport.h"
#include "tests/core/nodetestsupport.h"

namespace {

// An empty subclass, so that these tests are reported as a suite of their own on top of the pinyin
// fixture.
class GroupModelTest : public PinyinQueueFixture {};

// Sets every property list key except memberlist, which lets the round trip expect the full key
// set. The limit of 200 differs from the default of 500, so a lost value cannot pass for a kept
// one.
std::shared_ptr<GroupNode> filledGroup() {
    auto group = GroupNode::init();
    group->setGroupid("g-1");
    group->setMaxMemberNumber(200);
    group->setJoinedMemberNumber(3);
    group->setGroupname("研发部");
    group->setJointime("2024-05-01 10:00:00");
    group->setRole("owner");
    group->setNick("boss");
    group->setRecvPolicy("2");
    group->setGroupPublic("notice");
    group->setVersion("7");
    return group;
}

// Compares what a member stores and leaves out its link to the group, since a copied or decoded
// member is expected to differ there.
void expectSixMemberFields(const GroupMember& m, const GroupMember& expected) {
    EXPECT_EQ(m.jid(), expected.jid());
    EXPECT_EQ(m.role(), expected.role());
    EXPECT_EQ(m.nick(), expected.nick());
    EXPECT_EQ(m.recvPolicy(), expected.recvPolicy());
    EXPECT_EQ(m.groupPublic(), expected.groupPublic());
    EXPECT_EQ(m.subscription(), expected.subscription());
}

}  // namespace

TEST_F(GroupModelTest, InitDefaults) {
    for (auto group : {GroupNode::init(), GroupNode::initLeaf()}) {
        // A new group starts with a limit of 500 rather than zero, which is why maxMemberNumber is
        // left out of the absent-key loop below.
        EXPECT_EQ(group->maxMemberNumber(), 500);
        EXPECT_EQ(group->joinedMemberNumber(), 0);
        EXPECT_TRUE(group->memberlist().empty());
        EXPECT_TRUE(group->pinyinMap().empty());
        EXPECT_TRUE(group->pinyin().empty());
        EXPECT_TRUE(group->pinyinFirst().empty());
        EXPECT_FALSE(group->isLeaf());
        EXPECT_TRUE(group->isDraggable());
        for (const std::string& key : GroupNode::propertyListKeys())
            if (key != "maxMemberNumber" && key != "joinedMemberNumber" && key != "memberlist") {
                EXPECT_TRUE(group->valueForKey(key).isAbsent()) << key;
            }
    }
    auto m = GroupMember::init();
    for (const std::string& key : GroupMember::mutableKeys()) EXPECT_TRUE(m->valueForKey(key).isAbsent()) << key;
    EXPECT_EQ(m->groupnode(), nullptr);
    EXPECT_FALSE(m->isLeaf());
    EXPECT_TRUE(m->pinyinMap().empty());
}

TEST_F(GroupModelTest, PropertyListRoundTripKeepsFieldsMembersAndBackLinks) {
    auto group = filledGroup();
    // One member has all six fields and the other just a JID and a nick, so both full and sparse
    // entries make the trip. The # and the dot in this JID must come back unchanged as a
    // dictionary key.
    auto full = memberOf<GroupMember>("a#x.com@svc", "Alice");
    full->setRole("admin");
    full->setRecvPolicy("1");
    full->setGroupPublic("p");
    full->setSubscription("both");
    auto bare = memberOf<GroupMember>("b@svc", "Bob");
    group->addMember("a#x.com@svc", full);
    group->addMember("b@svc", bare);
    // Runs the jobs left over from filling; otherwise they would be added to the three counted
    // after reading.
    runPinyinJobs();

    // The form is a valid property list: take it through the binary codec.
    const auto bytes = platform::writePropertyList(group->propertyListRepresentation(), platform::PlistFormat::Binary);
    ASSERT_TRUE(bytes);
    const auto decoded = platform::readPropertyList(*bytes);
    ASSERT_TRUE(decoded && decoded->isDictionary());
    platform::Dictionary form = *decoded->asDictionary();
    // Text that is absent is left out of the form, so equality with propertyListKeys also proves
    // that the sample filled each field.
    EXPECT_EQ(keysOf(form),
              std::set<std::string>(GroupNode::propertyListKeys().begin(), GroupNode::propertyListKeys().end()));
    platform::Dictionary* members = form["memberlist"].asDictionary();
    ASSERT_TRUE(members);
    const platform::Dictionary* bareForm = (*members)["b@svc"].asDictionary();
    ASSERT_TRUE(bareForm);
    // Fields that were never set leave no entry, not even an empty one: only the JID and the nick
    // are written.
    EXPECT_EQ(keysOf(*bareForm), (std::set<std::string>{"jid", "nick"}));
    // Entries that are not a member's form are dropped on reading.
    (*members)["junk-text"] = "x";
    (*members)["junk-number"] = 5;

    auto read = GroupNode::initWithPropertyList(form);
    for (const std::string& key : GroupNode::propertyListKeys())
        if (key != "memberlist") {
            EXPECT_EQ(read->valueForKey(key), group->valueForKey(key)) << key;
        }
    const GroupNode::MemberList readMembers = read->memberlist();
    // Four entries went in, two members and two junk values, and two must come out.
    ASSERT_EQ(readMembers.size(), 2u);
    for (const auto& [jid, original] : group->memberlist()) {
        ASSERT_TRUE(readMembers.count(jid)) << jid;
        const auto& m = readMembers.at(jid);
        expectSixMemberFields(*m, *original);
        // The link must lead to the group just read, not to the one the form was written from.
        EXPECT_EQ(m->groupnode(), read);
    }

    // Reading went through the naming setters: one job for the group, one per member.
    EXPECT_EQ(runPinyinJobs(), 3u);
    // Jobs install their result in the record itself, and the snapshot shares its member objects
    // with the group, so Bob's pinyin is visible through a list taken before the jobs ran. A name
    // in Latin letters gets pinyin too.
    EXPECT_FALSE(read->pinyin().empty());
    EXPECT_FALSE(readMembers.at("b@svc")->pinyin().empty());
}

TEST_F(GroupModelTest, BadMemberListReadsAsEmptyAndKeepsTheRest) {
    platform::Dictionary form = filledGroup()->propertyListRepresentation();
    form["memberlist"] = "not a dictionary";
    form["maxMemberNumber"] = "many";  // not a number: the default stays
    // A missing number is treated like an unusable one. The sample had 200 and 3, so reading 500
    // and 0 shows that both fell back to their defaults.
    form.erase("joinedMemberNumber");
    auto read = GroupNode::initWithPropertyList(form);
    EXPECT_TRUE(read->memberlist().empty());
    EXPECT_EQ(read->groupid(), "g-1");
    EXPECT_EQ(read->version(), "7");
    EXPECT_EQ(read->maxMemberNumber(), 500);
    EXPECT_EQ(read->joinedMemberNumber(), 0);
}

TEST_F(GroupModelTest, MemberBackLinkDoesNotKeepTheGroupAlive) {
    platform::Dictionary form = filledGroup()->propertyListRepresentation();
    form["memberlist"] =
        platform::Dictionary{{"a@svc", memberOf<GroupMember>("a@svc", "A")->propertyListRepresentation()}};
    auto read = GroupNode::initWithPropertyList(form);
    // Keeps one member past the life of its group. The group must have no owner other than read,
    // or the reset below would not free it.
    std::shared_ptr<GroupMember> kept = read->memberlist().at("a@svc");
    std::weak_ptr<GroupNode> watch = read;
    read.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(kept->groupnode(), nullptr);
    // Losing the group empties only the back link; the member's own fields stay readable.
    EXPECT_EQ(kept->nick(), "A");
}

TEST_F(GroupModelTest, CopiesCarryExactlyTheMutableKeys) {
    auto group = filledGroup();
    group->addMember("a@svc", memberOf<GroupMember>("a@svc", "A"));
    auto copy = group->copy();
    ASSERT_NE(copy, group);
    // Four fields set by the sample are left behind: jointime, recvPolicy, groupPublic and
    // version. The memberlist key is written although the copy has no members.
    EXPECT_EQ(keysOf(copy->propertyListRepresentation()),
              (std::set<std::string>{"groupid", "maxMemberNumber", "joinedMemberNumber", "groupname", "role", "nick",
                                     "memberlist"}));
    for (const std::string& key : GroupNode::mutableKeys()) EXPECT_EQ(copy->valueForKey(key), group->valueForKey(key));
    EXPECT_TRUE(copy->memberlist().empty());

    auto m = memberOf<GroupMember>("a@svc", "A");
    m->setRole("member");
    m->setSubscription("to");
    // Reading a form is used here to get a member that has a back link. The holder stays in scope
    // to the end, so the null link of the copy comes from copying and not from a group that is
    // gone.
    std::shared_ptr<GroupNode> holder = GroupNode::initWithPropertyList(
        {{"memberlist", platform::Dictionary{{"a@svc", m->propertyListRepresentation()}}}});
    auto linked = holder->memberlist().at("a@svc");
    auto memberCopy = linked->copy();
    expectSixMemberFields(*memberCopy, *linked);
    EXPECT_EQ(memberCopy->groupnode(), nullptr);
    EXPECT_EQ(memberCopy->dictionaryRepresentation(), linked->dictionaryRepresentation());
}

TEST_F(GroupModelTest, KeyedCodingRoundTripCarriesNoMembers) {
    auto group = filledGroup();
    group->addMember("a@svc", memberOf<GroupMember>("a@svc", "A"));
    const auto bytes = platform::KeyedArchiver::archivedData(group);
    ASSERT_TRUE(bytes);
    auto decoded = std::dynamic_pointer_cast<GroupNode>(platform::KeyedUnarchiver::unarchiveObjectWithData(*bytes));
    ASSERT_TRUE(decoded);
    for (const std::string& key : GroupNode::propertyListKeys()) {
        // Splits the property list keys in two: those in mutableKeys must come back equal, the
        // others must be absent. memberlist belongs to neither case and is checked through its
        // getter after the loop.
        const bool carried = std::count(GroupNode::mutableKeys().begin(), GroupNode::mutableKeys().end(), key) > 0;
        if (carried) {
            EXPECT_EQ(decoded->valueForKey(key), group->valueForKey(key)) << key;
        } else if (key != "memberlist") {
            EXPECT_TRUE(decoded->valueForKey(key).isAbsent()) << key;
        }
    }
    EXPECT_TRUE(decoded->memberlist().empty());

    auto m = memberOf<GroupMember>("a@svc", "A");
    m->setSubscription("none");
    // Archives a member as an object tree instead of bytes. The subscription is set first so that
    // more than the JID and the nick is at stake.
    const auto archive = platform::KeyedArchiver::archivedRootObject(m);
    ASSERT_TRUE(archive);
    auto decodedMember = std::dynamic_pointer_cast<GroupMember>(platform::KeyedUnarchiver::unarchiveObject(*archive));
    ASSERT_TRUE(decodedMember);
    expectSixMemberFields(*decodedMember, *m);
}

TEST_F(GroupModelTest, HitKeyAndCompareTables) {
    // Unlike a discussion, a group takes the same flag as its members, so the table expects the
    // refusal of empty names for both types.
    expectHitKeyTable<GroupNode>([](GroupNode& g, OptionalText name) { g.setGroupname(std::move(name)); }, true);
    expectHitKeyTable<GroupMember>([](GroupMember& m, OptionalText name) { m.setNick(std::move(name)); }, true);
    expectCompareTable<GroupNode>([](GroupNode& g, OptionalText name) { g.setGroupname(std::move(name)); });
    expectCompareTable<GroupMember>([](GroupMember& m, OptionalText name) { m.setNick(std::move(name)); });
}

TEST_F(GroupModelTest, NamingSetterSchedulesAJobAndAGoneRecordInstallsNothing) {
    auto group = GroupNode::init();
    group->setGroupname("张三");
    // The setter returns before any pinyin exists: one job is waiting and the list is still empty.
    EXPECT_EQ(pendingPinyinJobs(), 1u);
    EXPECT_TRUE(group->pinyin().empty());
    EXPECT_TRUE(group->isHitKey("张"));  // the name itself matches at once
    EXPECT_EQ(runPinyinJobs(), 1u);
    // Running the job turns 张三 into the full spelling "zhangsan" and the initials "zs", each held
    // in its own list.
    EXPECT_EQ(group->pinyin(), std::vector<std::string>{"zhangsan"});
    EXPECT_EQ(group->pinyinFirst(), std::vector<std::string>{"zs"});

    auto gone = GroupMember::init();
    gone->setNick("李四");
    std::weak_ptr<GroupMember> watch = gone;
    gone.reset();
    EXPECT_TRUE(watch.expired());
    // The job for the freed member still counts as one run, so a count of jobs says nothing about
    // how many records were updated.
    EXPECT_EQ(runPinyinJobs(), 1u);
}

TEST_F(GroupModelTest, MemberListSnapshotsStayUnchanged) {
    auto group = GroupNode::init();
    group->addMember("a", memberOf<GroupMember>("a", "A"));
    // Taken while the group holds only "a". The add and the removals that follow must change the
    // group's list and not this one.
    const GroupNode::MemberList before = group->memberlist();
    group->addMember("b", memberOf<GroupMember>("b", "B"));
    group->removeMember("a");
    // Removing a JID that is not in the list does nothing and raises no error.
    group->removeMember("missing");
    EXPECT_EQ(before.size(), 1u);
    EXPECT_TRUE(before.count("a"));
    const GroupNode::MemberList after = group->memberlist();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.at("b")->nick(), "B");
    EXPECT_TRUE(group->hasMembers());
    EXPECT_EQ(group->member("b"), after.at("b"));
    // Looking up a JID that has been removed gives null, so callers have to check the result.
    EXPECT_EQ(group->member("a"), nullptr);

    // Several at once, in order: a JID given twice ends with the later
    // member, one already there is replaced; the snapshot keeps its own.
    group->addMembers({{"c", memberOf<GroupMember>("c", "C1")},
                       {"b", memberOf<GroupMember>("b", "B2")},
                       {"c", memberOf<GroupMember>("c", "C2")}});
    const GroupNode::MemberList merged = group->memberlist();
    // Three pairs go in but the list ends with two members: "b" was already there and "c" is given
    // twice.
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged.at("b")->nick(), "B2");
    EXPECT_EQ(merged.at("c")->nick(), "C2");
    // Replacing puts a new member object under the JID instead of editing the old one, so the
    // earlier snapshot still shows "B" and not "B2".
    EXPECT_EQ(after.at("b")->nick(), "B");
    group->removeMember("b");
    group->removeMember("c");
    EXPECT_FALSE(group->hasMembers());
}

TEST_F(GroupModelTest, TopLevelRecordTreeOperations) {
    auto a = GroupNode::init(), b = GroupNode::init(), outside = GroupNode::init();
    // Both groups lie at the top level, so b has no parent in the list. It counts as one of the
    // nodes but not as a descendant of any, and its index path is just its position, 1.
    const NodeList<GroupNode> nodes{a, b};
    EXPECT_EQ(b->parentFromArray(nodes), nullptr);
    EXPECT_TRUE(b->isDescendantOfOrOneOfNodes(nodes));
    EXPECT_FALSE(b->isDescendantOfNodes(nodes));
    EXPECT_EQ(b->indexPathInArray(nodes), std::vector<std::size_t>{1});
    // A record that is not in the list gives no path at all, which differs from an empty path.
    EXPECT_FALSE(outside->indexPathInArray(nodes));
}

// One thread fills a group as the core does while another reads it as the
// application does and the pinyin queue installs maps: run under the thread
// sanitizer this finds any field read outside its guard.
TEST_F(GroupModelTest, FillingWhileReadingIsRaceFree) {
    auto group = GroupNode::init();
    // Atomic because the writer sets it while this thread polls it; a plain bool would itself be a
    // data race.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) {
            const std::string number = std::to_string(i);
            // Only twenty JIDs are used, so later turns replace members as well as add them: turn
            // 27 writes JID "7" again and then, as 27 divides by 3, removes it.
            const std::string jid = std::to_string(i % 20);
            group->addMember(jid, memberOf<GroupMember>(jid, number));
            if (i % 3 == 0) group->removeMember(jid);
            // The last turn is 499, which is odd, so the group ends up named 张三.
            group->setGroupname(i % 2 ? "张三" : "Tom");
            group->setJoinedMemberNumber(i);
            group->setGroupPublic(number);
        }
        done = true;
    });
    std::size_t reads = 0;
    // Read at least once: on a loaded machine the writer can be done before
    // this thread runs again.
    do {
        // Walks a snapshot, so members added or removed by the writer meanwhile cannot disturb the
        // iteration.
        for (const auto& [jid, m] : group->memberlist()) reads += m->nick()->size() + jid.size();
        // The form of a copy always has some keys, so reads grows even in a pass that finds no
        // members.
        reads += group->isHitKey("zs") + group->copy()->propertyListRepresentation().size();
        // Installs maps on this thread while the writer goes on renaming the group, which is the
        // third kind of access under test.
        runPinyinJobs();
    } while (!done);
    // Joining must come before the final run: the writer may have queued jobs after the loop's
    // last pass, and destroying a thread that has not been joined ends the program.
    writer.join();
    // Without this run the last rename could still be waiting for its pinyin, and "zs" would then
    // fail to match 张三.
    runPinyinJobs();
    EXPECT_GT(reads, 0u);
    EXPECT_TRUE(group->isHitKey("Tom") || group->isHitKey("zs"));
}
