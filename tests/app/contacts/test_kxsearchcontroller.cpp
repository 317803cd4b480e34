// The search controller and the suggestion popup's controller without a
// display: a fake core whose directory matches names holding the query, a
// fake field and a fake popup window; deferred steps on a TestMainLoop.
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "app/contacts/kxsearchcontroller.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "platform/notice.h"
#include "platform/testmainloop.h"
#include "tests/app/main/test_kxsessionlisttestsupport.h"

namespace kxsearchtest {

using kxsessiontest::PostedNotes;
using Controller = KXSearchController;
using Popup = KXUserSearchResultWindowController;
using Command = Controller::Command;

// Sets the leaf flag by hand on a general node. The JID may be empty, which the test on names uses
// for a person without a picture.
std::shared_ptr<BaseNode> makePerson(const std::string& jid, const std::string& name) {
    auto node = BaseNode::init();
    node->setLeaf(true);
    node->setJid(jid);
    node->setShowname(name);
    return node;
}

// A directory whose people match when their name holds the query; records
// every query it is asked.
class FakeSearchCore : public KXSearchCore {
public:
    // Matches bytes anywhere in the name and, unlike the real core, does not trim the query.
    // Friends, groups, discussions and apps are added whole for any query. It appends to the lists
    // and never clears them, so emptying them between searches is left to the controller.
    void search(const std::string& query, KXSearchResultLists& lists) override {
        // Recorded before any matching, so a search without results still shows up in queries.
        queries.push_back(query);
        for (const auto& node : organisation)
            if (node->showname().value_or("").find(query) != std::string::npos) lists.organzationList.push_back(node);
        lists.friendList.insert(lists.friendList.end(), friends.begin(), friends.end());
        lists.groupList.insert(lists.groupList.end(), groups.begin(), groups.end());
        lists.discussList.insert(lists.discussList.end(), discussions.begin(), discussions.end());
        lists.appList.insert(lists.appList.end(), apps.begin(), apps.end());
    }
    std::vector<std::string> queries;
    std::vector<std::shared_ptr<BaseNode>> organisation, friends;
    std::vector<std::shared_ptr<GroupNode>> groups;
    std::vector<std::shared_ptr<DiscussNode>> discussions;
    std::vector<std::shared_ptr<SAASAppNode>> apps;
};

// The caret is a byte offset into UTF-8 text, so a Chinese character here counts as 3. The field
// does not report its own changes: a test that alters it calls controlTextDidChange, directly or
// through the fixture's type().
class FakeField : public KXSearchFieldView {
public:
    std::optional<std::string> textBeforeCaret() const override {
        // No value means that the field is not being edited, which differs from an empty string,
        // where the caret is at the start.
        if (!editing) return std::nullopt;
        // Clamped, so a caret beyond the end yields the whole text.
        return text.substr(0, std::min(caret, text.size()));
    }
    // This is the controller's way in and is counted. type() below is the user's and is not, so
    // setTextCalls shows whether the controller touched the field.
    void setText(const std::string& value) override {
        text = value;
        caret = value.size();
        ++setTextCalls;
    }
    void type(const std::string& value) {
        text = value;
        caret = value.size();
    }
    std::string text;
    std::size_t caret = 0;
    bool editing = true;
    int setTextCalls = 0;
};

// shown counts how often the popup was opened, while visible is its present state. A refresh of an
// open popup must therefore leave shown unchanged. scrolls keeps each requested position in order.
class FakePopupWindow : public KXUserSearchResultWindow {
public:
    bool isVisible() const override { return visible; }
    void orderFront(KXSearchFieldView*) override {
        visible = true;
        ++shown;
    }
    void orderOut() override { visible = false; }
    void setWindowHeight(int value) override { height = value; }
    void scrollToY(int y) override { scrolls.push_back(y); }
    bool visible = false;
    int shown = 0;
    int height = 0;
    std::vector<int> scrolls;
};

// Joins a real controller and its popup controller to the fake core, field and window. The fakes
// are declared before the controller and so outlive it, since it is handed plain pointers to the
// field and the window. The model testers come last and are destroyed first.
class SearchControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Positions in organisation matter to later tests: 0 to 19 are "Person 0" to "Person 19",
        // 20 is 张三, 21 is 赵四 and 22 is 李张.
        for (int i = 0; i < 20; ++i)
            core->organisation.push_back(makePerson("p" + std::to_string(i) + "@corp", "Person " + std::to_string(i)));
        core->organisation.push_back(makePerson("zhang@corp", "张三"));
        core->organisation.push_back(makePerson("zhao@corp", "赵四"));
        core->organisation.push_back(makePerson("li@corp", "李张"));
        Controller::Services services;
        services.core = core;
        // Each lookup is recorded and answered with a null image, so tests can tell a cached
        // answer from a new request by the length of headLookups.
        services.popup.headImage = [this](const std::string& jid) {
            headLookups.push_back(jid);
            return QImage();
        };
        controller = std::make_unique<Controller>(services);
        controller->searchResultWindowCtrl().setWindow(&window);
        controller->setSearchField(&field);
        // Two models are under test, the popup's rows and the in-window table, which is the
        // controller itself, so each gets its own checker.
        popupTester =
            std::make_unique<QAbstractItemModelTester>(&popup(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        tableTester = std::make_unique<QAbstractItemModelTester>(controller.get(),
                                                                 QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    Popup& popup() { return controller->searchResultWindowCtrl(); }
    // Imitates a keystroke: the text changes with the caret at its end, then the controller is
    // told.
    void type(const std::string& text) {
        field.type(text);
        controller->controlTextDidChange();
    }
    std::vector<std::string> shownNames() {
        std::vector<std::string> names;
        for (int row = 0; row < popup().rowCount(); ++row)
            names.push_back(popup().index(row).data().toString().toStdString());
        return names;
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    // The fixture keeps its share of the core, so a test can alter the directory after the
    // controller has been built, and the next search sees it.
    std::shared_ptr<FakeSearchCore> core = std::make_shared<FakeSearchCore>();
    FakeField field;
    FakePopupWindow window;
    std::vector<std::string> headLookups;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<QAbstractItemModelTester> popupTester;
    std::unique_ptr<QAbstractItemModelTester> tableTester;
};

// The query is the text up to the caret. When there is none, because the field is empty, the caret
// is at the start or nothing is being edited, the core is not asked and the popup closes.
TEST_F(SearchControllerTest, SearchesTheTextBeforeTheCaretAndClosesThePopupWhenThereIsNone) {
    struct Case {
        const char* text;
        std::size_t caret;
        bool editing;
        std::optional<std::string> query;  // none: no search, popup closed
    };
    // Carets are in bytes: 张三 is 6 long and 3 cuts it after the first character. Two blanks, 张 and
    // one more blank are 2 + 3 + 1 = 6.
    const Case cases[] = {
        {"张三", 6, true, "张三"},
        // The caret after the first character: the rest is not searched.
        {"张三", 3, true, "张"},
        {"Person 1", 2, true, "Pe"},
        // Blanks go to the core as typed; the core trims them.
        {"  张 ", 6, true, "  张 "},
        {"Person", 0, true, std::nullopt},
        {"", 0, true, std::nullopt},
        {"张三", 6, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " caret " + std::to_string(c.caret));
        // Each case starts with an open popup, otherwise the cases that must close it would pass
        // without anything having happened.
        window.visible = true;
        core->queries.clear();
        field.text = c.text;
        field.caret = c.caret;
        field.editing = c.editing;
        controller->controlTextDidChange();
        if (c.query) {
            EXPECT_EQ(core->queries, std::vector<std::string>{*c.query});
            EXPECT_TRUE(window.visible);
        } else {
            EXPECT_TRUE(core->queries.empty());
            EXPECT_FALSE(window.visible);
        }
    }
}

// Follows one popup through two searches. The first opens it, the second replaces its rows and
// height in place and moves the highlight back to the first row.
TEST_F(SearchControllerTest, TheFirstSearchOpensThePopupAndLaterOnesRelayItOutHighlightingTheFirstContact) {
    type("张");
    EXPECT_EQ(window.shown, 1);
    // The query may stand anywhere in the name, so 李张 matches as well as 张三, while 赵四 does not.
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"张三", "李张"}));
    EXPECT_EQ(popup().selectedView(), 0);
    EXPECT_EQ(window.height, 2 * 41);

    controller->doCommandBySelector(Command::MoveDown);
    // The highlight is moved off the first row here so that the 0 after the next search shows a
    // real reset.
    EXPECT_EQ(popup().selectedView(), 1);
    type("Person 1");
    EXPECT_EQ(window.shown, 1) << "a shown popup is refreshed, not opened again";
    // Person 1 and Person 10 to 19.
    EXPECT_EQ(popup().rowCount(), 11);
    EXPECT_EQ(popup().selectedView(), 0);
    EXPECT_EQ(window.height, 11 * 41);
}

// A caller that keeps the result of one search sees it change with the next, because both calls
// hand out the same object. Whoever needs the earlier rows has to copy them.
TEST_F(SearchControllerTest, TheSixListsAreOneSetRefilledByEverySearch) {
    core->groups = {GroupNode::init()};
    const auto first = controller->executeSearchForQurey("张三", false);
    ASSERT_EQ(first->organzationList.size(), 1u);
    EXPECT_EQ(first->groupList.size(), 1u);
    const auto second = controller->executeSearchForQurey("Person", false);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->organzationList.size(), 20u) << "the earlier result shows the later search";
    // The fake core adds the one group on every search, so without clearing there would be two
    // here.
    EXPECT_EQ(first->groupList.size(), 1u) << "emptied before the refill";
}

