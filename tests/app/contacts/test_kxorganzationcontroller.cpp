// The organisation and friend lists: their orders, re-sorting on presence
// changes (coalesced, reported as moves that keep selection and expansion),
// selection and double-click notifications, the vCard request, head
// pictures and the row cache, and bad trees.
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/contacts/kxcontactsnotices.h"
#include "app/contacts/kxfriendlistcontroller.h"
#include "app/contacts/kxorganzationcontroller.h"
#include "app/contacts/kxpresenceorder.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "core/model/basenode.h"
#include "platform/notice.h"
#include "platform/testmainloop.h"
#include "tests/app/main/test_kxsessionlisttestsupport.h"

namespace kxorganzationtest {

using kxsessiontest::PostedNotes;
using Org = KXOrganzationController;
using Friends = KXFriendListController;

// The show name is set to the JID, so jidsUnder, which reads names, can be compared with plain JID
// lists. The order number top stays 0 unless a test needs it to outrank presence.
std::shared_ptr<BaseNode> person(const std::string& jid, std::int32_t presence, std::int64_t top = 0) {
    auto node = BaseNode::initLeaf();
    node->setJid(jid);
    node->setShowname(jid);
    node->setPresence(presence);
    node->setTop_count(top);
    return node;
}

// The order number sort places a department among its siblings in the organisation list. Parent
// links are not set here, so a test whose presence changes must climb the tree calls setParents
// itself.
std::shared_ptr<BaseNode> department(const std::string& name, std::vector<std::shared_ptr<BaseNode>> children,
                                     std::int64_t sort = 0) {
    auto node = BaseNode::init();
    node->setShowname(name);
    node->setSort_count(sort);
    node->setChildren(children);
    return node;
}

// Reads the rows through the model rather than from the nodes, so the result is the order a view
// would show. It asks for NameRole, which for people built by person() equals the JID and for
// departments is their name. An invalid parent lists the root rows.
std::vector<std::string> jidsUnder(const QAbstractItemModel& model, const QModelIndex& parent) {
    std::vector<std::string> jids;
    for (int row = 0; row < model.rowCount(parent); ++row)
        jids.push_back(model.index(row, 0, parent).data(KXContactTreeModel::NameRole).toString().toStdString());
    return jids;
}

// The notice is given the node and no presence value, so the new presence has to be on the node
// before the post. Posting first would let a listener sort by the old one.
void presenceChange(const std::shared_ptr<BaseNode>& node, std::int32_t presence) {
    node->setPresence(presence);
    platform::post(platform::NotificationCenter::defaultCenter(), KXNodePresenceDidChange{node});
}

// Each expected order in the comparator test is a permutation of these nine values, so a presence
// added here needs a place in both lists.
const std::vector<std::int32_t> kxOrgTestPresences = {0, 1, 2, 3, 4, 5, 6, 7, 255};

// std::sort has undefined behaviour with a comparator that is not a strict weak order. The loops
// therefore try each value, pair and triple of the nine presences, 729 triples in all, besides
// comparing one sorted result.
TEST(PresenceOrder, BothComparatorsAreStrictWeakOrdersOverEveryPresence) {
    struct Case {
        const char* name;
        bool (*before)(std::int32_t, std::int32_t);
        std::vector<std::int32_t> expected;
    };
    // The two orders differ just in the place of 6: the organisation puts it behind 0, next to
    // last, while the friend list puts it right behind 7. In both, 1 comes first and 255 last.
    const Case cases[] = {
        {"organisation", &kxOrganzationPresenceBefore, {1, 7, 5, 4, 3, 2, 0, 6, 255}},
        {"friends", &kxFriendPresenceBefore, {1, 7, 6, 5, 4, 3, 2, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto p : kxOrgTestPresences) {
            // Irreflexive: a presence never comes before itself, or equal rows could not be told
            // from ordered ones.
            EXPECT_FALSE(c.before(p, p)) << p;
            for (auto q : kxOrgTestPresences) {
                // Asymmetric: two presences must not each claim to come before the other.
                EXPECT_FALSE(c.before(p, q) && c.before(q, p)) << p << " " << q;
                for (auto r : kxOrgTestPresences)
                    if (c.before(p, q) && c.before(q, r)) {
                        EXPECT_TRUE(c.before(p, r)) << p << " " << q << " " << r;
                    }
            }
        }
        std::vector<std::int32_t> sorted = kxOrgTestPresences;
        std::sort(sorted.begin(), sorted.end(), c.before);
        EXPECT_EQ(sorted, c.expected);
    }
}

// Builds an organisation controller whose outside services just record. vcards lists the JIDs
// asked for in order, and decoded counts picture loads per JID. Work the controller defers waits
// on loop until a test calls runPending, which lets a test look at the state before and after the
// turn.
class ContactListTest : public ::testing::Test {
protected:
    void SetUp() override {
        Org::Services services;
        services.getVCardInfo = [this](const std::string& jid) { vcards.push_back(jid); };
        // The count goes up before the result is chosen, so a load that yields no picture is
        // counted as well. The JID "nopic" gets a null image, any other JID a solid red one.
        services.tree.loadHeadImage = [this](const std::string& jid) {
            ++decoded[jid];
            QImage image(48, 48, QImage::Format_ARGB32);
            image.fill(Qt::red);
            return jid == "nopic" ? QImage() : image;
        };
        // Small on purpose: a handful of pictures is enough to push an earlier one out.
        services.tree.pictureCacheSize = 4;
        org = std::make_unique<Org>(services);
        // Attached while the model is still empty, so it follows every later change and aborts the
        // run on an inconsistent one. It also walks the model by itself and so causes levels to
        // load, which matters to a test about rows nobody has asked for.
        tester = std::make_unique<QAbstractItemModelTester>(org.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // The tester watches the controller and so goes first. The loop runs last, with the controller
    // already gone, so work still queued at the end of a test is carried out without it.
    void TearDown() override {
        tester.reset();
        org.reset();
        loop.runPending();
    }

    platform::TestMainLoop loop;
    // The scope holds on to loop, so it has to be declared after it and is destroyed before it.
    platform::TestMainLoop::Scope loopScope{loop};
    std::vector<std::string> vcards;
    std::map<std::string, int> decoded;
    std::unique_ptr<Org> org;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// Sub-departments come before people whatever their presence, then the order number decides, and
// presence decides between equal numbers.
TEST_F(ContactListTest, DepartmentsComeFirstThenOrderNumbersThenPresence) {
    auto busy = person("busy", 4), away = person("away", 5), sms = person("sms", 7), online = person("online", 1);
    auto hidden = person("hidden", 255), offline = person("offline", 6), none = person("none", 0);
    auto first = person("first", 6, -1);
    auto sub2 = department("sub2", {}, 2), sub1 = department("sub1", {}, 1);
    auto top = department("top", {busy, hidden, offline, sub2, away, none, sms, online, first, sub1});
    top->setOnline_count(3);
    top->setTotol_count(12);
    org->setOrganzationList({top});
    const QModelIndex topIndex = org->index(0, 0);
    // The numbers are the counts set on the node: the total reads 12 although the department has
    // ten children, so they are not counted from the rows.
    EXPECT_EQ(topIndex.data().toString(), QStringLiteral("top(3/12)"));
    // sub1 and sub2 follow their numbers 1 and 2. "first" has presence 6 but order number -1, so
    // it precedes the people with 0. These then follow the presence order 1, 7, 5, 4, 0, 6, 255.
    EXPECT_EQ(jidsUnder(*org, topIndex), (std::vector<std::string>{"sub1", "sub2", "first", "online", "sms", "away",
                                                                   "busy", "none", "offline", "hidden"}));
    EXPECT_EQ(Org::rowHeight(topIndex), 18);
    // Row 3 is "online", behind sub1, sub2 and "first": a person's row is 51 high, a department's
    // 18.
    EXPECT_EQ(Org::rowHeight(org->index(3, 0, topIndex)), 51);
}

// Eleven presence changes in one turn must produce one layout change for one level, while indexes
// held from outside go on naming the same nodes.
TEST_F(ContactListTest, PresenceChangesOfOneTurnSettleInOneMoveKeepingSelectionAndExpansion) {
    std::vector<std::shared_ptr<BaseNode>> people;
    // With the same presence for all twenty, the rows start as p0 to p19, so row 5 is p5.
    for (int i = 0; i < 20; ++i) people.push_back(person("p" + std::to_string(i), 6));
    auto other = department("other", {person("x", 6)}, 1);
    auto dept = department("dept", people);
    org->setOrganzationList({dept, other});
    const QModelIndex deptIndex = org->index(0, 0);
    QPersistentModelIndex selected = org->index(5, 0, deptIndex);
    org->outlineViewSelectionDidChange(selected);
    QPersistentModelIndex deptPersistent = deptIndex;  // as a view's expansion holds it
    QSignalSpy layouts(org.get(), &QAbstractItemModel::layoutChanged);
    QSignalSpy otherRows(org.get(), &QAbstractItemModel::dataChanged);

    // Posted from p19 down to p10, so the ascending order expected below cannot come from the
    // order of the notices. Odd numbers get 1 and even ones 4.
    for (int i = 19; i >= 10; --i) presenceChange(people[static_cast<std::size_t>(i)], i % 2 ? 1 : 4);
    presenceChange(people[5], 5);
    EXPECT_EQ(layouts.count(), 0) << "nothing moves before the next turn";
    loop.runPending();

    EXPECT_EQ(layouts.count(), 1);
    // The first argument of layoutChanged lists the parents whose children moved. One entry means
    // the other department and the root level were left alone.
    ASSERT_EQ(layouts.at(0).at(0).value<QList<QPersistentModelIndex>>().size(), 1) << "only the changed level";
    const std::vector<std::string> order = jidsUnder(*org, deptIndex);
    // The five odd people with presence 1 take rows 0 to 4 as p11, p13, p15, p17, p19. p5 with
    // presence 5 follows on row 5, then the even ones with 4 from p10 on, then the rest with 6.
    EXPECT_EQ(order[0], "p11") << "equal rows keep their order";
    EXPECT_EQ(order[4], "p19");
    EXPECT_EQ(order[5], "p5");
    EXPECT_EQ(order[6], "p10");
    // The view's persistent index and the controller's own record of the selection are checked
    // separately, as each has to lead to p5.
    EXPECT_EQ(org->nodeAt(selected), people[5]);
    EXPECT_EQ(org->selectedItem(), people[5]);
    EXPECT_EQ(deptPersistent.row(), 0);

    // A change that leaves the order as it is moves nothing.
    presenceChange(people[0], 6);
    // p0 already had presence 6, so this settling finds the order unchanged and the count stays at
    // 1.
    loop.runPending();
    EXPECT_EQ(layouts.count(), 1);
}

// Thirty people sit three levels below the one row that is shown. Each change has to climb the
// parent links to a shown row, and the thirty repaints of that row must merge into one.
TEST_F(ContactListTest, PresencesOfPeopleNotLoadedRepaintTheirShownDepartmentOnceATurn) {
    // Only the top department's own row is loaded (nothing asked for its
    // rows): its count is all a person's presence below it can change.
    tester.reset();  // the tester would load every level
    std::vector<std::shared_ptr<BaseNode>> people;
    for (int i = 0; i < 30; ++i) people.push_back(person("q" + std::to_string(i), 6));
    auto inner = department("inner", people);
    auto middle = department("middle", {inner});
    auto top = department("top", {middle});
    // The core links each node to its departments as it builds the tree.
    for (const auto& somebody : people) somebody->setParents({inner});
    inner->setParents({middle});
    middle->setParents({top});
    auto other = department("other", {person("y", 6)}, 1);
    // From here on just root rows are read. Asking for the rows under topIndex would load the next
    // level and change which department is the nearest shown one.
    org->setOrganzationList({top, other});
    const QModelIndex topIndex = org->index(0, 0);
    ASSERT_EQ(org->nodeAt(topIndex), top);
    QSignalSpy rows(org.get(), &QAbstractItemModel::dataChanged);

    for (const auto& somebody : people) presenceChange(somebody, 1);
    loop.runPending();

    std::vector<std::shared_ptr<BaseNode>> repainted;
    // Argument 0 of dataChanged is the first changed index. Turning it into its node shows which
    // row was repainted, and a repeated repaint would appear as a second entry.
    for (const auto& signal : rows) repainted.push_back(org->nodeAt(signal.at(0).value<QModelIndex>()));
    EXPECT_EQ(repainted, std::vector<std::shared_ptr<BaseNode>>{top}) << "the top department, once";
}

// A department's selection is announced at once with no person, a person's on a later turn. The
// vCard request does not wait: it leaves during the selection, for people without a signature.
TEST_F(ContactListTest, SelectionPostsAfterTheEventAndAsksForMissingVCards) {
    auto withSign = person("signed", 1);
    withSign->setSignature("hello");
    auto noSign = person("unsigned", 1);
    auto dept = department("dept", {withSign, noSign});
    org->setOrganzationList({dept});
    const QModelIndex deptIndex = org->index(0, 0);
    PostedNotes notes({"organzationListSelectChange", "openChat"});

    // The notice is there without running the loop, and its null person tells listeners that
    // nobody is selected.
    org->outlineViewSelectionDidChange(deptIndex);
    ASSERT_EQ(notes.notes.size(), 1u);
    ASSERT_TRUE(platform::noticeOf<KXOrganzationListSelectionDidChange>(notes.notes[0]));
    EXPECT_EQ(platform::noticeOf<KXOrganzationListSelectionDidChange>(notes.notes[0])->person, nullptr);
    EXPECT_EQ(org->selectedItem(), nullptr) << "row 0 answers nothing";
    org->doubleClickOutlineView();
    loop.runPending();
    EXPECT_EQ(notes.notes.size(), 1u) << "a department opens no chat";

    // Both people have presence 1 and keep their given order, so row 0 is "signed" and row 1
    // "unsigned". Two rounds make four selections: four more notices, 1 + 4 = 5, but two vCard
    // requests, both for "unsigned". Selecting the same person again asks again.
    for (int round = 0; round < 2; ++round) {
        for (int row = 0; row < 2; ++row) org->outlineViewSelectionDidChange(org->index(row, 0, deptIndex));
    }
    EXPECT_EQ(notes.notes.size(), 1u) << "people are posted on a later turn";
    EXPECT_EQ(vcards, (std::vector<std::string>{"unsigned", "unsigned"}));
    loop.runPending();
    ASSERT_EQ(notes.notes.size(), 5u);
    ASSERT_TRUE(platform::noticeOf<KXOrganzationListSelectionDidChange>(notes.notes[4]));
    // The deferred notices keep the order of the selections, so the last one carries row 1.
    EXPECT_EQ(platform::noticeOf<KXOrganzationListSelectionDidChange>(notes.notes[4])->person, noSign);

    // Opening a chat is deferred like a person's selection: still five notices now, six after the
    // loop has run.
    org->doubleClickOutlineView();
    EXPECT_EQ(notes.notes.size(), 5u);
    loop.runPending();
    ASSERT_EQ(notes.notes.size(), 6u);
    EXPECT_EQ(notes.notes[5].name, "openChat");
    EXPECT_EQ(kxsessiontest::openedNode(notes.notes[5]), noSign);
    EXPECT_EQ(org->selectedItem(), noSign);
}

// Follows a picture through the cache: loaded once, dropped when its download is announced, and
// pushed out when too many others follow. A download repaints one row if that row is cached,
// otherwise it asks the view to repaint what is visible.
TEST_F(ContactListTest, HeadPicturesAreDecodedOnceAndRepaintOnlyTheirRow) {
    std::vector<std::shared_ptr<BaseNode>> people;
    for (const char* jid : {"a", "b", "nopic", "c", "d", "e"}) people.push_back(person(jid, 1));
    org->setOrganzationList({department("dept", people)});
    const QModelIndex dept = org->index(0, 0);
    const QModelIndex b = org->index(1, 0, dept);
    // This read puts b into the row cache. Without it the download notice for b could not be tied
    // to an index and would end in the general repaint signal.
    b.data(KXContactTreeModel::JidRole);  // the cell hands the row out as it paints it

    EXPECT_FALSE(org->headImageViewJID("a", 0, false).isNull());
    const QImage grey = org->headImageViewJID("a", 0, true);
    // The loaded picture is pure red, so equal red and green channels prove that the flag turned
    // it grey.
    EXPECT_EQ(qRed(grey.pixel(0, 0)), qGreen(grey.pixel(0, 0)));
    org->headImageViewJID("a", 0, true);
    EXPECT_TRUE(org->headImageViewJID("nopic", 0, false).isNull());
    org->headImageViewJID("nopic", 0, false);
    // One coloured and two grey requests share a single load, so the grey picture is made from the
    // one already read.
    EXPECT_EQ(decoded["a"], 1);
    EXPECT_EQ(decoded["nopic"], 1) << "a missing picture is asked for once";

    QSignalSpy rows(org.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy visible(org.get(), &KXContactTreeModel::visibleRowsNeedRepaint);
    auto& centre = platform::NotificationCenter::defaultCenter();
    platform::post(centre, KXHeadPicDidDownload{"b"});
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.at(0).at(0).value<QModelIndex>(), b);
    // A JID without a cached row changes no index and raises visibleRowsNeedRepaint instead. The
    // counts afterwards, one and one, show that the download for b did not raise that signal as
    // well.
    platform::post(centre, KXHeadPicDidDownload{"never-shown"});
    EXPECT_EQ(rows.count(), 1);
    EXPECT_EQ(visible.count(), 1);

    platform::post(centre, KXHeadPicDidDownload{"nopic"});
    EXPECT_EQ(visible.count(), 2);
    org->headImageViewJID("nopic", 0, false);
    EXPECT_EQ(decoded["nopic"], 2) << "an arrived picture is read again";

    // Four more pictures fill the cache of 4, so the one for "a" has to go and its next request
    // loads it a second time.
    for (const char* jid : {"c", "d", "e", "b"}) org->headImageViewJID(jid, 0, false);
    EXPECT_LE(org->pictureCacheCount(), 4u);
    org->headImageViewJID("a", 0, false);
    EXPECT_EQ(decoded["a"], 2) << "the cache is bounded";

    // A new tree drops the row cache with the old rows.
    org->setOrganzationList({});
    EXPECT_EQ(org->visiableItemCacheSize(), 0u);
    // b had a row of its own before, but that row went with the old tree, so the same notice now
    // takes the general path and visible reaches 3.
    platform::post(centre, KXHeadPicDidDownload{"b"});
    EXPECT_EQ(visible.count(), 3);
}

// Covers departments that contain themselves or each other, a null root, people without name or
// JID, and a tree replaced while work for the old one is still queued.
TEST_F(ContactListTest, BadTreesShowWithoutLoopsOrCrashes) {
    auto self = BaseNode::init();
    self->setShowname("self");
    auto leaf = person("", 3);
    leaf->setShowname(std::string(10000, 'x') + "<b>\u202e");
    auto nameless = BaseNode::initLeaf();
    self->setChildren({self, leaf, nameless, nullptr});
    auto outer = department("outer", {self});
    // outer can be listed only now that it exists. self and outer then contain each other, and a
    // descent that did not check ancestors would never end.
    self->setChildren({self, leaf, nameless, outer});  // outer lists self, self lists outer
    org->setOrganzationList({outer, nullptr});
    const QModelIndex outerIndex = org->index(0, 0);
    const QModelIndex selfIndex = org->index(0, 0, outerIndex);
    // Of the four entries, self and its ancestor outer are left out, which leaves leaf and
    // nameless.
    EXPECT_EQ(org->rowCount(selfIndex), 2) << "neither itself nor its ancestor again";
    const QModelIndex longRow = org->index(0, 0, selfIndex);
    EXPECT_EQ(org->nodeAt(longRow), leaf);
    EXPECT_EQ(org->rowCount(longRow), 0) << "a person's self-entry is no row";
    // 10000 letters, three characters of markup and one direction mark make 10004, so the name
    // arrives uncut and unaltered in length.
    EXPECT_EQ(longRow.data().toString().size(), 10004);

    org->outlineViewSelectionDidChange(org->index(1, 0, selfIndex));
    EXPECT_EQ(org->selectedItem(), nameless);
    EXPECT_TRUE(vcards.empty()) << "no JID, no request";
    presenceChange(nameless, 1);
    // The selection notice and the re-sort for nameless are both still queued here, and they run
    // after their tree has been replaced.
    org->setOrganzationList({department("fresh", {person("y", 1)})});  // the tree replaced while selected
    loop.runPending();
    EXPECT_EQ(org->selectedItem(), nullptr);
    org->doubleClickOutlineView();
    // A notice without a node has to be ignored, not followed.
    platform::post(platform::NotificationCenter::defaultCenter(), KXNodePresenceDidChange{});
    loop.runPending();
    EXPECT_EQ(org->rowCount(org->index(0, 0)), 1);
    // The test's own cycles, broken so the nodes go.
    self->setChildren({});
    outer->setChildren({});
}

// The first change settles on the next turn, and later ones wait until 16 ms have passed since
// that settling, however many arrive meanwhile. Time moves just through loop.advance, so the waits
// are exact.
TEST(ContactListSettling, WithAnIntervalABurstSettlesOnceAfterTheLastSettling) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop, true};
    KXContactTreeModel::Services services{[](const std::string&) { return QImage(); }, 8};
    services.settleInterval = std::chrono::milliseconds(16);
    Friends friends(services);
    // Declared after friends and therefore destroyed before it, as it watches that model.
    QAbstractItemModelTester tester(&friends, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto a = person("a", 6), b = person("b", 6), c = person("c", 6);
    friends.setFriendList({department("g", {a, b, c})});
    const QModelIndex g = friends.index(0, 0);
    QSignalSpy layouts(&friends, &QAbstractItemModel::layoutChanged);

    presenceChange(c, 1);
    loop.runPending();
    EXPECT_EQ(layouts.count(), 1) << "the first change settles on the next turn";
    presenceChange(c, 6);
    // No time has passed since the first settling, so this run must leave the change to c waiting.
    loop.runPending();
    loop.advance(std::chrono::milliseconds(5));
    presenceChange(a, 1);
    loop.advance(std::chrono::milliseconds(5));
    EXPECT_EQ(layouts.count(), 1) << "not before the interval has passed";
    EXPECT_EQ(jidsUnder(friends, g), (std::vector<std::string>{"c", "a", "b"}));
    // 5 + 5 + 10 = 20 ms since the first settling, past the interval of 16.
    loop.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(layouts.count(), 2) << "both later changes in one settling";
    // a has presence 1 and leads. c and b both have 6 and keep the order they had on screen, c
    // before b, not the order in which they were first given.
    EXPECT_EQ(jidsUnder(friends, g), (std::vector<std::string>{"a", "c", "b"}));
}

// Unlike the organisation list, this one ignores order numbers: "online" carries 9 and still comes
// first, and g1 with 5 stays ahead of g2 with 1. Presence 6 also ranks above 5 here.
TEST(FriendList, SortsByPresenceAloneAndPostsTheSelectedFriend) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    Friends friends(KXContactTreeModel::Services{[](const std::string&) { return QImage(); }, 8});
    QAbstractItemModelTester tester(&friends, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto hidden = person("hidden", 255), away = person("away", 5), offline = person("offline", 6);
    auto sms = person("sms", 7), online = person("online", 1, 9);
    friends.setFriendList({department("g1", {hidden, away, offline, sms, online}, 5), department("g2", {}, 1)});
    EXPECT_EQ(jidsUnder(friends, {}), (std::vector<std::string>{"g1", "g2"})) << "groups keep their order";
    const QModelIndex g1 = friends.index(0, 0);
    EXPECT_EQ(jidsUnder(friends, g1), (std::vector<std::string>{"online", "sms", "offline", "away", "hidden"}));

    PostedNotes notes({"FriendListSelectChange", "organzationListSelectChange"});
    friends.outlineViewSelectionDidChange(g1);
    // Row 2 is "offline". The group selected just before posts nothing, neither at once nor later,
    // so one notice is expected in the end.
    friends.outlineViewSelectionDidChange(friends.index(2, 0, g1));
    EXPECT_TRUE(notes.notes.empty());
    loop.runPending();
    ASSERT_EQ(notes.notes.size(), 1u);
    ASSERT_TRUE(platform::noticeOf<KXFriendListSelectionDidChange>(notes.notes[0]));
    EXPECT_EQ(platform::noticeOf<KXFriendListSelectionDidChange>(notes.notes[0])->person, offline);

    presenceChange(hidden, 1);
    loop.runPending();
    // "hidden" now ties with "online" at presence 1 and lines up behind it on row 1. That pushes
    // the selected "offline" from row 2 to row 3, and the selection has to go with it.
    EXPECT_EQ(jidsUnder(friends, g1)[1], "hidden");
    EXPECT_EQ(friends.selectedItem(), offline);
}

}  // namespace kxorganzationtest
