// The saved-account grid picker without a display: which record each cell
// stands for, what a click reports, the fixed grid for any number of records
// and the head-image requests made when records arrive.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/kxaccountlistview.h"
#include "app/shell/kxaccountlistviewcontroller.h"

namespace {

using Account = KXAccountListViewController::Account;

// Record i is named "user" plus i but has the id i + 1, so record 0 is "user0" with id 1 and a
// mix-up of index and id shows in a test.
std::vector<Account> kxPickerRecords(int count) {
    std::vector<Account> records;
    for (int i = 0; i < count; ++i) {
        Account record;
        record.id = i + 1;
        record.account = "user" + std::to_string(i);
        record.password = "cipher" + std::to_string(i);
        // Even records log in automatically and odd ones do not, so neighbouring records differ in
        // this flag too.
        record.autologin = i % 2 == 0;
        record.lastLoginDate.secondsSinceReference = 1000.0 - i;  // most recent first
        records.push_back(record);
    }
    return records;
}

// Keeps a copy of each report, the empty ones included, so a click on an empty cell can be told
// from a click that reported nothing at all.
class KXPickerFakeDelegate : public KXAccountListViewControllerDelegate {
public:
    void selectedAccount(const std::optional<Account>& account) override {
        // The copy is stored before the hook runs, so the hook can still read this report after it
        // has replaced the picker's records.
        reports.push_back(account);
        if (onReport) onReport();
    }
    std::vector<std::optional<Account>> reports;
    std::function<void()> onReport;
};

// Counts the reloads the picker asks for; the cells themselves are read from the picker, so no
// drawing is needed.
class KXPickerFakeView : public KXAccountListView {
public:
    void reloadItems() override { ++reloads; }
    int reloads = 0;
};

class KXAccountListViewControllerTest : public ::testing::Test {
protected:
    KXAccountListViewController picker;
    KXPickerFakeDelegate delegate;
    KXPickerFakeView view;

    // The picker gets plain pointers to two members of the fixture, which stay valid for the whole
    // test body. A test that wants no delegate sets it to null itself.
    void SetUp() override {
        picker.setDelegate(&delegate);
        picker.setView(&view);
    }
};

}  // namespace

TEST_F(KXAccountListViewControllerTest, GridIsTwoRowsOfFourForAnyNumberOfRecords) {
    struct Case {
        int records;
        int shown;
    };
    // The counts are none, a part of one row, exactly full and one too many. With 9 records the
    // shown count stops at 8 while every other measure stays the same.
    for (const Case c : {Case{0, 0}, Case{3, 3}, Case{8, 8}, Case{9, 8}}) {
        SCOPED_TRACE(c.records);
        const auto layout = KXAccountListViewController::layoutFor(std::size_t(c.records));
        EXPECT_EQ(layout.columns, 4);
        EXPECT_EQ(layout.rows, 2);
        EXPECT_EQ(layout.cellCount, 8);
        EXPECT_EQ(layout.shownCount, c.shown);
        EXPECT_EQ(layout.cellSize, 48);
        // The size does not depend on the records: 271 is four column steps of 68 less one, and
        // 175 is two row steps of 88 less one.
        EXPECT_EQ(layout.gridWidth, 271);
        EXPECT_EQ(layout.gridHeight, 175);
        // The whole grid, names under the last row included, fits the view.
        EXPECT_GE(layout.viewWidth, layout.gridX + layout.gridWidth);
        EXPECT_GE(layout.viewHeight, layout.gridY + layout.gridHeight);
    }
}

