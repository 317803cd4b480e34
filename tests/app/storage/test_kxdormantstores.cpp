// The department, discussion, group and picture stores on real files.
#include <gtest/gtest.h>

#include "app/storage/kxdepartmentstorage.h"
#include "app/storage/kxdissgroupstorage.h"
#include "app/storage/kxgroupstorage.h"
#include "app/storage/kxpicstorage.h"
#include "platform/testmainloop.h"
#include "tests/support/temphome.h"

namespace {

// The tests call four stores directly and read the records back through the same stores. Each test
// gets a new fixture and so an empty folder of its own, and nothing carries over between them. The
// tests cover how each store identifies a record, what an update does to values that are not
// given, and what a delete or a clear takes with it.
class DormantStoreTest : public ::testing::Test {
protected:
    std::string folder() const { return m_home.root() + "/account"; }

    TempHomeFolder m_home{"kx-dormant"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
};

// An empty list gives an empty blob, which is a given value. The picture test needs it to be
// distinct from std::nullopt, which means that nothing was given.
storage::Blob dormantBytes(std::initializer_list<std::uint8_t> bytes) { return storage::Blob(bytes); }

}  // namespace

TEST_F(DormantStoreTest, DepartmentRecordsAreKeptAsGivenAndClearedByOwner) {
    auto store = KXDepartMentStorage::openInFolder(folder());
    ASSERT_TRUE(store);
    // The same values go in twice to show that departments and unions are not made unique: both
    // rounds are kept, and the sizes below are 2.
    for (int i = 0; i < 2; ++i) {
        store->insertDepartment("d1", "Sales", "4", "1,2", "me@kx");
        store->insertPrimary("1,2", "a@kx,b@kx", "me@kx");
        store->insertUnion("friends", "a@kx", "me@kx");
    }
    // Same department id, different owner. Lookups use both, so this record must not show up among
    // those of me@kx and must outlive the clearing of that owner.
    store->insertDepartment("d1", "Other", "1", "9", "other@kx");
    auto departments = store->departmentsForOwner("me@kx");
    ASSERT_EQ(departments.size(), 2u);
    for (const auto& department : departments) {
        EXPECT_EQ(department.departmentid, "d1");
        EXPECT_EQ(department.name, "Sales");
        EXPECT_EQ(department.sum, "4");
        EXPECT_EQ(department.ids, "1,2");
        // insertDepartment takes no priority, and the field reads back as an empty string.
        EXPECT_EQ(department.priority, "");
    }
    EXPECT_EQ(store->unionsForOwner("me@kx").size(), 2u);
    ASSERT_TRUE(store->getPrimary("me@kx"));
    EXPECT_EQ(store->getPrimary("me@kx")->jids, "a@kx,b@kx");
    EXPECT_EQ(store->getDepartments("d1", "other@kx")->name, "Other");
    // An empty id finds nothing, just like an unknown one, although this owner does have
    // departments.
    EXPECT_FALSE(store->getDepartments("", "me@kx"));
    EXPECT_FALSE(store->getDepartments("d2", "me@kx"));

    // One call removes the owner's records of all three kinds. The check on other@kx at the end
    // shows that it goes by owner and does not empty the tables.
    store->clearAllResourcesForOwnerjid("me@kx");
    EXPECT_FALSE(store->getPrimary("me@kx"));
    EXPECT_TRUE(store->departmentsForOwner("me@kx").empty());
    EXPECT_TRUE(store->unionsForOwner("me@kx").empty());
    EXPECT_EQ(store->departmentsForOwner("other@kx").size(), 1u);
}

TEST_F(DormantStoreTest, GroupMembersBelongToTheirGroupAndGoWithIt) {
    auto store = KXGroupStorage::openInFolder(folder());
    ASSERT_TRUE(store);
    store->updateGroupMember("g1", "ann@kx", "Ann", "owner");  // no group yet: dropped
    EXPECT_FALSE(store->groupMemberForID("g1", "ann@kx"));

    store->updateGroupID("g1", "Team", "2");
    store->updateGroupID("g2", "Other", "1");
    // A second update with a known id changes the group in place: name and count become "Team A"
    // and "3".
    store->updateGroupID("g1", "Team A", "3");
    store->updateGroupMember("g1", "ann@kx", "Ann", "owner");
    store->updateGroupMember("g1", "bob@kx", "Bob", "member");
    // A member is identified by group and jid together. This replaces Ann's nick and role in g1,
    // while the ann@kx added to g2 on the next line is a record of its own.
    store->updateGroupMember("g1", "ann@kx", "Annie", "admin");
    store->updateGroupMember("g2", "ann@kx", "Ann", "member");
    auto group = store->groupInfoForID("g1");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name, "Team A");
    EXPECT_EQ(group->mebCnt, "3");
    auto ann = store->groupMemberForID("g1", "ann@kx");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->nick, "Annie");
    EXPECT_EQ(ann->role, "admin");
    // The member refers to its group by the record's id and not by the text "g1".
    EXPECT_EQ(ann->groupinfo, group->id);

    // The rows try an empty group, an empty jid, an unknown group, and a real member asked for in
    // the wrong group: Bob is in g1, not in g2.
    const struct {
        const char* group;
        const char* jid;
    } missing[] = {{"", "ann@kx"}, {"g1", ""}, {"g3", "ann@kx"}, {"g2", "bob@kx"}};
    for (const auto& m : missing) EXPECT_FALSE(store->groupMemberForID(m.group, m.jid)) << m.group << m.jid;
    EXPECT_FALSE(store->groupInfoForID(""));

    // A failed member lookup right after this could be due to the missing group alone. That is why
    // g1 is made again before its members are looked for.
    store->deleteGroupInfoByGid("g1");
    EXPECT_FALSE(store->groupInfoForID("g1"));
    // The members went with the group: a new g1 starts without them.
    store->updateGroupID("g1", "Again", "0");
    EXPECT_FALSE(store->groupMemberForID("g1", "ann@kx"));
    EXPECT_FALSE(store->groupMemberForID("g1", "bob@kx"));
    EXPECT_TRUE(store->groupMemberForID("g2", "ann@kx"));
}