// The window's height stops at 600 while the content's height goes on growing, and the difference
// is what can be scrolled.
TEST_F(SearchControllerTest, PopupHeightGrowsBy41PerRowUpTo600) {
    struct Case {
        const char* query;
        int rows;
        int window;
        int content;
    };
    // 11 × 41 = 451 fits, 20 × 41 = 820 is cut to 600, 2 × 41 = 82. "nobody" matches no one, but
    // the row saying so still takes 41.
    const Case cases[] = {
        {"Person 1", 11, 451, 451}, {"Person", 20, 600, 820}, {"张", 2, 82, 82}, {"nobody", 1, 41, 41}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        type(c.query);
        EXPECT_EQ(popup().rowCount(), c.rows);
        EXPECT_EQ(window.height, c.window);
        EXPECT_EQ(popup().contentHeight(), c.content);
    }
}

// Without a match the popup shows one row with a message. It counts as a row for the height but
// has no node, is not a contact and never gets the highlight, so Return finds nothing to open.
TEST_F(SearchControllerTest, NoMatchShowsOneRowThatOpensNothing) {
    PostedNotes notes({"openChat"});
    type("nobody");
    ASSERT_EQ(popup().rowCount(), 1);
    const QModelIndex row = popup().index(0);
    EXPECT_EQ(row.data().toString(), QStringLiteral("无法找到您要找的数据..."));
    EXPECT_FALSE(row.data(Popup::ContactRole).toBool());
    EXPECT_FALSE(row.data(Popup::HighlightedRole).toBool());
    EXPECT_EQ(popup().selectedView(), -1);
    EXPECT_EQ(popup().nodeItem(0), nullptr);
    // Return with nothing highlighted: nothing happens, the field stays.
    controller->doCommandBySelector(Command::InsertNewline);
    loop.runPending();
    EXPECT_TRUE(notes.notes.empty());
    // Choosing a contact clears the field, so a call to setText here would mean that Return had
    // been taken as a choice.
    EXPECT_EQ(field.setTextCalls, 0);
}