TEST_F(KXAccountListViewControllerTest, CellsAreRowMajorFromTheTopLeftWithSpacing) {
    using Rect = KXAccountListViewController::Rect;
    // A column step is the 48 of the cell plus 20 of spacing, and a row step is 48 plus 40. Tag 7
    // is the fourth cell of the second row, so it starts at x = 20 + 204 = 224 and y = 108.
    EXPECT_EQ(KXAccountListViewController::cellRect(0), (Rect{20, 20, 48, 48}));
    EXPECT_EQ(KXAccountListViewController::cellRect(3), (Rect{20 + 3 * 68, 20, 48, 48}));
    EXPECT_EQ(KXAccountListViewController::cellRect(4), (Rect{20, 20 + 88, 48, 48}));
    EXPECT_EQ(KXAccountListViewController::cellRect(7), (Rect{20 + 3 * 68, 20 + 88, 48, 48}));
    // A tag outside 0 to 7 gives the default rectangle; it is not moved to the nearest cell.
    EXPECT_EQ(KXAccountListViewController::cellRect(8), Rect{});
    EXPECT_EQ(KXAccountListViewController::cellRect(-1), Rect{});
    for (int tag = 0; tag < 8; ++tag) {
        const auto r = KXAccountListViewController::cellRect(tag);
        // cellAt must undo cellRect: the first point of a cell and the last one, 47 further on,
        // both give its tag back. Cell 0 covers 20 to 67 in each direction, so 68 is already
        // outside.
        EXPECT_EQ(KXAccountListViewController::cellAt(r.x, r.y), tag);
        EXPECT_EQ(KXAccountListViewController::cellAt(r.x + 47, r.y + 47), tag);
    }
    // The spacing and the margins belong to no cell.
    EXPECT_EQ(KXAccountListViewController::cellAt(20 + 48, 30), -1);
    // This point is straight under cell 0, in the strip of 40 between the rows, so a click there
    // picks no record.
    EXPECT_EQ(KXAccountListViewController::cellAt(30, 20 + 48), -1);
    EXPECT_EQ(KXAccountListViewController::cellAt(0, 0), -1);
}

TEST_F(KXAccountListViewControllerTest, ThreeRecordsFillTheTopRowInOrderAndTheOtherCellsReportNothing) {
    picker.setResults(kxPickerRecords(3));
    const auto cells = picker.cells();
    ASSERT_EQ(cells.size(), 8u);
    // A cell's tag is its place in the list and also the index of its record, so cells 3 to 7 have
    // no account here.
    for (int tag = 0; tag < 8; ++tag) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(cells[std::size_t(tag)].tag, tag);
        if (tag < 3)
            EXPECT_EQ(cells[std::size_t(tag)].account, "user" + std::to_string(tag));
        else
            EXPECT_FALSE(cells[std::size_t(tag)].account);
    }
    picker.itemClicked(0);
    picker.itemClicked(2);
    // Cell 3 is empty, but the click still reaches the delegate, with no account in it. That is
    // why three clicks make three reports.
    picker.itemClicked(3);
    ASSERT_EQ(delegate.reports.size(), 3u);
    // The record comes back whole and unchanged.
    ASSERT_TRUE(delegate.reports[0]);
    EXPECT_EQ(delegate.reports[0]->account, "user0");
    EXPECT_EQ(delegate.reports[0]->id, 1);
    // The password comes back exactly as it was stored; the picker does nothing to it on the way.
    EXPECT_EQ(delegate.reports[0]->password, "cipher0");
    EXPECT_TRUE(delegate.reports[0]->autologin);
    EXPECT_EQ(delegate.reports[0]->lastLoginDate.secondsSinceReference, 1000.0);
    ASSERT_TRUE(delegate.reports[1]);
    EXPECT_EQ(delegate.reports[1]->account, "user2");
    EXPECT_FALSE(delegate.reports[2]);
}

TEST_F(KXAccountListViewControllerTest, EightRecordsFillTheGridAndANinthIsNeverReported) {
    for (const int count : {8, 9}) {
        SCOPED_TRACE(count);
        // The delegate lives through both rounds, so the reports of the first must go or the
        // indexes below would be off.
        delegate.reports.clear();
        picker.setResults(kxPickerRecords(count));
        EXPECT_EQ(picker.results().size(), std::size_t(count));  // kept whole
        const auto cells = picker.cells();
        ASSERT_EQ(cells.size(), 8u);
        EXPECT_EQ(cells[7].account, "user7");
        // The clicks run from one tag before the grid to two past its last cell. Each of the 11
        // clicks gives one report, even where no cell exists, so the report for a tag is at tag +
        // 1.
        for (int tag = -1; tag <= 9; ++tag) picker.itemClicked(tag);
        ASSERT_EQ(delegate.reports.size(), 11u);
        for (int tag = -1; tag <= 9; ++tag) {
            SCOPED_TRACE(tag);
            const auto& report = delegate.reports[std::size_t(tag + 1)];
            if (tag >= 0 && tag < 8) {
                ASSERT_TRUE(report);
                EXPECT_EQ(report->account, "user" + std::to_string(tag));
            } else {
                // With 9 records, tag 8 does have a record at that index, but no cell shows it, so
                // it must be reported as empty just as with 8.
                EXPECT_FALSE(report);
            }
        }
    }
}

