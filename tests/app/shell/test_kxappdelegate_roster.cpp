// The application delegate's handlers of group, discussion and roster
// events: invitations, removals, role changes, members leaving, and the
// group events held back while the login window is in front.
#include <gtest/gtest.h>

#include <thread>

#include <QImage>

#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "app/contacts/kxcontacttreemodel.h"
#include "app/contacts/kxfriendlistcontroller.h"
#include "app/shell/kxappeventrouter.h"
#include "app/storage/kxstoragenotices.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/saasappnode.h"
#include "kxappeventstestsupport.h"
#include "platform/notice.h"

namespace {

using kxshelltest::KXAppEventsTest;

// Builds a cached-looking group without touching the network. The role is the signed-in user's own
// role in that group, which is what the role-change test reads back through role().
std::shared_ptr<GroupNode> kxRosterTestGroup(const std::string& id, const std::string& name,
                                             std::optional<std::string> role) {
    auto group = GroupNode::init();
    group->setGroupid(id);
    group->setGroupname(name);
    group->setRole(std::move(role));
    return group;
}

// Only the JID is set, because the exit handler is judged by whether the leaving member's JID
// equals the signed-in user's.
std::shared_ptr<GroupMember> kxRosterTestMember(const std::string& jid) {
    auto member = GroupMember::init();
    member->setJid(jid);
    return member;
}

// Each sheet keeps its own completion, so two invitations can be open together and each answer
// must go back with the group it was asked for. The loop has to run before the sheets are looked
// at.
TEST_F(KXAppEventsTest, InvitationsAreAnsweredAsTheUserChooses) {
    signIn();
    delegate->OnInvited(std::string("g1"), std::string("Team"), std::string("bob@h"), std::string("Bob"));
    delegate->OnInvited(std::string("g2"), std::string("Other"), std::string("eve@h"), std::string("Eve"));
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 2u);
    EXPECT_EQ(alerts.sheets[0].informativeText,
              KXFormat::format(kxText("%@ invit you join %@, are you agree?"), {"Bob", "Team"}));
    EXPECT_EQ(alerts.sheets[0].defaultButton, kxText("disagree"));
    EXPECT_EQ(alerts.sheets[0].alternateButton, kxText("agree"));
    EXPECT_TRUE(alerts.sheets[0].unasked) << "an invitation comes while the person may be typing";

    // Dropping what was posted so far leaves only the notices caused by the two answers.
    posted.clear();
    alerts.sheets[0].completion(0);  // agree
    alerts.sheets[1].completion(1);  // disagree, the default
    // The asserts on size stop the test before an index past the end of the vector is read.
    ASSERT_EQ(groupServices.answers.size(), 2u);
    EXPECT_EQ(groupServices.answers[0].groupId, "g1");
    EXPECT_EQ(groupServices.answers[0].inviterJid, "bob@h");
    EXPECT_TRUE(groupServices.answers[0].accept);
    EXPECT_EQ(groupServices.answers[1].groupId, "g2");
    EXPECT_FALSE(groupServices.answers[1].accept);
    // Two answers were given but a single refresh is expected, and names() having one entry rules
    // out any other notice.
    EXPECT_EQ(ids("reflushitem"), std::vector<std::string>{"<none>"});
    EXPECT_EQ(names().size(), 1u);
}

