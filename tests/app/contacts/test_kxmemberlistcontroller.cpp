// The member lists of the right pane and of the chat pane: tiles capped at
// 12 or all, the name lines, the details requests, a tile opening the
// member's card on a later turn and leaving nothing selected, "reflushitem"
// and details notifications, head-picture refreshes, members with missing,
// long or markup texts, and the right pane's imageWithJID.
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/common/kxnotificationobjects.h"
#include "app/contacts/kxchatmemberviewcontroller.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/contacts/kxmemberlistcontroller.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "core/model/basenode.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "platform/notice.h"
#include "platform/testmainloop.h"

namespace kxmemberlisttest {

using RightPane = KXMemberListController;

// Stands in for the core: it logs each request with its kind and id in call order and answers
// nothing, so a pane's members change here only when a test changes the node or sets another item.
class FakeMemberCore : public KXMemberListCore {
public:
    void requestGroupConfig(const std::string& id) override { calls.push_back("group " + id); }
    void requestDiscussDetail(const std::string& id) override { calls.push_back("discuss " + id); }
    std::vector<std::string> calls;
};

// What the grid asked of the contact service and handed to the card.
struct CardLog {
    // One entry for each contact asked for: the id of the group or discussion, its type (2 for a
    // group, 1 for a discussion) and the member's JID.
    std::vector<std::tuple<std::string, std::uint64_t, std::string>> records;
    std::vector<std::shared_ptr<KXContactData>> shown;
};

// Numbers start at 100 so that the JIDs have equal length and their text order is their number
// order: tile 1 is m101 and tile 3 is m103. This holds for up to 900 members.
std::shared_ptr<GroupNode> makeGroup(const std::string& id, const std::string& name, int members) {
    auto group = GroupNode::init();
    group->setGroupid(id);
    group->setGroupname(name);
    // A text that is no flag, so the pane shows it as the second line.
    group->setGroupPublic("notice of " + name);
    GroupNode::MemberList list;
    for (int i = 0; i < members; ++i) {
        auto member = GroupMember::init();
        const std::string jid = "m" + std::to_string(100 + i) + "@example.org";
        member->setJid(jid);
        member->setNick("Member " + std::to_string(i));
        list.emplace(jid, member);
    }
    group->setMemberlist(std::move(list));
    return group;
}

// Same numbering as makeGroup(), but with the prefix "d", so a logged JID tells which kind of node
// it came from.
std::shared_ptr<DiscussNode> makeDiscuss(const std::string& id, const std::string& topic, int members) {
    auto discuss = DiscussNode::init();
    discuss->setDiscussid(id);
    discuss->setDiscusstopic(topic);
    DiscussNode::MemberList list;
    for (int i = 0; i < members; ++i) {
        auto member = DiscussMember::init();
        const std::string jid = "d" + std::to_string(100 + i) + "@example.org";
        member->setJid(jid);
        member->setNick("Talker " + std::to_string(i));
        list.emplace(jid, member);
    }
    discuss->setMemberlist(std::move(list));
    return discuss;
}

// Gives a new object on each call, so two results can be told apart when one replaces the other.
platform::ObjectRef idObject(const std::string& id) { return std::make_shared<KXTextObject>(id); }

class MemberListTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture, which outlives the panes because those are locals of a
    // test body. All panes of a test share one core and one card log, so counts and call lists add
    // up across panes.
    KXMemberGrid::Services services() {
        KXMemberGrid::Services s;
        s.core = core;
        // Logs the request, then returns a record that holds nothing but the JID.
        s.contactRecord = [this](const std::string& id, std::uint64_t type, const std::string& memberJid) {
            cards.records.emplace_back(id, type, memberJid);
            auto record = std::make_shared<KXContactData>();
            record->setJid(memberJid);
            return record;
        };
        s.showCard = [this](const std::shared_ptr<KXContactData>& contact) { cards.shown.push_back(contact); };
        // Looks the picture up at the time of the call, so a test can add one after the pane
        // exists. An unknown JID gives a null image.
        s.headImage = [this](const std::string& jid) {
            auto found = pictures.find(jid);
            return found == pictures.end() ? QImage() : found->second;
        };
        return s;
    }
    // Attaches a model tester that aborts the run at the first inconsistent row count, index or
    // change signal. The tester is kept by the fixture, not by the pane, so a test that drops a
    // pane early clears testers first.
    std::unique_ptr<RightPane> makeRightPane() {
        auto pane = std::make_unique<RightPane>(services());
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            pane.get(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        return pane;
    }
    std::unique_ptr<KXChatMemberViewController> makeChatPane() {
        auto pane = std::make_unique<KXChatMemberViewController>(services());
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            pane.get(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        return pane;
    }
    // Chooses a tile through the selection model, with no mouse event. Selecting a row that is
    // already selected would signal no change, so clicking the same tile twice works only once a
    // later turn has cleared the selection.
    static void click(KXMemberGrid& grid, int row) {
        grid.selectionModel()->select(grid.index(row, 0), QItemSelectionModel::ClearAndSelect);
    }
    // Images compare by content, so a different colour is enough to tell two pictures apart.
    static QImage picture(QColor color) {
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(color);
        return image;
    }
    // Runs after the locals of the test body are gone. Turns still queued are run here, while the
    // logs and the core they may reach are alive.
    void TearDown() override {
        testers.clear();
        loop.runPending();
    }

    // Declared before scope, which refers to it: members are destroyed in reverse order, so the
    // scope ends while the loop still exists.
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::shared_ptr<FakeMemberCore> core = std::make_shared<FakeMemberCore>();
    CardLog cards;
    // Head pictures by JID, empty at the start of each test; what is put here is what the
    // headImage callback finds.
    std::map<std::string, QImage> pictures;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

TEST_F(MemberListTest, RightPaneShowsAtMostTwelveTilesAndTheChatPaneAll) {
    // The counts lie on both sides of the cap: 12 members give 12 tiles in both panes, while 13
    // give 12 on the right and 13 in the chat pane.
    for (int members : {0, 1, 12, 13, 40}) {
        SCOPED_TRACE(members);
        auto group = makeGroup("g1", "Team", members);
        auto right = makeRightPane();
        auto chat = makeChatPane();
        right->setItem(group);
        chat->setItem(group);
        EXPECT_EQ(right->rowCount(), std::min(members, 12));
        EXPECT_EQ(chat->rowCount(), members);
        // Member-list order: the first twelve of the chat pane's.
        for (int row = 0; row < right->rowCount(); ++row) EXPECT_EQ(right->memberAt(row), chat->memberAt(row));
        // Both panes end with this pass of the loop, so their testers go first.
        testers.clear();
    }
}

// A group's "public" field is a flag; "1" stood as the notice line under
// the group's name.
TEST_F(MemberListTest, TheNoticeLineShowsNoPublicFlag) {
    auto right = makeRightPane();
    // The value "1 " shows that a flag followed by a space is still taken as a flag. The empty
    // value comes after a real notice on purpose: the same pane serves all cases, so a line left
    // over from "Standup at nine" would show.
    const std::pair<const char*, const char*> cases[] = {
        {"1", ""}, {"0", ""}, {"1 ", ""}, {"Standup at nine", "Standup at nine"}, {"", ""}};
    for (const auto& [groupPublic, line] : cases) {
        SCOPED_TRACE(groupPublic);
        auto group = makeGroup("g1", "Team", 2);
        group->setGroupPublic(std::string(groupPublic));
        right->setItem(group);
        EXPECT_EQ(right->name(), "Team");
        EXPECT_EQ(right->sigin(), line);
    }
}

TEST_F(MemberListTest, SettingAnItemAsksForItsDetailsAndShowsItsLines) {
    auto right = makeRightPane();
    auto chat = makeChatPane();
    // Counts the signals of the right pane alone; the chat pane made above does not add to it.
    QSignalSpy lines(right.get(), &RightPane::linesChanged);

    right->setItem(makeGroup("g1", "Team <b>A</b>", 3));
    EXPECT_EQ(right->name(), "Team <b>A</b>");
    EXPECT_EQ(right->sigin(), "notice of Team <b>A</b>");
    // Name and notice change together under one signal, not one for each line.
    EXPECT_EQ(lines.count(), 1);
    EXPECT_EQ(right->item(), right->shownItem());

    right->setItem(makeDiscuss("d1", "Friday review", 2));
    EXPECT_EQ(right->name(), "Friday review");
    // A discussion has no notice of its own, so its topic fills both lines.
    EXPECT_EQ(right->sigin(), "Friday review");
    EXPECT_EQ(right->rowCount(), 2);

    // An empty topic does not hold back the request, since that depends on the id: "discuss d2" is
    // in the list below.
    chat->setItem(makeDiscuss("d2", "", 1));
    chat->setItem(makeGroup("g2", "Other", 1));
    // Both panes write to the same log, so this checks the order as well as one request for each
    // of the four items set.
    EXPECT_EQ(core->calls, (std::vector<std::string>{"group g1", "discuss d1", "discuss d2", "group g2"}));

    // Without an id or with an empty one: no request, empty lines, the
    // members it has.
    core->calls.clear();
    chat->setItem(makeDiscuss("", "", 1));
    EXPECT_TRUE(core->calls.empty());
    auto anonymous = makeGroup("", "", 2);
    // makeGroup() set these fields to empty strings. Removing them covers the absent case, next to
    // the empty id of the discussion above.
    anonymous->setGroupid(std::nullopt);
    anonymous->setGroupname(std::nullopt);
    anonymous->setGroupPublic(std::nullopt);
    right->setItem(anonymous);
    EXPECT_EQ(right->name(), "");
    EXPECT_EQ(right->sigin(), "");
    EXPECT_EQ(right->rowCount(), 2);

    // Null or a node of another kind: no tiles, no request.
    for (platform::ObjectRef item : {platform::ObjectRef(), platform::ObjectRef(BaseNode::initLeaf())}) {
        // Fills the pane with four tiles first, so that the zero rows and the empty name below are
        // a change and not what was there before. Its own request is cleared from the log before
        // the item under test is set.
        right->setItem(makeGroup("g3", "Three", 4));
        core->calls.clear();
        right->setItem(item);
        EXPECT_EQ(right->rowCount(), 0);
        EXPECT_EQ(right->name(), "");
        EXPECT_TRUE(core->calls.empty());
    }
}

TEST_F(MemberListTest, ATileOpensTheMembersCardOnALaterTurnAndLeavesNothingSelected) {
    auto group = makeGroup("g1", "Team", 3);
    auto discuss = makeDiscuss("d1", "Talk", 2);
    auto right = makeRightPane();
    auto chat = makeChatPane();
    right->setItem(group);
    chat->setItem(discuss);

    click(*right, 1);
    EXPECT_TRUE(cards.shown.empty()) << "the card waits for a later turn";
    // The selection stays until the same later turn that opens the card, so both can be checked
    // before and after runPending().
    EXPECT_TRUE(right->selectionModel()->hasSelection());
    loop.runPending();
    ASSERT_EQ(cards.shown.size(), 1u);
    // Row 1 of the group is m101, from 100 + 1, and a group is asked for with type 2.
    EXPECT_EQ(cards.records.back(),
              std::make_tuple(std::string("g1"), std::uint64_t(2), std::string("m101@example.org")));
    EXPECT_FALSE(right->selectionModel()->hasSelection());

    // The same tile again opens the card again; clearing opens nothing.
    click(*right, 1);
    loop.runPending();
    // Two and not more: clearing the selection is a selection change too, and it must not count as
    // choosing a tile.
    EXPECT_EQ(cards.shown.size(), 2u);

    // The chat pane: a discussion is type 1; selectItem holds the member
    // until the later turn clears the selection.
    click(*chat, 0);
    EXPECT_EQ(chat->selectItem(), chat->memberAt(0));
    loop.runPending();
    EXPECT_EQ(cards.records.back(),
              std::make_tuple(std::string("d1"), std::uint64_t(1), std::string("d100@example.org")));
    EXPECT_EQ(chat->selectItem(), nullptr);
    EXPECT_FALSE(chat->selectionModel()->hasSelection());
    // Two cards from the right pane and one from the chat pane, all in the shared log.
    EXPECT_EQ(cards.shown.size(), 3u);
}

// A double click: the card its first press opened is shown again on a later
// turn, for the member of the tile and the item shown then; a row without a
// member shows nothing.
TEST_F(MemberListTest, ADoubleClickShowsTheTilesCardAgain) {
    auto right = makeRightPane();
    auto chat = makeChatPane();
    right->setItem(makeGroup("g1", "Team", 3));
    chat->setItem(makeDiscuss("d1", "Talk", 2));
    click(*right, 1);
    loop.runPending();
    ASSERT_EQ(cards.records.size(), 1u);

    // Needs no selection: the row number alone names the tile, and the first click's selection is
    // already cleared.
    right->showCardAgain(1);
    EXPECT_EQ(cards.records.size(), 1u) << "the card waits for a later turn";
    loop.runPending();
    ASSERT_EQ(cards.records.size(), 2u);
    // The repeated request has the same id, type and JID as the first, so it is the same card.
    EXPECT_EQ(cards.records[1], cards.records[0]);
    EXPECT_FALSE(right->selectionModel()->hasSelection());

    chat->showCardAgain(1);
    loop.runPending();
    ASSERT_EQ(cards.records.size(), 3u);
    EXPECT_EQ(cards.records[2], std::make_tuple(std::string("d1"), std::uint64_t(1), std::string("d101@example.org")));

    // The discussion has two members, so rows 0 and 1 are valid: -1 lies before the first, 2 is
    // just past the end and 40 is far beyond it.
    for (const int row : {-1, 2, 40}) chat->showCardAgain(row);
    loop.runPending();
    EXPECT_EQ(cards.records.size(), 3u);
}

TEST_F(MemberListTest, TheCardIsForTheItemShownWhenTheTileWasChosen) {
    auto right = makeRightPane();
    right->setItem(makeGroup("g1", "Team", 3));
    click(*right, 2);
    // Replaced before the later turn, by another group and by nothing.
    right->setItem(makeGroup("g2", "Other", 5));
    // Leaves the pane without any tile when the turn runs, so row 2 could no longer be looked up
    // then; the member and its group have to be held from the click on.
    right->setItem(nullptr);
    loop.runPending();
    ASSERT_EQ(cards.records.size(), 1u);
    // Group g2 has a member m102 as well, so the id "g1" is what proves that the item of the click
    // was used.
    EXPECT_EQ(cards.records[0], std::make_tuple(std::string("g1"), std::uint64_t(2), std::string("m102@example.org")));

    // A grid gone before the later turn opens nothing.
    right->setItem(makeGroup("g1", "Team", 3));
    click(*right, 0);
    // The tester watches the pane about to be destroyed, so it goes first.
    testers.clear();
    right.reset();
    loop.runPending();
    // Still the one request from above: the queued turn must not touch the destroyed pane or ask
    // for a contact.
    EXPECT_EQ(cards.records.size(), 1u);
}

TEST_F(MemberListTest, ReflushitemWithTheShownIdAsksAgainAndReloads) {
    auto group = makeGroup("g1", "Team", 2);
    auto right = makeRightPane();
    right->setItem(group);
    core->calls.clear();
    auto& center = platform::NotificationCenter::defaultCenter();

    // Other ids, none, an empty one or another kind of object: nothing.
    group->addMember("m999@example.org", GroupMember::init());
    for (const std::optional<std::string>& id :
         {std::optional<std::string>("g2"), std::optional<std::string>(), std::optional<std::string>("")}) {
        platform::post(center, KXGroupItemNeedReflush{id});
        EXPECT_TRUE(core->calls.empty());
        EXPECT_EQ(right->rowCount(), 2);
    }
    // Posts the plain name with an object that carries no group id, which the typed notice cannot
    // express; the pane has to pass over it.
    center.post("reflushitem", platform::ObjectRef(BaseNode::initLeaf()));
    EXPECT_TRUE(core->calls.empty());
    EXPECT_EQ(right->rowCount(), 2);
    platform::post(center, KXGroupItemNeedReflush{"g1"});
    // Exactly one request, for the shown id; the posts before it left the log empty.
    EXPECT_EQ(core->calls, std::vector<std::string>{"group g1"});
    // The reload does not wait for an answer to the request: the added member shows as soon as the
    // post returns.
    EXPECT_EQ(right->rowCount(), 3);
    EXPECT_EQ(right->name(), "Team");
}

TEST_F(MemberListTest, DetailsOfAnyGroupReloadTheShownMembers) {
    auto group = makeGroup("g1", "Team", 2);
    auto right = makeRightPane();
    right->setItem(group);
    QSignalSpy resets(right.get(), &QAbstractItemModel::modelReset);
    // Gives the shown group five members behind the pane's back, so its two tiles are out of date
    // until a notice makes it reload.
    group->setMemberlist(makeGroup("g1", "Team", 5)->memberlist());
    // The notice is about g9, not the shown g1. The pane does not compare ids here and reads the
    // members of its own item again.
    platform::post(platform::NotificationCenter::defaultCenter(), KXGroupMembersDidArrive{makeGroup("g9", "Else", 1)});
    EXPECT_EQ(right->rowCount(), 5);
    platform::post(platform::NotificationCenter::defaultCenter(), KXDiscussMembersDidArrive{});
    EXPECT_EQ(right->rowCount(), 5);
    // The count of 5 was already reached after the first notice, so only the second reset shows
    // that the discussion notice, sent without a node, reloads too.
    EXPECT_EQ(resets.count(), 2);
}

TEST_F(MemberListTest, ANewHeadPictureRepaintsTheTileOfThatMemberOnly) {
    // With 14 members the right pane shows m100 to m111, which leaves m112 and m113 in the group
    // but without a tile.
    auto group = makeGroup("g1", "Team", 14);
    auto right = makeRightPane();
    right->setItem(group);
    EXPECT_TRUE(right->data(right->index(3, 0), KXMemberGrid::HeadImageRole).value<QImage>().isNull());
    QSignalSpy changes(right.get(), &QAbstractItemModel::dataChanged);
    auto& center = platform::NotificationCenter::defaultCenter();

    pictures["m103@example.org"] = picture(Qt::red);
    platform::post(center, KXHeadPicDidDownload{"m103@example.org"});
    ASSERT_EQ(changes.count(), 1);
    // The change names row 3, the tile of m103, and the signal count of one rules out a repaint of
    // every tile in turn.
    EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 3);
    EXPECT_EQ(right->data(right->index(3, 0), KXMemberGrid::HeadImageRole).value<QImage>(),
              pictures["m103@example.org"]);

    // Not a member, a member past the twelfth tile, an empty id: nothing.
    pictures["stranger@example.org"] = picture(Qt::blue);
    pictures["m113@example.org"] = picture(Qt::green);
    // m113 is the fourteenth member, so it belongs to the group but has no row to repaint.
    for (const char* id : {"stranger@example.org", "m113@example.org", ""})
        platform::post(center, KXHeadPicDidDownload{id});
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(MemberListTest, MembersWithMissingLongOrMarkupTextsAreShownAsTheyStand) {
    auto group = makeGroup("g1", "Team", 0);
    // Has no JID and no nick at all, while the next member has both as empty strings; both must
    // show an empty name and open no card.
    auto absent = GroupMember::init();
    auto empty = GroupMember::init();
    empty->setJid("");
    empty->setNick("");
    auto markup = GroupMember::init();
    markup->setJid("x@example.org");
    markup->setNick("<img src=x>\u200f&amp;");
    auto longName = GroupMember::init();
    longName->setJid("y@example.org");
    longName->setNick(std::string(10000, 'n'));
    // A member named after the group itself.
    auto itself = GroupMember::init();
    itself->setJid("g1");
    itself->setNick("Team");
    group->setMemberlist({{"", absent},
                          {"e", empty},
                          {"x@example.org", markup},
                          {"y@example.org", longName},
                          {"g1", itself},
                          {"null", nullptr}});

    auto chat = makeChatPane();
    chat->setItem(group);
    ASSERT_EQ(chat->rowCount(), 5);
    std::vector<QString> names;
    for (int row = 0; row < chat->rowCount(); ++row) names.push_back(chat->index(row, 0).data().toString());
    EXPECT_EQ(names[0], "");
    EXPECT_EQ(names[2], "Team");
    // The display text is the nick unchanged, markup and direction mark included.
    EXPECT_EQ(names[3], QString::fromUtf8("<img src=x>\u200f&amp;"));
    EXPECT_EQ(names[4].size(), 10000);
    // Qt may take a tooltip that looks like markup for rich text, so the tooltip is escaped: "<"
    // turns into "&lt;" and the nick's own "&amp;" into "&amp;amp;", which reads as the original
    // text again.
    EXPECT_EQ(chat->index(3, 0).data(Qt::ToolTipRole).toString(),
              QString::fromUtf8("&lt;img src=x&gt;\u200f&amp;amp;"));

    // Members without a JID open no card; the selection is still cleared.
    for (int row : {0, 1}) {
        click(*chat, row);
        loop.runPending();
        EXPECT_FALSE(chat->selectionModel()->hasSelection());
    }
    EXPECT_TRUE(cards.records.empty());
    click(*chat, 2);
    loop.runPending();
    ASSERT_EQ(cards.records.size(), 1u);
    // The first "g1" is the group's id and the last one the member's JID; the equal texts do not
    // get in each other's way.
    EXPECT_EQ(cards.records[0], std::make_tuple(std::string("g1"), std::uint64_t(2), std::string("g1")));
    // Its head picture and the group's own "reflushitem" both work.
    platform::post(platform::NotificationCenter::defaultCenter(), KXHeadPicDidDownload{"g1"});
    platform::post(platform::NotificationCenter::defaultCenter(), KXGroupItemNeedReflush{"g1"});
    // The reload after "reflushitem" leaves the null member out again, so the count stays at 5.
    EXPECT_EQ(chat->rowCount(), 5);
}

TEST_F(MemberListTest, ImageWithJIDGivesTheHeadPictureOrKeepsTheObjectUnderTheJid) {
    using Cache = std::map<std::string, platform::ObjectRef>;
    const std::string pictured = "m100@example.org";
    const std::string bare = "m101@example.org";
    pictures[pictured] = picture(Qt::red);
    auto right = makeRightPane();
    EXPECT_TRUE(right->memberViewCache().empty());
    EXPECT_TRUE(makeChatPane()->memberViewCache().empty());
    const platform::ObjectRef first = idObject("first");
    const platform::ObjectRef second = idObject("second");

    // A member with a picture: the picture, nothing kept.
    EXPECT_EQ(right->imageWithJID(pictured, first), pictures[pictured]);
    EXPECT_EQ(right->memberViewCache(), Cache{});
    // Without one: no picture, the object kept under the JID; the next
    // object replaces it.
    EXPECT_TRUE(right->imageWithJID(bare, first).isNull());
    EXPECT_EQ(right->memberViewCache(), (Cache{{bare, first}}));
    EXPECT_TRUE(right->imageWithJID(bare, second).isNull());
    EXPECT_EQ(right->memberViewCache(), (Cache{{bare, second}}));
    // Once stored, the picture is given and nothing more is kept.
    pictures[bare] = picture(Qt::blue);
    // The entry kept for this JID earlier is neither removed nor replaced by first, as the next
    // line shows.
    EXPECT_EQ(right->imageWithJID(bare, first), pictures[bare]);
    EXPECT_EQ(right->memberViewCache(), (Cache{{bare, second}}));
    // No JID or no object: nothing kept.
    EXPECT_TRUE(right->imageWithJID("", first).isNull());
    // This JID has no picture, so with an object it would have been kept; the null object is what
    // prevents an entry.
    EXPECT_TRUE(right->imageWithJID("m102@example.org", nullptr).isNull());
    EXPECT_EQ(right->memberViewCache(), (Cache{{bare, second}}));
}

TEST_F(MemberListTest, TheChatButtonOpensTheShownItemsChat) {
    auto group = makeGroup("g1", "Team", 1);
    auto right = makeRightPane();
    right->setItem(group);
    platform::ObjectRef opened;
    // The observer writes to a local variable, so it is removed before that variable goes out of
    // scope.
    auto token = platform::observe<KXOpenChat>(platform::NotificationCenter::defaultCenter(),
                                               [&](const KXOpenChat& notice) { opened = notice.node; });
    right->onOpenChat();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    // The notice carries the very node that was set, not a copy of it.
    EXPECT_EQ(opened, group);
}

}  // namespace kxmemberlisttest