// Up and Down stop at the ends and do not wrap around. Starting with nothing highlighted, Down
// enters at the first row and Up at the last.
TEST_F(SearchControllerTest, ArrowsMoveTheHighlightWithinTheRowsAndScrollByARow) {
    type("Person 1");  // 11 rows, the first highlighted
    struct Step {
        Command command;
        int highlighted;
        int scrolledTo;
    };
    // The scroll position is the row aimed at times 41, taken before the highlight is held within
    // the rows. Up on row 0 therefore scrolls to (0 - 1) × 41 = -41 while the highlight stays at
    // 0, and Down from 1 scrolls to 2 × 41 = 82.
    const Step steps[] = {
        {Command::MoveUp, 0, -41},  // Up on the first row keeps it
        {Command::MoveDown, 1, 41},
        {Command::MoveDown, 2, 82},
        {Command::MoveUp, 1, 41},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.highlighted);
        // Emptied for each step, so the comparison also proves that one command scrolls exactly
        // once.
        window.scrolls.clear();
        EXPECT_TRUE(controller->doCommandBySelector(s.command));
        EXPECT_EQ(popup().selectedView(), s.highlighted);
        EXPECT_EQ(window.scrolls, std::vector<int>{s.scrolledTo});
    }
    // Twenty steps from row 1 go far beyond the 11 rows, so the highlight has to stop at 10.
    for (int i = 0; i < 20; ++i) controller->doCommandBySelector(Command::MoveDown);
    EXPECT_EQ(popup().selectedView(), 10) << "Down on the last row keeps it";
    // Nothing highlighted (hovering the no-result row is the only way there
    // in use; set it directly here): Down takes the first, Up the last.
    popup().setSelectedView(-1);
    controller->doCommandBySelector(Command::MoveDown);
    EXPECT_EQ(popup().selectedView(), 0);
    popup().setSelectedView(-1);
    controller->doCommandBySelector(Command::MoveUp);
    EXPECT_EQ(popup().selectedView(), 10);
}