TEST_F(KXAccountListViewControllerTest, NoRecordsShowEightEmptyCellsThatReportNothing) {
    picker.setResults({});
    // An empty list reloads the view as well, otherwise cells from an earlier list could stay on
    // show.
    EXPECT_EQ(view.reloads, 1);
    for (const auto& cell : picker.cells()) EXPECT_FALSE(cell.account);
    picker.itemClicked(0);
    ASSERT_EQ(delegate.reports.size(), 1u);
    EXPECT_FALSE(delegate.reports[0]);
}

TEST_F(KXAccountListViewControllerTest, NewRecordsReplaceTheCellsInPlace) {
    picker.setResults(kxPickerRecords(9));
    // Going from 9 records to 2 must empty cells 2 to 7, both in what is shown and in what a click
    // on them reports.
    picker.setResults(kxPickerRecords(2));
    EXPECT_EQ(view.reloads, 2);
    const auto cells = picker.cells();
    ASSERT_EQ(cells.size(), 8u);
    EXPECT_EQ(cells[1].account, "user1");
    EXPECT_FALSE(cells[2].account);  // nothing left from the longer list
    picker.itemClicked(5);
    ASSERT_EQ(delegate.reports.size(), 1u);
    EXPECT_FALSE(delegate.reports[0]);
}

TEST_F(KXAccountListViewControllerTest, EveryRecordIsAskedForItsHeadImageShownOrNot) {
    std::vector<std::string> asked;
    // The request is set before the records, because the asking happens while they are taken in.
    picker.setHeadImageRequest([&](const std::string& account) { asked.push_back(account); });
    picker.setResults(kxPickerRecords(9));
    // The ninth record has no cell, yet its image is asked for too, and the requests follow the
    // order of the list.
    ASSERT_EQ(asked.size(), 9u);
    EXPECT_EQ(asked.front(), "user0");
    EXPECT_EQ(asked.back(), "user8");
}

TEST_F(KXAccountListViewControllerTest, ClickWithoutADelegateReportsToNoOne) {
    picker.setResults(kxPickerRecords(3));
    // The records are still there, so only the missing delegate stops the report.
    picker.setDelegate(nullptr);
    picker.itemClicked(0);
    EXPECT_TRUE(delegate.reports.empty());
}

TEST_F(KXAccountListViewControllerTest, DelegateMayReplaceTheRecordsAndLeaveFromItsAnswer) {
    picker.setResults(kxPickerRecords(3));
    std::string seenAfterReplacing;
    // The hook runs inside selectedAccount, in the middle of itemClicked. The picker must
    // therefore finish the click without relying on its records or its delegate still being there.
    delegate.onReport = [&] {
        // The login window clears its form, hides the picker and leaves.
        picker.setResults({});
        picker.setDelegate(nullptr);
        // This reads the copy the fake made before the hook, so it still names the record after
        // the picker's list was emptied.
        seenAfterReplacing = delegate.reports.back() ? delegate.reports.back()->account : "";
    };
    picker.itemClicked(1);
    EXPECT_EQ(seenAfterReplacing, "user1");
    // The hook has taken the delegate away, so the second click adds no report and the count stays
    // at 1.
    picker.itemClicked(1);
    EXPECT_EQ(delegate.reports.size(), 1u);
}

TEST_F(KXAccountListViewControllerTest, VeryLongAccountNameIsKeptWhole) {
    auto records = kxPickerRecords(1);
    std::string longName(10000, 'x');
    longName.append("@corp");
    records[0].account = longName;
    picker.setResults(records);
    ASSERT_TRUE(picker.cells()[0].account);
    // The 10000 letters and the 5 of "@corp" must all be in the cell: shortening a name for
    // display must not change the record.
    EXPECT_EQ(picker.cells()[0].account->size(), 10005u);
    picker.itemClicked(0);
    ASSERT_EQ(delegate.reports.size(), 1u);
    ASSERT_TRUE(delegate.reports[0]);
    EXPECT_EQ(delegate.reports[0]->account, records[0].account);
}