TEST_F(DormantStoreTest, PicturesAreUniqueByGuidAndKeepWhatIsNotGiven) {
    {
        // This store is closed at the end of the block and the file opened again, so the first
        // checks read what was saved and not what an open store remembers.
        auto store = KXPicStorage::openInFolder(folder());
        ASSERT_TRUE(store);
        store->updatePicture("p1", dormantBytes({1, 2}), dormantBytes({3, 4, 5}));
        // Leaving out the small picture keeps {1, 2}, while the given data replaces {3, 4, 5} with
        // {6}. The later update with {7} checks the same rule the other way round.
        store->updatePicture("p1", std::nullopt, dormantBytes({6}));
        store->updatePicture("p2", dormantBytes({}), std::nullopt);
    }
    auto store = KXPicStorage::openInFolder(folder());
    ASSERT_TRUE(store);
    auto p1 = store->pictureForGuid("p1");
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->smalldata, dormantBytes({1, 2}));
    EXPECT_EQ(p1->data, dormantBytes({6}));
    store->updatePicture("p1", dormantBytes({7}), std::nullopt);
    EXPECT_EQ(store->pictureForGuid("p1")->smalldata, dormantBytes({7}));
    EXPECT_EQ(store->pictureForGuid("p1")->data, dormantBytes({6}));
    ASSERT_TRUE(store->pictureForGuid("p2"));
    // The data of p2 was not given at all. The record still exists, and the field reads as an
    // empty blob.
    EXPECT_TRUE(store->pictureForGuid("p2")->data.empty());

    // No picture was stored with an owner, and a name not used before still clears them all: here
    // the argument does not narrow what is deleted.
    store->clearAllResourcesForOwnerjid("whoever@kx");
    EXPECT_FALSE(store->pictureForGuid("p1"));
    EXPECT_FALSE(store->pictureForGuid("p2"));
}