// The popup has no rows yet, so there is nothing to move to, choose or close. The commands still
// return true, which keeps the field from acting on them itself.
TEST_F(SearchControllerTest, CommandsBeforeAnySearchChangeNothing) {
    PostedNotes notes({"openChat"});
    for (Command c : {Command::MoveUp, Command::MoveDown, Command::InsertNewline, Command::Complete}) {
        EXPECT_TRUE(controller->doCommandBySelector(c));
    }
    loop.runPending();
    EXPECT_EQ(popup().rowCount(), 0);
    EXPECT_EQ(popup().selectedView(), -1);
    EXPECT_TRUE(notes.notes.empty());
    EXPECT_EQ(window.shown, 0);
    // Without a window either.
    popup().setWindow(nullptr);
    EXPECT_TRUE(controller->doCommandBySelector(Command::MoveDown));
    EXPECT_TRUE(controller->doCommandBySelector(Command::MoveUp));
}

// A false result hands the key back to the field, which does the deleting. The popup stays open
// with its highlight, as new results come with the text change that follows.
TEST_F(SearchControllerTest, DeleteAndOtherCommandsAreLeftToTheField) {
    type("张");
    for (Command c : {Command::DeleteForward, Command::DeleteBackward, Command::Other}) {
        EXPECT_FALSE(controller->doCommandBySelector(c));
        EXPECT_TRUE(window.visible);
        EXPECT_EQ(popup().selectedView(), 0);
    }
    EXPECT_TRUE(controller->doCommandBySelector(Command::Complete));
    EXPECT_FALSE(window.visible);
    EXPECT_TRUE(controller->doCommandBySelector(Command::Complete)) << "Escape with the popup closed is consumed";
    EXPECT_FALSE(window.visible);
}

// The popup closes during the key press, but the chat notice waits for the loop. The choice
// outlives both the popup and the text, so a second Return opens the same contact again.
TEST_F(SearchControllerTest, ReturnOpensTheHighlightedContactOnALaterTurnAndClearsTheField) {
    PostedNotes notes({"openChat"});
    type("张");
    controller->doCommandBySelector(Command::MoveDown);  // 李张
    controller->doCommandBySelector(Command::InsertNewline);
    EXPECT_FALSE(window.visible) << "closed at once";
    EXPECT_TRUE(notes.notes.empty()) << "the chat opens after the key's turn";
    loop.runPending();
    ASSERT_EQ(notes.notes.size(), 1u);
    // Down went from 张三 to 李张, which is entry 22 of the directory.
    EXPECT_EQ(kxsessiontest::openedNode(notes.notes[0]), core->organisation[22]);
    EXPECT_EQ(field.text, "");
    // The one query is that of type("张") above.
    EXPECT_TRUE(core->queries.size() == 1) << "clearing the field searches nothing";

    // Return again with the popup closed: the contact chosen last.
    controller->doCommandBySelector(Command::InsertNewline);
    loop.runPending();
    ASSERT_EQ(notes.notes.size(), 2u);
    EXPECT_EQ(kxsessiontest::openedNode(notes.notes[1]), core->organisation[22]);
}