// Runs four kinds of group event through the hold and the release. While the login window is in
// front nothing is shown and no cached role changes; on release the events are handled in arrival
// order, as the sheets One, Two, Three and Four show.
TEST_F(KXAppEventsTest, GroupEventsWaitForTheLoginWindowToGoInTheirOrder) {
    putLoginWindowInFront();
    signIn();
    groupServices.groups["g3"] = kxRosterTestGroup("g3", "Three", "member");
    // The role change has to name the signed-in user as its target, otherwise it would produce no
    // sheet and the order check would have nothing to find.
    const std::string self = GlobalConfig::userToJid("alice");

    delegate->OnInvited(std::string("g1"), std::string("One"), std::string("bob@h"), std::string("Bob"));
    delegate->OnRemoved(std::string("g2"), std::string("Two"), std::string("bob@h"), std::string("Bob"));
    delegate->OnRoleModify(std::string("g3"), std::string("Three"), std::string("bob@h"), std::string("Bob"), self,
                           std::string("Alice"), std::string("admin"));
    delegate->OnGroupDroped(kxRosterTestGroup("g4", "Four", "member"));
    loop.runPending();
    // Only the dissolved group's quit goes ahead.
    EXPECT_TRUE(alerts.sheets.empty());
    EXPECT_EQ(ids("GroupQuit"), std::vector<std::string>{"g4"});
    // The dissolved group counts among the four held events too: its quit notice has gone out, but
    // its sheet still waits.
    EXPECT_EQ(delegate->eventRouter().heldGroupEventCount(), 4u);
    // A held role change must not touch the cache early, so the group still has the role it was
    // created with.
    EXPECT_EQ(groupServices.groups["g3"]->role(), "member");

    // The main window replaces the login window 2 s after the login.
    loop.advance(std::chrono::milliseconds(1900));
    EXPECT_TRUE(alerts.sheets.empty());
    // 1900 ms plus 200 ms passes the 2 s mark, so the two checks lie on either side of the
    // replacement.
    loop.advance(std::chrono::milliseconds(200));
    loop.runPending();
    EXPECT_FALSE(loginView.visible);
    EXPECT_EQ(delegate->eventRouter().heldGroupEventCount(), 0u);
    ASSERT_EQ(alerts.sheets.size(), 4u);
    EXPECT_EQ(alerts.sheets[0].informativeText,
              KXFormat::format(kxText("%@ invit you join %@, are you agree?"), {"Bob", "One"}));
    EXPECT_EQ(alerts.sheets[1].informativeText,
              KXFormat::format(kxText("You are the administrator removed group %@"), {"Two"}));
    // A plain message has no second button, unlike the invitation, which needs two.
    EXPECT_EQ(alerts.sheets[1].alternateButton, "");
    EXPECT_EQ(alerts.sheets[2].informativeText,
              KXFormat::format(kxText("You have become the group [ %@ ]administrator"), {"Three"}));
    EXPECT_EQ(alerts.sheets[3].informativeText, KXFormat::format(kxText("group %@ droped"), {"Four"}));
    // g4 comes first although g2's removal arrived earlier, because g4 did not wait. It also
    // appears once only, so releasing the held event must not post its quit a second time.
    EXPECT_EQ(ids("GroupQuit"), (std::vector<std::string>{"g4", "g2"}));
    EXPECT_EQ(groupServices.groups["g3"]->role(), "admin");

    // Once the login window has gone nothing waits.
    delegate->OnRemoved(std::string("g5"), std::string("Five"), std::nullopt, std::nullopt);
    // One turn of the loop is enough now, with no time advanced. The missing remover JID and name
    // are accepted, since the removal text uses the group's name alone.
    loop.runPending();
    EXPECT_EQ(alerts.sheets.size(), 5u);
}