TEST_F(DormantStoreTest, DiscussionUpdatesFollowTheirMode) {
    using Text = KXDissGroupStorage::Text;
    // One row per update: the values sent, the mode, and what must be stored afterwards. A Text
    // without a value means "not given" on the way in and "not set" on the way out.
    struct Case {
        const char* what;
        bool stored;  // stored first: version "1", topic "old", usernum "5", recvflag "1"
        std::int32_t mode;
        Text version, topic, usernum, recvflag;
        bool rowAfter;
        Text versionAfter, topicAfter, usernumAfter, recvflagAfter;
    };
    const Text none;
    // Starting from a count of 5, mode 1 with "3" gives 8 and mode 2 with "5" gives 0. Mode 2 with
    // "6" would give -1, so the 5 stays while version, topic and flag are still taken over. An
    // unchanged version stops the update in both modes tried. Modes 1 to 3 keep a topic or flag
    // that is not given, but mode 3 shows that a missing version does replace the stored one.
    const Case cases[] = {
        {"new, full refresh", false, 0, "2", "t", "3", "0", true, "2", "t", "3", "0"},
        {"new, partial change", false, 1, "2", "t", "3", "0", false, none, none, none, none},
        {"same version changes nothing", true, 0, "1", "t", "9", "0", true, "1", "old", "5", "1"},
        {"same version, partial", true, 1, "1", "t", "9", "0", true, "1", "old", "5", "1"},
        {"full refresh clears what is missing", true, 0, "2", none, none, none, true, "2", none, none, none},
        {"joined adds", true, 1, "2", none, "3", none, true, "2", "old", "8", "1"},
        {"left takes away", true, 2, "2", "t", "5", "0", true, "2", "t", "0", "0"},
        {"left below zero keeps the count", true, 2, "2", "t", "6", "0", true, "2", "t", "5", "0"},
        {"other mode keeps the count", true, 3, none, none, "2", none, true, none, "old", "5", "1"},
        {"a count that is no number reads 0", true, 1, "2", none, "x", none, true, "2", "old", "5", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that a row left by one case cannot turn the next "new"
        // discussion into a stored one.
        TempFolder where("kx-discussion");
        auto store = KXDissGroupStorage::openInFolder(where.path());
        ASSERT_TRUE(store);
        KXDissGroupStorage::Discussion given;
        given.groupid = "d1";
        given.loginjid = "me@kx";
        given.creator = "ann@kx";
        if (c.stored) {
            given.version = "1";
            given.topic = "old";
            given.usernum = "5";
            given.recvflag = "1";
            // Stored with mode 0, because a partial change to an unknown discussion adds no row,
            // as the second case shows.
            store->insertOrUpdate(given, 0);
        }
        // All four fields are overwritten, including with "not given". Otherwise the values of the
        // first insert would be sent again and hide what a missing one does.
        given.version = c.version;
        given.topic = c.topic;
        given.usernum = c.usernum;
        given.recvflag = c.recvflag;
        given.creator = "bob@kx";
        store->insertOrUpdate(given, c.mode);
        auto read = store->discussion(Text("d1"), Text("me@kx"));
        ASSERT_EQ(read.has_value(), c.rowAfter);
        // Reached without a row only when the case expects none, and then there are no fields to
        // compare.
        if (!read) continue;
        EXPECT_EQ(read->version, c.versionAfter);
        EXPECT_EQ(read->topic, c.topicAfter);
        EXPECT_EQ(read->usernum, c.usernumAfter);
        EXPECT_EQ(read->recvflag, c.recvflagAfter);
        // The creator is set when the row is first made. The update sends bob@kx, but a stored
        // discussion keeps ann@kx.
        EXPECT_EQ(read->creator, c.stored ? Text("ann@kx") : Text("bob@kx"));
    }
}

TEST_F(DormantStoreTest, DiscussionsAndMembersAreDeletedByTheirKeys) {
    using Text = KXDissGroupStorage::Text;
    auto store = KXDissGroupStorage::openInFolder(folder());
    ASSERT_TRUE(store);
    store->insertOrUpdateMember();
    store->insertOrUpdateMember();
    ASSERT_EQ(store->members().size(), 1u);  // one empty record, once
    EXPECT_FALSE(store->members()[0].groupid);
    // With neither key given, the empty record, which has no group, is removed.
    store->deleteMembers(std::nullopt, std::nullopt);
    EXPECT_TRUE(store->members().empty());

    // Three members of d1 and one of d2 make four. Deleting b from d1 leaves three, and deleting
    // d1 without a user takes a and c, so that just the d2 member is left.
    for (const char* user : {"a", "b", "c"}) store->addMember({0, Text("d1"), Text(user), Text(user)});
    store->addMember({0, Text("d2"), Text("a"), Text("a")});
    store->deleteMembers(Text("d1"), Text("b"));
    EXPECT_EQ(store->members().size(), 3u);
    store->deleteMembers(Text("d1"), std::nullopt);
    auto left = store->members();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].groupid, Text("d2"));

    KXDissGroupStorage::Discussion discussion;
    discussion.groupid = "d1";
    discussion.loginjid = "me@kx";
    // Two logins hold the same discussion id as separate rows. The delete below names both keys
    // and must leave the row of other@kx alone.
    store->insertOrUpdate(discussion, 0);
    discussion.loginjid = "other@kx";
    store->insertOrUpdate(discussion, 0);
    store->deleteDissGroup(Text("d1"), Text("me@kx"));
    EXPECT_FALSE(store->discussion(Text("d1"), Text("me@kx")));
    EXPECT_TRUE(store->discussion(Text("d1"), Text("other@kx")));
}
