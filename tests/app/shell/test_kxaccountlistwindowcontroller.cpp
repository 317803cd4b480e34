// The drop-down account list without a display: its height for a number of
// records, the highlight moved by mouse and arrow keys (bounded at both
// ends), which clicks close it, and the record left selected after it closes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/shell/kxaccountlistwindow.h"
#include "app/shell/kxaccountlistwindowcontroller.h"

namespace {

using Account = KXAccountListWindowController::Account;
using Place = KXAccountListWindowController::ClickPlace;

// Only the account name is filled in, since these tests tell the records apart by it alone.
std::vector<Account> kxDropDownRecords(int count) {
    std::vector<Account> records;
    for (int i = 0; i < count; ++i) {
        Account record;
        record.account = "user" + std::to_string(i);
        records.push_back(record);
    }
    return records;
}

// Stands in for the window on screen: it keeps the last geometry and counts the calls, so a test
// can see what the controller asked for and how often.
class KXDropDownFakeWindow : public KXAccountListWindow {
public:
    void openWindow(int x, int y, int width, int height) override {
        open = true;
        opened = {x, y, width, height};
    }
    void closeWindow() override {
        open = false;
        ++closes;
    }
    void setWindowHeight(int h) override { height = h; }
    void rowsChanged() override { ++rowChanges; }
    void highlightChanged() override { ++highlightChanges; }
    void scrollContentTo(int y) override { scrolls.push_back(y); }

    bool open = false;
    std::vector<int> opened;
    int closes = 0;
    int height = -1;
    int rowChanges = 0;
    int highlightChanges = 0;
    std::vector<int> scrolls;
};

class KXAccountListWindowControllerTest : public ::testing::Test {
protected:
    KXAccountListWindowController list;
    KXDropDownFakeWindow window;

    void SetUp() override { list.setWindow(&window); }
    // The records go in before the list is shown, and the field's position is fixed at 100, 300,
    // from which the expected window position is worked out.
    void openWith(int count) {
        list.setResults(kxDropDownRecords(count));
        list.showAccountList(100, 300);
    }
};

}  // namespace

TEST_F(KXAccountListWindowControllerTest, OpensBelowTheFieldAtTheHeightOfItsRowsUpTo200) {
    struct Case {
        int records;
        int height;
    };
    // A row is 41 high, so four rows need 164 and fit. Five would need 205 and are held at 200.
    // With no records the window still opens, with a height of 0.
    for (const Case c : {Case{0, 0}, Case{1, 41}, Case{4, 164}, Case{5, 200}, Case{6, 200}}) {
        SCOPED_TRACE(c.records);
        openWith(c.records);
        ASSERT_TRUE(window.open);
        // The window starts 18 to the left of the given point and 10 further along y, so at 82,
        // 310, and its width of 255 does not depend on the rows.
        EXPECT_EQ(window.opened, (std::vector<int>{100 - 18, 300 + 10, 255, c.height}));
        EXPECT_EQ(list.windowHeight(), c.height);
        EXPECT_EQ(list.contentHeight(), 41 * c.records);  // more than the window: it scrolls
        ASSERT_EQ(list.visibleViews().size(), std::size_t(c.records));
        for (int i = 0; i < c.records; ++i) {
            EXPECT_EQ(list.visibleViews()[std::size_t(i)].y, 41 * i);
            EXPECT_EQ(list.visibleViews()[std::size_t(i)].width, 255);
            EXPECT_EQ(list.visibleViews()[std::size_t(i)].record.account, "user" + std::to_string(i));
        }
        // The first row starts highlighted.
        EXPECT_EQ(list.selectedView(), c.records ? std::optional<std::size_t>(0) : std::nullopt);
        // The next count must go through a full opening again and not be laid out in a list that
        // is already open.
        list.closeAccountListWindow();
    }
}