// Table test of who is told about a role change and what happens to the cached role. A sheet
// appears only when the signed-in user is the target, but the cached role can also change without
// one.
TEST_F(KXAppEventsTest, RoleChangesConcernOnlyTheSignedInUser) {
    signIn("a@corp.com");  // its JID carries "#" for "@"
    const std::string self = GlobalConfig::userToJid("a@corp.com");
    const std::string other = GlobalConfig::userToJid("b@corp.com");
    auto changer = BaseNode::init();
    // The transfer text shows the last part of the first path: "corp/sales/east" gives "east", and
    // "corp/hr" is not used.
    changer->setShowGroups({"corp/sales/east", "corp/hr"});
    groupServices.users["c@h"] = changer;
    auto flat = BaseNode::init();
    // A path without a slash is shown whole, so "plain" stays "plain".
    flat->setShowGroups({"plain"});
    groupServices.users["d@h"] = flat;

    struct Case {
        const char* name;
        std::string to, from, newRole;
        std::optional<std::string> role;  // the user's role before; nullopt: group not cached
        // An empty text means that no sheet may appear.
        std::string text;
        std::optional<std::string> roleAfter;
    };
    // Three rows need care. Going from owner to member updates the cache silently. Handing
    // ownership to someone else, with the user as the one who changes it, turns the user's own
    // cached role from owner to member. With a group that is not cached the sheet still appears,
    // built from the names in the event.
    const std::vector<Case> cases = {
        {"made admin", self, "c@h", "admin", "member",
         KXFormat::format(kxText("You have become the group [ %@ ]administrator"), {"G"}), "admin"},
        {"made owner", self, "c@h", "owner", "admin",
         KXFormat::format(kxText("%@ (%@) transfer of group %@ ownership to your"), {"Carl", "east", "G"}), "owner"},
        {"made owner by someone in a flat path", self, "d@h", "owner", "member",
         KXFormat::format(kxText("%@ (%@) transfer of group %@ ownership to your"), {"Carl", "plain", "G"}), "owner"},
        {"admin taken away", self, "c@h", "member", "admin",
         KXFormat::format(kxText("You have been cancelled group [ %@ ]administrator"), {"G"}), "member"},
        {"owner to member", self, "c@h", "member", "owner", "", "member"},
        {"admin of a group not cached", self, "c@h", "admin", std::nullopt,
         KXFormat::format(kxText("You have become the group [ %@ ]administrator"), {"G"}), std::nullopt},
        {"someone else made admin", other, "c@h", "admin", "member", "", "member"},
        {"someone else loses admin", other, "c@h", "member", "admin", "", "admin"},
        {"ownership handed on", other, self, "owner", "owner", "", "member"},
        {"no target", "", "c@h", "admin", "member", "", "member"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sheets and groups are emptied for each case, so neither an old sheet nor a role left by
        // the previous row can satisfy the checks.
        alerts.sheets.clear();
        groupServices.groups.clear();
        // The cached name differs from the event's "G" on purpose: the expected texts contain "G",
        // so a handler that took the name from the cache would fail.
        if (c.role) groupServices.groups["g"] = kxRosterTestGroup("g", "Cached", c.role);
        delegate->OnRoleModify(std::string("g"), std::string("G"), c.from, std::string("Carl"), c.to,
                               std::string("Someone"), c.newRole);
        loop.runPending();
        if (c.text.empty()) {
            EXPECT_TRUE(alerts.sheets.empty());
        } else {
            ASSERT_EQ(alerts.sheets.size(), 1u);
            EXPECT_EQ(alerts.sheets[0].informativeText, c.text);
            EXPECT_EQ(alerts.sheets[0].alternateButton, "");
        }
        // Without a cached group there is no role to compare, and operator[] would insert a null
        // pointer and then dereference it.
        if (c.role) {
            EXPECT_EQ(groupServices.groups["g"]->role(), c.roleAfter);
        }
    }
}

// Tells the user's own leaving, which posts GroupQuit, from another member's, which posts
// reflushitem. The user can be meant in two ways: by a null member, or by a member whose JID is
// the user's own.
TEST_F(KXAppEventsTest, MembersLeavingAndJoining) {
    signIn("a@corp.com");
    auto group = kxRosterTestGroup("g1", "G", "member");
    delegate->OnMemberExit(group, nullptr);  // the user's own leaving: at once
    EXPECT_EQ(ids("GroupQuit"), std::vector<std::string>{"g1"});
    delegate->OnMemberExit(group, kxRosterTestMember(GlobalConfig::userToJid("b@corp.com")));
    delegate->OnMemberExit(group, kxRosterTestMember(GlobalConfig::userToJid("a@corp.com")));
    EXPECT_EQ(names().size(), 1u);  // the others come on a later turn
    loop.runPending();
    // No loop turn follows this call, yet its reflushitem is in the list below: a joining member
    // is announced at once, while a named member's exit is deferred.
    delegate->OnNewMember(group, kxRosterTestMember("x"));
    EXPECT_EQ(names(), (std::vector<std::string>{"GroupQuit", "reflushitem", "GroupQuit", "reflushitem"}));
    EXPECT_EQ(ids("GroupQuit"), (std::vector<std::string>{"g1", "g1"}));
}

// The loop is not run anywhere in this test, so every expected notice has to be posted inside the
// call itself, and the names come in call order.
TEST_F(KXAppEventsTest, DiscussionsAndLists) {
    signIn("a@corp.com");
    auto discuss = DiscussNode::init();
    discuss->setDiscussid(std::string("d1"));
    // The JID decides the notice: another person's quit only refreshes the item of d1, while the
    // user's own ends in DiscussQuit.
    delegate->OnQuit(std::string("d1"), GlobalConfig::userToJid("b@corp.com"));
    delegate->OnQuit(std::string("d1"), GlobalConfig::userToJid("a@corp.com"));
    delegate->OnNewDiscussNode(discuss);
    delegate->OnTopicModified(discuss);
    EXPECT_EQ(names(),
              (std::vector<std::string>{"reflushitem", "DiscussQuit", "reflushitem", "reflushitem", "reflushTooLBox"}));
    EXPECT_EQ(ids("reflushitem"), (std::vector<std::string>{"d1", "<none>", "d1"}));

    // The second half checks that each list is stored in the centre and announced. Groups and
    // discussions share the notice groupListhasChange, hence its two entries; the sizes further
    // down tell the two lists apart.
    posted.clear();
    delegate->OnRoster({BaseNode::init()});
    delegate->OnGroupList({kxRosterTestGroup("g", "G", "member")});
    delegate->OnDiscussList({discuss});
    delegate->OnAppList({SAASAppNode::init()});
    delegate->OnVelaAppList({SAASAppNode::init(), SAASAppNode::init()});
    EXPECT_EQ(names(), (std::vector<std::string>{"ContactListhasChange", "groupListhasChange", "groupListhasChange",
                                                 "AppList", "VelaAppList"}));
    EXPECT_EQ(center->customcontent.size(), 1u);
    EXPECT_EQ(center->grouplist.size(), 1u);
    EXPECT_EQ(center->discusslist.size(), 1u);
    EXPECT_EQ(center->applist.size(), 1u);
    EXPECT_EQ(center->appVelalist.size(), 2u);
}

// A flood of presences (a hostile colleague, a department signing in) reaches
// the views once a node per batch: after the batch, in the order of each
// node's first change, with the state the node has then; the core's centre
// hands them over from its own thread in batches as it does in kx.
TEST_F(KXAppEventsTest, AFloodOfPresencesTellsEachNodeOnceAfterItsBatchWithItsLatestState) {
    std::vector<std::shared_ptr<BaseNode>> people;
    for (const char* name : {"a", "b", "c"}) {
        // The nodes are shared by the friend list, the events and the checks, so one setPresence
        // is seen by all of them.
        people.push_back(BaseNode::initLeaf());
        people.back()->setJid(std::string(name) + "@corp.com");
    }
    // A friend list showing them counts its updates.
    auto group = BaseNode::init();
    group->setShowname(std::string("g"));
    group->setChildren(people);
    KXFriendListController friends(KXContactTreeModel::Services{[](const std::string&) { return QImage(); }, 8});
    friends.setFriendList({group});
    // The rows under the group must exist before counting starts, otherwise their creation could
    // not be told from updates.
    ASSERT_EQ(friends.rowCount(friends.index(0, 0)), 3);
    int layouts = 0, rowUpdates = 0;
    QObject::connect(&friends, &QAbstractItemModel::layoutChanged, [&] { ++layouts; });
    QObject::connect(&friends, &QAbstractItemModel::dataChanged, [&] { ++rowUpdates; });
    // The presence is copied when the notice arrives, so a notice sent too early would show an
    // older state even though the node itself changes later.
    std::vector<std::pair<std::shared_ptr<BaseNode>, std::int32_t>> told;
    const auto token = platform::observe<KXNodePresenceDidChange>(
        platform::NotificationCenter::defaultCenter(), [&](const KXNodePresenceDidChange& notice) {
            const std::shared_ptr<BaseNode>& node = notice.node;
            told.emplace_back(node, node ? node->presence() : -1);
        });
    // c first, then a and b, 30,000 changes in all; a ends offline (6), b
    // busy (4), c online (1).
    delegate->OnPresenceChange(people[2], true);
    const std::int32_t last[] = {6, 4, 1};
    for (int i = 0; i < 30000; ++i) {
        const std::size_t who = static_cast<std::size_t>(i) % 3;
        // The last three rounds set the final states: 29997 % 3 is 0, so a gets 6, then b gets 4
        // and c gets 1. Before that the values run through 1 to 5, so a stale one is likely to
        // differ from the final one.
        people[who]->setPresence(i >= 29997 ? last[who] : 1 + i % 5);
        delegate->OnPresenceChange(people[who], true);
    }
    EXPECT_TRUE(told.empty()) << "told before the batch ended";
    loop.runPending();
    // Pairs compare the node by pointer and the presence by value, so both the order and the
    // latest state are checked in one go.
    const std::vector<std::pair<std::shared_ptr<BaseNode>, std::int32_t>> once = {
        {people[2], 1}, {people[0], 6}, {people[1], 4}};
    EXPECT_EQ(told, once);
    // A further turn lets through whatever the first one queued, so a second layout change would
    // be counted here.
    loop.runPending();
    EXPECT_EQ(layouts, 1) << "the batch moved the list's rows once";
    // Three people plus their group make four rows at most. Fewer signals are fine, since one
    // dataChanged can cover several rows.
    EXPECT_LE(rowUpdates, 4) << "each row (and its group's) repainted once";
    // The index is fetched again because a plain QModelIndex must not be kept across a layout
    // change.
    const QModelIndex shown = friends.index(0, 0);
    std::vector<std::string> order;
    for (int row = 0; row < friends.rowCount(shown); ++row)
        order.push_back(friends.index(row, 0, shown).data(KXContactTreeModel::JidRole).toString().toStdString());
    // The friend list's order: online, then offline before busy.
    EXPECT_EQ(order, (std::vector<std::string>{"c@corp.com", "a@corp.com", "b@corp.com"}));

    // The next batch again, from the core's centre on a thread of its own.
    told.clear();
    imXmppDelegateCenter* centre = imXmppDelegateCenter::instance();
    // The delegate has to be installed with the centre before the thread starts, or the changes
    // made there would have nobody to go to.
    delegate->installProtocolsDelegate();
    std::thread core([&] {
        for (int i = 0; i < 10000; ++i) centre->OnPresenceChange(people[1], true);
    });
    // The join comes before the loop runs, so all 10,000 calls have been made, and told is read
    // with no other thread at work.
    core.join();
    loop.runPending();
    EXPECT_GE(told.size(), 1u);
    // Each batch mentions one person, so it may give one notice at most. The added 1 covers a last
    // batch that is not full: with a limit of 3000, for example, 10000 / 3000 + 1 allows 4.
    EXPECT_LE(told.size(), 10000u / imXmppDelegateCenter::kPresenceBatchLimit + 1);
    for (const auto& [node, presence] : told) EXPECT_EQ(node, people[1]);
    // The observer writes to the local vector and the default centre outlives this test, so it has
    // to be removed before the vector goes.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