// Hovering moves the same highlight that the arrow keys use, and releasing the mouse chooses
// whatever row has it.
TEST_F(SearchControllerTest, HoverHighlightsARowThatReturnThenOpens) {
    PostedNotes notes({"openChat"});
    type("Person 1");
    popup().mouseEntered(4);
    EXPECT_EQ(popup().selectedView(), 4);
    EXPECT_TRUE(popup().index(4).data(Popup::HighlightedRole).toBool());
    EXPECT_FALSE(popup().index(0).data(Popup::HighlightedRole).toBool());
    // The popup has 11 rows, so 99 is ignored and does not clear the highlight.
    popup().mouseEntered(99);  // outside the rows
    EXPECT_EQ(popup().selectedView(), 4);
    popup().mouseUp();
    loop.runPending();
    ASSERT_EQ(notes.notes.size(), 1u);
    // The popup still answers for its rows after the choice, so the node can be compared with row
    // 4.
    EXPECT_EQ(kxsessiontest::openedNode(notes.notes[0]), popup().nodeItem(4));
    // The matches are Person 1, 10, 11, 12 and 13 in directory order, which puts Person 13 on row
    // 4.
    EXPECT_EQ(std::dynamic_pointer_cast<BaseNode>(kxsessiontest::openedNode(notes.notes[0]))->showname().value_or(""),
              "Person 13");
}

// The result of mouseDown says whether the click is swallowed, which is separate from whether the
// popup closes.
TEST_F(SearchControllerTest, MousePressesElsewhereCloseThePopup) {
    using Target = Popup::ClickTarget;
    struct Case {
        Target target;
        bool editing;
        bool swallowed;
        bool staysOpen;
    };
    // Clicks on the popup or the field leave it open. One elsewhere in the field's window closes
    // it and is swallowed while the field is being edited. One in another window closes it and
    // goes on, edited or not.
    const Case cases[] = {
        {Target::Popup, true, false, true},
        {Target::Field, true, false, true},
        {Target::FieldWindow, true, true, false},
        // The field not being edited: the click goes on and the popup stays.
        {Target::FieldWindow, false, false, true},
        {Target::OtherWindow, true, false, false},
        {Target::OtherWindow, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.target) * 10 + c.editing);
        // Searching again reopens a popup that the previous case has closed, so each case starts
        // from an open one.
        type("张");
        EXPECT_EQ(popup().mouseDown(c.target, c.editing), c.swallowed);
        EXPECT_EQ(window.visible, c.staysOpen);
    }
    type("张");
    popup().parentWindowDidResignKey();
    EXPECT_FALSE(window.visible);
}

// Pictures are looked up when a row is painted and then kept, even when the answer is a null
// image. A download notice drops the kept picture and repaints the row, but just for a row whose
// picture had been asked for.
TEST_F(SearchControllerTest, ADownloadedHeadPictureRepaintsOnlyAShownRow) {
    type("张");
    // Created after the search, so changes made while the rows were laid out are not counted.
    QSignalSpy changes(&popup(), &QAbstractItemModel::dataChanged);
    // Row 0's picture was shown; row 1's never was.
    popup().index(0).data(Qt::DecorationRole);
    EXPECT_EQ(headLookups, std::vector<std::string>{"zhang@corp"});
    popup().index(0).data(Qt::DecorationRole);
    EXPECT_EQ(headLookups.size(), 1u) << "cached";
    // li@corp is on row 1, but its picture was never requested, so there is nothing outdated to
    // repaint.
    platform::post(platform::NotificationCenter::defaultCenter(), KXHeadPicDidDownload{"li@corp"});
    EXPECT_EQ(changes.count(), 0);
    platform::post(platform::NotificationCenter::defaultCenter(), KXHeadPicDidDownload{"zhang@corp"});
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].toModelIndex().row(), 0);
    popup().index(0).data(Qt::DecorationRole);
    EXPECT_EQ(headLookups.size(), 2u) << "read again after the download";
}

