// The groups tab's list: the two headers (also empty), rows that keep their
// selection through reloads, the selection and double-click notifications,
// the right-click menu, leaving with its confirmations and the owner's
// refusal, and groups and discussions the core reports as left.
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/contacts/kxgrouplistcontroller.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "platform/notice.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/main/test_kxsessionlisttestsupport.h"
#include "tests/support/temphome.h"

// A named namespace: the test program may be built as one unit with other
// tests' helpers.
namespace kxgrouplisttest {

using kxsessiontest::FakeSessionAlerts;
using kxsessiontest::PostedNotes;
using Controller = KXGroupListController;
using Kind = Controller::Kind;

// Stands in for the core and only notes each leave request as a verb and an id, such as "exitGroup
// g1@group". It changes no list, so a row disappears only once a test posts the matching quit
// notice.
class FakeGroupListCore : public KXGroupListCore {
public:
    void quitDiscussion(const std::string& id) override { calls.push_back("quitDiscussion " + id); }
    void exitGroup(const std::string& id) override { calls.push_back("exitGroup " + id); }
    std::vector<std::string> calls;
};

// The role decides what leaving does: the default "member" gets the question, while "owner", as in
// the fixture's third group, gets the refusal.
std::shared_ptr<GroupNode> makeGroup(const std::string& id, const std::string& name,
                                     const std::string& role = "member") {
    auto group = GroupNode::init();
    group->setGroupid(id);
    group->setGroupname(name);
    group->setRole(role);
    return group;
}

std::shared_ptr<DiscussNode> makeDiscuss(const std::string& id, const std::string& topic) {
    auto discuss = DiscussNode::init();
    discuss->setDiscussid(id);
    discuss->setDiscusstopic(topic);
    return discuss;
}

class GroupListTest : public ::testing::Test {
protected:
    // Fills the centre before the controller exists but loads nothing, so a test can still change
    // the lists before its first load(). Kind 1 is the online state of the menu test, in which the
    // leave item is enabled.
    void SetUp() override {
        center.setCurrentkind(1);
        center.grouplist = {g1, g2, owned};
        center.discusslist = {d1, d2};
        Controller::Services services;
        services.core = core;
        // The alerts and the centre are passed as plain pointers to fixture members, so both have
        // to outlive the controller. The core is passed as a shared pointer.
        services.alerts = &alerts;
        services.center = &center;
        controller = std::make_unique<Controller>(services);
        // In Fatal mode the tester ends the program at the first inconsistency it sees in the
        // model. Each reload in these tests is therefore also checked for matching begin and end
        // signals, row counts and parents, even where a test expects nothing about them.
        tester = std::make_unique<QAbstractItemModelTester>(controller.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void TearDown() override {
        // The tester goes before the model it watches. The loop runs last, so work the controller
        // left queued still runs here, with the controller gone but the centre, the alerts and the
        // core still alive.
        tester.reset();
        controller.reset();
        loop.runPending();
    }
    // loadgroupData() only queues the reload; the rows exist after the loop has run. Indexes taken
    // from row() or rowOf() belong to the rows of that moment and have to be fetched again after
    // another reload.
    void load() {
        controller->loadgroupData();
        loop.runPending();
    }
    QModelIndex header(int section) const { return controller->index(section, 0); }
    QModelIndex row(int section, int at) const { return controller->index(at, 0, header(section)); }
    // The shown names under a header.
    std::vector<std::string> names(int section) const {
        std::vector<std::string> result;
        for (int i = 0; i < controller->rowCount(header(section)); ++i)
            result.push_back(row(section, i).data().toString().toStdString());
        return result;
    }
    // The row of the node under its header, invalid when not shown.
    QModelIndex rowOf(const platform::ObjectRef& node) const {
        // Compares the records themselves, not their ids: a new record with the same id counts as
        // another node. Section 0 holds the groups and section 1 the discussions.
        for (int section = 0; section < 2; ++section)
            for (int i = 0; i < controller->rowCount(header(section)); ++i)
                if (controller->itemAt(row(section, i)) == node) return row(section, i);
        return {};
    }

    // The order of the members matters: the defaults file lies in the temporary home, the centre
    // uses those defaults, and the controller points at the centre and the alerts. Destruction
    // runs in reverse, so each one goes before what it depends on.
    TempHomeFolder home{"kx-grouplist"};
    platform::UserDefaults defaults{home.root() + "/defaults.plist"};
    KXServiceCenter center{defaults};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope loopScope{loop};
    // Shared with the controller, so the recorded calls can still be read after a test has
    // destroyed the controller.
    std::shared_ptr<FakeGroupListCore> core = std::make_shared<FakeGroupListCore>();
    FakeSessionAlerts alerts;
    std::shared_ptr<GroupNode> g1 = makeGroup("g1@group", "Group One");
    std::shared_ptr<GroupNode> g2 = makeGroup("g2@group", "Group Two");
    std::shared_ptr<GroupNode> owned = makeGroup("g3@group", "Own Group", "owner");
    std::shared_ptr<DiscussNode> d1 = makeDiscuss("d1@discuss", "Topic One");
    std::shared_ptr<DiscussNode> d2 = makeDiscuss("d2@discuss", "Topic Two");
    std::unique_ptr<Controller> controller;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(GroupListTest, BothHeadersShowAndExpandAlsoWithEmptyLists) {
    center.grouplist.clear();
    center.discusslist.clear();
    load();
    ASSERT_EQ(controller->rowCount(), 2);
    const std::string titles[2] = {kxText("group"), kxText("discuss")};
    for (int section = 0; section < 2; ++section) {
        SCOPED_TRACE(section);
        EXPECT_EQ(header(section).data().toString().toStdString(), titles[section]);
        // A header claims children even with no rows below it. A view asks this to decide whether
        // the header can be expanded, so an answer taken from the row count would make an empty
        // section impossible to open.
        EXPECT_TRUE(controller->hasChildren(header(section)));
        EXPECT_EQ(controller->rowCount(header(section)), 0);
        EXPECT_EQ(Controller::kindOf(header(section)), Kind::Header);
        EXPECT_EQ(Controller::rowHeight(header(section)), 18);
        EXPECT_TRUE(std::dynamic_pointer_cast<BaseNode>(controller->itemAt(header(section))));
    }
    EXPECT_EQ(controller->itemAt(header(0)), controller->groupNode());
    EXPECT_EQ(controller->itemAt(header(1)), controller->discussNode());
}

TEST_F(GroupListTest, RowsFollowTheListsOnTheNextTurn) {
    // Called directly instead of through load(), so that the state between the request and the
    // reload can be checked.
    controller->loadgroupData();
    EXPECT_EQ(controller->rowCount(header(0)), 0);  // not before the reload runs
    loop.runPending();
    EXPECT_EQ(names(0), (std::vector<std::string>{"Group One", "Group Two", "Own Group"}));
    EXPECT_EQ(names(1), (std::vector<std::string>{"Topic One", "Topic Two"}));
    EXPECT_EQ(controller->itemAt(row(0, 1)), g2);
    EXPECT_EQ(controller->itemAt(row(1, 0)), d1);
    EXPECT_EQ(row(1, 1).data(Controller::IdRole).toString(), "d2@discuss");
    EXPECT_EQ(row(0, 0).data(Controller::KindRole).toInt(), static_cast<int>(Kind::Group));
    EXPECT_EQ(Controller::rowHeight(row(1, 0)), 51);
    EXPECT_FALSE(controller->hasChildren(row(0, 0)));
    EXPECT_EQ(controller->groupList().size(), 3u);

    // "reflushitem" shows changed names.
    g1->setGroupname(std::string("Renamed"));
    // The record was changed in place and the list still holds the same objects, so the notice is
    // what tells the controller that the row's text is out of date. It names the group by id.
    platform::post(platform::NotificationCenter::defaultCenter(), KXGroupItemNeedReflush{"g1@group"});
    loop.runPending();
    EXPECT_EQ(names(0).front(), "Renamed");
}

TEST_F(GroupListTest, ReloadKeepsTheSelectedRowThroughRemovesMovesAndInserts) {
    load();
    // Watches for real move signals. A reload that removed and inserted the rows again could show
    // the same names but would lose the selection and the persistent indexes.
    QSignalSpy moved(controller.get(), &QAbstractItemModel::rowsMoved);
    controller->outlineViewSelectionDidChange(rowOf(g2));
    auto g4 = makeGroup("g4@group", "Group Four");
    auto unnamed = GroupNode::init();  // no id, no name
    // Same group under a new record (a fresh list from the core) keeps its row.
    auto g2again = makeGroup("g2@group", "Group Two Again");
    // One reload has to do everything at once: g1 goes, g4 and the unnamed group come, and the own
    // group now stands before group two, which takes a move. The null entry gets no row, so five
    // entries give four rows.
    controller->setGroupList({owned, nullptr, g4, g2again, unnamed});
    controller->setDiscussList({d2});
    controller->reloadData();
    loop.runPending();
    EXPECT_EQ(names(0), (std::vector<std::string>{"Own Group", "Group Four", "Group Two Again", ""}));
    EXPECT_EQ(names(1), (std::vector<std::string>{"Topic Two"}));
    EXPECT_GE(moved.count(), 1);
    // The selection was made on the old record g2. It is found again through the id "g2@group" and
    // now yields the new record.
    EXPECT_EQ(controller->selectedIndex(), rowOf(g2again));
    EXPECT_EQ(controller->selectedItem(), g2again);
    // Back to empty and full again.
    controller->setGroupList({});
    controller->reloadData();
    loop.runPending();
    EXPECT_FALSE(controller->selectedIndex().isValid());
    EXPECT_EQ(controller->selectedItem(), nullptr);
    // setGroupList() replaced only the controller's own list. The centre still holds its three
    // groups, and loading from it brings them back.
    controller->loadgroupData();
    loop.runPending();
    EXPECT_EQ(names(0).size(), 3u);
}

TEST_F(GroupListTest, ReloadReachesAnyListFromAnyOther) {
    // A pool with a repeated id and a group without one; each round shows a
    // random selection of it in random order, and a kept row's persistent
    // index still names the same record.
    std::vector<std::shared_ptr<GroupNode>> pool;
    for (int i = 0; i < 7; ++i) pool.push_back(makeGroup("p" + std::to_string(i), "P" + std::to_string(i)));
    // Two records now share the id "p1", so a round may hold both, either or neither. Matching
    // rows by id alone cannot tell them apart.
    pool.push_back(makeGroup("p1", "P1 twin"));
    pool.push_back(GroupNode::init());
    // The fixed seed repeats the same rounds on each run, so the round number in a failure's trace
    // can be reached again.
    std::mt19937 random(7);
    // The first round starts from the fixture's three groups, which share no id with the pool, so
    // it replaces the whole list.
    load();
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::shared_ptr<GroupNode>> list;
        for (const auto& group : pool)
            if (random() % 3) list.push_back(group);
        std::shuffle(list.begin(), list.end(), random);
        std::vector<QPersistentModelIndex> kept;
        for (int i = 0; i < controller->rowCount(header(0)); ++i) kept.emplace_back(row(0, i));
        std::vector<platform::ObjectRef> before;
        // The records are noted before the reload, because afterwards a persistent index answers
        // with whatever its row holds then.
        for (const auto& index : kept) before.push_back(controller->itemAt(index));
        controller->setGroupList(list);
        controller->reloadData();
        loop.runPending();
        std::vector<std::string> expected;
        for (const auto& group : list) expected.push_back(group->groupname().value_or(""));
        ASSERT_EQ(names(0), expected);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            // An invalid index means that its row was removed, which is a correct outcome; only
            // surviving rows have something to compare.
            if (!kept[i].isValid()) continue;
            const auto now = std::dynamic_pointer_cast<GroupNode>(controller->itemAt(kept[i]));
            const auto was = std::dynamic_pointer_cast<GroupNode>(before[i]);
            ASSERT_TRUE(now && was);
            // Same record, or the same id under another record.
            EXPECT_TRUE(now == was || (was->groupid() && now->groupid() == was->groupid()));
        }
    }
}

TEST_F(GroupListTest, SelectionAndDoubleClickPostOnTheNextTurn) {
    load();
    struct Case {
        const char* name;
        QModelIndex index;
        platform::ObjectRef posted;  // null: nothing posted
    };
    const std::vector<Case> cases = {
        {"group", rowOf(g1), g1},
        {"discussion", rowOf(d2), d2},
        {"group header", header(0), nullptr},
        {"discussion header", header(1), nullptr},
        {"nothing", QModelIndex(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostedNotes notes({"GroupListSelectChange", "openChat"});
        controller->outlineViewSelectionDidChange(c.index);
        // Both calls come before the loop runs, so the two notices wait together and must arrive
        // in the order of the calls: the selection first, then the chat to open.
        controller->doubleClickOutlineView();
        EXPECT_TRUE(notes.notes.empty());  // after the event only
        EXPECT_EQ(controller->selectedItem(), c.posted);
        loop.runPending();
        if (!c.posted) {
            EXPECT_TRUE(notes.notes.empty());
            continue;
        }
        ASSERT_EQ(notes.notes.size(), 2u);
        EXPECT_EQ(notes.notes[0].name, "GroupListSelectChange");
        ASSERT_TRUE(platform::noticeOf<KXGroupListSelectionDidChange>(notes.notes[0]));
        EXPECT_EQ(platform::noticeOf<KXGroupListSelectionDidChange>(notes.notes[0])->item, c.posted);
        EXPECT_EQ(notes.notes[1].name, "openChat");
        EXPECT_EQ(kxsessiontest::openedNode(notes.notes[1]), c.posted);
    }
    // A selected header stays the last item asked for.
    controller->outlineViewSelectionDidChange(header(1));
    EXPECT_EQ(controller->selectedItem(), nullptr);
    // The two getters differ on headers: selectedItem() gives null, while selectItem() gives the
    // header's own node.
    EXPECT_EQ(controller->selectItem(), controller->discussNode());
}

TEST_F(GroupListTest, ContextMenuHasOneLeaveItemOffOnlyWhileOffline) {
    load();
    controller->outlineViewSelectionDidChange(rowOf(g1));
    struct Case {
        const char* name;
        QModelIndex index;
        std::uint64_t kind;
        bool menu;
        KXGroupListMenu::Action action;
        bool enabled;
    };
    using Action = KXGroupListMenu::Action;
    const std::vector<Case> cases = {
        {"group online", rowOf(g2), 1, true, Action::QuitGroup, true},
        {"group offline", rowOf(g2), 6, true, Action::QuitGroup, false},
        {"discussion busy", rowOf(d1), 4, true, Action::QuitDiscuss, true},
        {"discussion offline", rowOf(d1), 6, true, Action::QuitDiscuss, false},
        {"discussion invisible", rowOf(d1), 255, true, Action::QuitDiscuss, true},
        {"header", header(0), 1, false, Action::QuitGroup, false},
        {"below the rows", QModelIndex(), 1, false, Action::QuitGroup, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The kind changes after the load and without a reload, so the menu has to take the state
        // at the moment of the right click. Of the kinds tried here, 6 alone turns the item off;
        // 1, 4 and 255 leave it on.
        center.setCurrentkind(c.kind);
        const KXGroupListMenu* menu = controller->rightMouseDown(c.index);
        // Holds for the cases without a menu too: a right click on a header or below the rows also
        // drops the menu of the click before it.
        EXPECT_EQ(controller->itemMenu(), menu);
        EXPECT_EQ(controller->selectedIndex(), rowOf(g1));  // the selection stays
        if (!c.menu) {
            EXPECT_EQ(menu, nullptr);
            continue;
        }
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->action, c.action);
        EXPECT_EQ(menu->title, kxText(c.action == Action::QuitGroup ? "QuitGroup" : "QuitDiscuss"));
        EXPECT_EQ(menu->tag, 100);
        EXPECT_EQ(menu->enabled, c.enabled);
        EXPECT_EQ(menu->item, controller->itemAt(c.index));
    }
}

TEST_F(GroupListTest, LeavingAsksFirstAndTheOwnerIsRefused) {
    load();
    struct Case {
        const char* name;
        platform::ObjectRef item;
        int answer;
        std::string text, left;
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"group, OK", g1, 1, "Are you sure Quit Group", "Cancel", {"exitGroup g1@group"}},
        {"group, Cancel", g1, 0, "Are you sure Quit Group", "Cancel", {}},
        {"discussion, OK", d2, 1, "Are you sure Quit Discuss", "Cancel", {"quitDiscussion d2@discuss"}},
        {"discussion, Cancel", d2, 0, "Are you sure Quit Discuss", "Cancel", {}},
        {"owner", owned, 1, "Owner Can't Quit Group", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core->calls.clear();
        // The quit calls take no argument and act on the item of the last menu, so the right click
        // has to come first.
        ASSERT_TRUE(controller->rightMouseDown(rowOf(c.item)));
        if (std::dynamic_pointer_cast<GroupNode>(c.item))
            controller->quitGroup();
        else
            controller->quitDiscuss();
        EXPECT_TRUE(alerts.sheets.empty());  // the sheet comes on the next turn
        loop.runPending();
        // One sheet in each round also shows that answering takes the sheet away, since the next
        // round starts by expecting none.
        ASSERT_EQ(alerts.sheets.size(), 1u);
        EXPECT_EQ(alerts.sheets[0].message, kxText("system Message"));
        EXPECT_EQ(alerts.sheets[0].text, kxText(c.text));
        EXPECT_EQ(alerts.sheets[0].right, kxText("OK"));
        // The refusal offers a single button, so its left title is empty, whereas the questions
        // put Cancel there.
        EXPECT_EQ(alerts.sheets[0].left, c.left.empty() ? std::string() : kxText(c.left));
        // 1 stands for OK and 0 for Cancel. The owner's case answers 1 as well, and still nothing
        // may be sent: its sheet is a message and not a question.
        alerts.answer(c.answer);
        EXPECT_EQ(core->calls, c.sent);
        // The list itself waits for the core's report.
        EXPECT_EQ(rowOf(c.item).isValid(), true);
    }
}

TEST_F(GroupListTest, QuitDiscussLeavesTheDiscussionTheMenuWasOpenedOn) {
    load();
    ASSERT_TRUE(controller->rightMouseDown(rowOf(d1)));
    controller->quitDiscuss();
    loop.runPending();
    // Before the answer, another right click and the main window's question
    // move selectItem elsewhere.
    ASSERT_TRUE(controller->rightMouseDown(rowOf(d2)));
    controller->outlineViewSelectionDidChange(header(0));
    controller->selectedItem();
    // The sheet was opened for d1, while the menu now belongs to d2 and a header is selected. The
    // item therefore has to be fixed when the question is asked; reading it at the answer would
    // leave the wrong discussion.
    alerts.answer(1);
    EXPECT_EQ(core->calls, (std::vector<std::string>{"quitDiscussion d1@discuss"}));

    // A menu that is no discussion's sends nothing and asks nothing; nor
    // does a group action on a discussion's menu.
    core->calls.clear();
    ASSERT_TRUE(controller->rightMouseDown(rowOf(g1)));
    controller->quitDiscuss();
    ASSERT_TRUE(controller->rightMouseDown(rowOf(d1)));
    controller->quitGroup();
    // A header yields no menu, so both quit calls below find no item to act on.
    controller->rightMouseDown(header(1));
    controller->quitDiscuss();
    controller->quitGroup();
    // Sheets open on the next turn, so without this run the check for no sheets would pass even if
    // one had been queued.
    loop.runPending();
    EXPECT_TRUE(alerts.sheets.empty());
    EXPECT_TRUE(core->calls.empty());
}

TEST_F(GroupListTest, AnAnswerAfterTheListIsGoneSendsNothing) {
    load();
    ASSERT_TRUE(controller->rightMouseDown(rowOf(g1)));
    controller->quitGroup();
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 1u);
    tester.reset();
    // The sheet is still open and its answer handler outlives the controller. The answer must
    // notice that and do nothing; the fixture's own share of the core makes the missing call
    // visible.
    controller.reset();
    alerts.answer(1);
    EXPECT_TRUE(core->calls.empty());
}

// The quit notices are the core's report that the user has left. Their effects come in two steps,
// and each case checks both: the selection and the centre's lists change during the post, the rows
// on the next turn.
TEST_F(GroupListTest, LeftGroupsAndDiscussionsLeaveTheListsAndTheSelection) {
    struct Case {
        const char* name;
        std::string note;
        std::string id;
        platform::ObjectRef selected, gone;
        bool deselects;
    };
    const std::vector<Case> cases = {
        {"selected group", "GroupQuit", "g1@group", g1, g1, true},
        {"other group", "GroupQuit", "g2@group", g1, g2, false},
        {"selected discussion", "DiscussQuit", "d2@discuss", d2, d2, true},
        {"other discussion", "DiscussQuit", "d1@discuss", d2, d1, false},
        // A discussion's report never deselects a group, whatever the id.
        {"discussion note, group id", "DiscussQuit", "g1@group", g1, nullptr, false},
        {"no id", "GroupQuit", "", g1, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases took entries out of the centre, so each case starts again from three
        // groups and two discussions.
        center.grouplist = {g1, g2, owned};
        center.discusslist = {d1, d2};
        load();
        controller->outlineViewSelectionDidChange(rowOf(c.selected));
        // Delivers the notice of the selection just made before the recorder below starts;
        // otherwise it would be counted as a deselection.
        loop.runPending();
        QSignalSpy selection(controller.get(), &Controller::selectionChanged);
        PostedNotes notes({"GroupListSelectChange"});
        if (c.note == "GroupQuit")
            platform::post(platform::NotificationCenter::defaultCenter(), KXGroupDidQuit{c.id});
        else
            platform::post(platform::NotificationCenter::defaultCenter(), KXDiscussDidQuit{c.id});
        // The main window hears at once, without an item.
        ASSERT_EQ(notes.notes.size(), c.deselects ? 1u : 0u);
        if (c.deselects) {
            ASSERT_TRUE(platform::noticeOf<KXGroupListSelectionDidChange>(notes.notes[0]));
            EXPECT_EQ(platform::noticeOf<KXGroupListSelectionDidChange>(notes.notes[0])->item, nullptr);
            ASSERT_EQ(selection.count(), 1);
            // The signal's first argument is the new index, which is invalid once nothing is
            // selected.
            EXPECT_FALSE(selection[0][0].toModelIndex().isValid());
            EXPECT_EQ(controller->selectedItem(), nullptr);
        } else {
            EXPECT_EQ(selection.count(), 0);
        }
        // The centre's lists drop it at once, the rows on the next turn.
        const std::size_t total = center.grouplist.size() + center.discusslist.size();
        // Three groups and two discussions make 5, and a matching report takes away exactly one.
        // An empty id, or a group's id in a discussion's report, takes away none.
        EXPECT_EQ(total, c.gone ? 4u : 5u);
        if (c.gone) {
            EXPECT_TRUE(rowOf(c.gone).isValid());
        }
        loop.runPending();
        if (c.gone) {
            EXPECT_FALSE(rowOf(c.gone).isValid());
        }
        // After the reload the controller's own two lists have shrunk with the centre's, so both
        // hold the same total.
        EXPECT_EQ(controller->groupList().size() + controller->discussList().size(), total);
        if (!c.deselects) {
            EXPECT_EQ(controller->selectedItem(), c.selected);
        }
        // A later load from the centre does not bring it back.
        load();
        if (c.gone) {
            EXPECT_FALSE(rowOf(c.gone).isValid());
        }
    }
}

}  // namespace kxgrouplisttest