TEST_F(KXAccountListWindowControllerTest, ArrowKeysMoveTheHighlightAndStopAtTheEnds) {
    openWith(3);
    // Each key also scrolls, worked out from the row highlighted before it: up from row r goes to
    // 41 * (r - 1), down to 41 * (r + 1). This holds even where the highlight cannot move, so up
    // from row 0 asks for -41 and down from row 2 for 123.
    list.moveUp();  // first row: stays
    EXPECT_EQ(list.selectedView(), 0u);
    list.moveDown();
    list.moveDown();
    EXPECT_EQ(list.selectedView(), 2u);
    list.moveDown();  // last row: stays
    EXPECT_EQ(list.selectedView(), 2u);
    list.moveUp();
    EXPECT_EQ(list.selectedView(), 1u);
    // The scroll follows the previously highlighted row, one row up or down.
    EXPECT_EQ(window.scrolls, (std::vector<int>{-41, 41, 82, 123, 41}));

    // Without a highlight, up takes the last row and down the first.
    list.setSelectedView(std::nullopt);
    // With no highlight there is no row to count from, so each key starts at its own end of the
    // list: of three rows, up takes index 2.
    list.moveUp();
    EXPECT_EQ(list.selectedView(), 2u);
    list.setSelectedView(std::nullopt);
    list.moveDown();
    EXPECT_EQ(list.selectedView(), 0u);
    EXPECT_EQ(window.scrolls.back(), 41);
}

TEST_F(KXAccountListWindowControllerTest, EmptyListHasNothingToMoveTo) {
    openWith(0);
    list.moveUp();
    list.moveDown();
    list.mouseEntered(0);
    // An index past the end is not kept, so the list never names a record that is not there; the
    // same goes for entering row 0 of an empty list.
    list.setSelectedView(5);
    EXPECT_FALSE(list.selectedView());
    EXPECT_FALSE(list.selectedAccount());
}

TEST_F(KXAccountListWindowControllerTest, MouseUpClosesAndTheLastHighlightedRecordStaysSelected) {
    openWith(4);
    list.mouseEntered(2);
    list.mouseEntered(3);
    // Only the two moves of the mouse count. The highlight that opening puts on row 0 is not
    // announced through highlightChanged.
    EXPECT_EQ(window.highlightChanges, 2);
    // Letting the button go closes the list but leaves the highlight where it was, as the choice
    // is read after closing.
    list.mouseUp();
    EXPECT_FALSE(list.isOpen());
    EXPECT_FALSE(window.open);
    ASSERT_TRUE(list.selectedAccount());
    EXPECT_EQ(list.selectedAccount()->account, "user3");
    // Records given while closed wait for the next opening.
    list.setResults(kxDropDownRecords(1));
    // The new list is one record long and the selection was at index 3, so the old rows must be
    // kept until the next opening.
    EXPECT_EQ(list.selectedAccount()->account, "user3");
    // Opening lays out the waiting records and moves the highlight back to the first row, which is
    // now "user0".
    list.showAccountList(0, 0);
    EXPECT_EQ(list.selectedAccount()->account, "user0");
}

TEST_F(KXAccountListWindowControllerTest, RecordsGivenWhileOpenAreLaidOutAtOnce) {
    openWith(6);
    // Opening may already have announced rows, so the check below looks at the difference and not
    // at the total.
    const int before = window.rowChanges;
    list.setResults(kxDropDownRecords(2));
    EXPECT_EQ(window.rowChanges, before + 1);
    // Two rows of 41 make 82, so a window that stood at the limit of 200 for six rows has to
    // shrink while it is open.
    EXPECT_EQ(window.height, 82);
    EXPECT_EQ(list.visibleViews().size(), 2u);
}

TEST_F(KXAccountListWindowControllerTest, ClicksOutsideCloseUnlessOnTheFieldOrWhileItIsNotEdited) {
    struct Case {
        const char* name;
        Place place;
        bool edited;
        bool onField;
        bool closes;
    };
    // Whether the field is being edited and whether the click is on it matter only inside the
    // parent window. A click in the list keeps it open even during editing, and a click in another
    // window closes it even without editing.
    const Case cases[] = {
        {"in the list", Place::List, true, false, false},
        {"parent window, field not being edited", Place::ParentWindow, false, false, false},
        {"on the field's editor", Place::ParentWindow, true, true, false},
        {"elsewhere in the parent window", Place::ParentWindow, true, false, true},
        {"another window", Place::OtherWindow, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is opened anew for each case, because the one before may have closed it.
        openWith(2);
        list.mouseDownEvent(c.place, c.edited, c.onField);
        EXPECT_EQ(list.isOpen(), !c.closes);
        EXPECT_EQ(window.open, !c.closes);
        list.closeAccountListWindow();
    }
    openWith(2);
    // The parent window losing the keyboard closes the list without any click.
    list.parentWindowDidResignKey();
    EXPECT_FALSE(list.isOpen());
    // Closing twice closes the window once.
    const int closes = window.closes;
    // The list is already closed here, so this call must not reach the window again.
    list.closeAccountListWindow();
    EXPECT_EQ(window.closes, closes);
}