// Markup, direction marks and very long names must arrive unchanged, without being interpreted or
// cut. Each name contains an x so that the one query finds all five, in directory order.
TEST_F(SearchControllerTest, NamesReachTheViewAsTheyStand) {
    const std::string markup = "<b>Bold</b> &amp; <img src=x>";
    const std::string rtl = "\u202Eevil\u202C x";
    const std::string longName(10000, 'x');
    core->organisation = {makePerson("a@corp", markup), makePerson("b@corp", rtl), makePerson("c@corp", longName),
                          makePerson("", "x"), BaseNode::init()};
    // This last node has no JID at all, whereas the one before it has an empty one. Both have to
    // give a null picture instead of failing.
    core->organisation.back()->setShowname(std::string("x"));
    type("x");
    ASSERT_EQ(popup().rowCount(), 5);
    EXPECT_EQ(popup().index(0).data().toString().toStdString(), markup);
    EXPECT_EQ(popup().index(1).data().toString().toStdString(), rtl);
    EXPECT_EQ(popup().index(2).data().toString().size(), 10000);
    EXPECT_TRUE(popup().index(3).data(Qt::DecorationRole).value<QImage>().isNull());
    EXPECT_TRUE(popup().index(4).data(Qt::DecorationRole).value<QImage>().isNull());
}

// ---- the in-window table ----

class SearchTableTest : public SearchControllerTest {
protected:
    // onSelectItem carries no row, so the delegate asks the controller for the selected one. This
    // works only if the controller sets its selection before it calls. The row's text is stored at
    // once, as the selection may move later.
    class Delegate : public KXSearchControllerDelegate {
    public:
        explicit Delegate(Controller& c) : controller(c) {}
        void onSelectItem() override { chosen.push_back(controller.textOfRow(controller.selectedRow())); }
        Controller& controller;
        std::vector<std::string> chosen;
    };
    std::shared_ptr<GroupNode> group(const std::string& name) {
        auto g = GroupNode::init();
        g->setGroupname(name);
        return g;
    }
};

// Compares the table's sections, titles and size with the lists after each reload. The contacts
// come first without a title. Each later section that has entries begins with a title row, and an
// empty one adds no row at all.
TEST_F(SearchTableTest, RowsTitlesAndHeightFollowTheLists) {
    controller->setParentContentHeight(700);
    controller->setPosition(0, 40);
    controller->setWidth(250);
    core->groups = {group("G1"), group("G2")};
    controller->executeSearchForQurey("张", false);
    // Added between two identical searches: three contacts and not five in the end show that the
    // lists were refilled, not extended.
    core->organisation.push_back(makePerson("x@corp", "张X"));
    controller->executeSearchForQurey("张", false);
    // A search fills the lists but leaves the table as it was. The rows are laid out here.
    controller->reloadData();
    EXPECT_EQ(controller->rowCount(), 6);
    EXPECT_EQ(controller->organzationRange(), (Controller::Range{0, 3}));
    // A range is the first row and the length, and the length includes the title: row 3 is the
    // title, rows 4 and 5 are the groups.
    EXPECT_EQ(controller->groupListRange(), (Controller::Range{3, 3}));
    EXPECT_EQ(controller->friendListRange().length, 0u);
    EXPECT_EQ(controller->appListRange().length, 0u);
    const std::vector<std::string> texts = {"张三", "李张", "张X", kxText("group"), "G1", "G2"};
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(controller->textOfRow(row), texts[row]);
        EXPECT_EQ(controller->index(row).data(Controller::TitleRole).toBool(), row == 3);
        EXPECT_EQ(Controller::heightOfRow(row), 44);
    }
    // A title can be shown but not selected, in line with the arrow keys passing over it.
    EXPECT_FALSE(controller->flags(controller->index(3)) & Qt::ItemIsSelectable);
    // Row 6 is one past the end and gives an empty answer, neither a node nor a title.
    EXPECT_EQ(controller->objectValueWithRow(6).node, nullptr);
    EXPECT_FALSE(controller->objectValueWithRow(6).title);
    // Six rows of 44 and 20 more make 264 + 20 = 284.
    EXPECT_EQ(controller->resultViewHeight(), 284);
    // The position plus the height is the parent's 700, so y falls as the table grows.
    EXPECT_EQ(controller->resultViewY(), 700 - 284);
    EXPECT_EQ(controller->resultViewWidth(), 250);

    // Every section in its order, with ten rows or more: 400 high.
    core->friends = {makePerson("f@corp", "F")};
    core->discussions = {DiscussNode::init()};
    core->discussions[0]->setDiscusstopic(std::string("Topic"));
    core->apps = {SAASAppNode::init()};
    core->apps[0]->setName(std::string("App"));
    controller->executeSearchForQurey("张", false);
    controller->reloadData();
    const std::vector<std::string> all = {"张三",
                                          "李张",
                                          "张X",
                                          kxText("friend"),
                                          "F",
                                          kxText("group"),
                                          "G1",
                                          "G2",
                                          kxText("discuss"),
                                          "Topic",
                                          kxText("application"),
                                          "App"};
    ASSERT_EQ(controller->rowCount(), static_cast<int>(all.size()));
    for (int row = 0; row < controller->rowCount(); ++row) EXPECT_EQ(controller->textOfRow(row), all[row]) << row;
    EXPECT_EQ(controller->resultViewHeight(), 400);
    // The rows before it are 3 contacts, 2 for the friend, 3 for the groups and 2 for the
    // discussion, 10 in all. An empty section still reports where it would begin, here just ahead
    // of the applications.
    EXPECT_EQ(controller->departmentListRange(), (Controller::Range{10, 0}));

    controller->clearResults();
    controller->reloadData();
    EXPECT_EQ(controller->rowCount(), 0);
    // With no rows, the fixed 20 is all that remains of the height.
    EXPECT_EQ(controller->resultViewHeight(), 20);
}

// The rows are 0 张三, 1 李张, 2 the title, 3 G1 and 4 G2. Moves go from 1 to 3 and back without
// stopping at 2, and they stay put at both ends.
TEST_F(SearchTableTest, NavigationSkipsTitlesAndChoosingGoesToTheDelegate) {
    Delegate delegate(*controller);
    controller->setDelegate(&delegate);
    core->groups = {group("G1"), group("G2")};
    controller->executeSearchForQurey("张", false);  // 2 contacts, title, 2 groups
    controller->reloadData();
    struct Step {
        bool down;
        std::int64_t selected;
    };
    const Step steps[] = {
        {false, 0},                         // Up with no selection: row 0
        {true, 1},  {true, 3},  {true, 4},  // over the title onto G1, then G2
        {true, 4},                          // the last row stays
        {false, 3}, {false, 1},             // back over the title
        {false, 0}, {false, 0},
    };
    for (const Step& s : steps) {
        s.down ? controller->moveDown() : controller->moveUp();
        EXPECT_EQ(controller->selectedRow(), s.selected);
    }
    // From row 0 these two moves lead to 1 and then over the title to 3, which is G1.
    controller->moveDown();
    controller->moveDown();
    controller->onOpenChat();
    controller->onEnterpressed();
    // Opening the chat and pressing Enter each reach the delegate once, with the same selected
    // row.
    EXPECT_EQ(delegate.chosen, (std::vector<std::string>{"G1", "G1"}));
    controller->onDoubleClick();
    // A double-click does not go through the delegate, so the list stays at two.
    EXPECT_EQ(delegate.chosen.size(), 2u);
    // Searches do not reload the table: its rows stay as laid out.
    type("Person");
    // The search finds 20 people, yet the table keeps its five rows, since nothing has called
    // reloadData.
    EXPECT_EQ(controller->rowCount(), 5);
}

}  // namespace kxsearchtest
