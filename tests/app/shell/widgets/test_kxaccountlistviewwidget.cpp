// The saved-account grid picker on the offscreen platform: opened over a
// panel, clicked with mouse events, its cells drawn as discs, its picture
// kept as a PNG for a look by eye (KEEP_TEST_TMP keeps the folder).
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/shell/kxaccountlistviewcontroller.h"
#include "app/shell/widgets/kxaccountlistviewwidget.h"
#include "tests/support/discpicture.h"
#include "tests/support/temphome.h"

namespace {

using Account = KXAccountListViewController::Account;

// Accounts run zoë@corp, user1@corp, user2@corp and so on, so a record's index can be read from
// its name except at index 0. That one holds a non-ASCII letter, which has to come through drawing
// and reporting unchanged.
std::vector<Account> kxGridWidgetRecords(int count) {
    std::vector<Account> records;
    for (int i = 0; i < count; ++i) {
        Account record;
        record.account = (i == 0 ? std::string("zoë") : "user" + std::to_string(i)) + "@corp";
        records.push_back(record);
    }
    return records;
}

// Keeps the reports in order of arrival. An empty optional is a report too: it stands for a click
// on an empty cell, which a test must be able to tell from no report at all.
class KXGridWidgetDelegate : public KXAccountListViewControllerDelegate {
public:
    void selectedAccount(const std::optional<Account>& account) override { reports.push_back(account); }
    std::vector<std::optional<Account>> reports;
};

// A press and a release at the point, as a user's click arrives.
void kxGridWidgetClick(QWidget* widget, QPoint at) {
    const QPointF local(at);
    const QPointF global(widget->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the event can live on the stack and the reports are
    // in place when the helper ends.
    QApplication::sendEvent(widget, &press);
    // The button state names what is still held after the event: left for the press, none for the
    // release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void kxGridWidgetMove(QWidget* widget, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// Asks the controller for the layout, so the tests still hit the cells if their sizes change. Tags
// count from 0, and the integer division rounds the centre down.
QPoint kxGridWidgetCellCentre(int tag) {
    const auto r = KXAccountListViewController::cellRect(tag);
    return {r.x + r.width / 2, r.y + r.height / 2};
}

// Each test keeps its grid on the stack although openIn makes it a child of the panel. The grid
// goes at the end of the test body, before the fixture's members, so the panel's destructor no
// longer finds it among the children it deletes.
class KXAccountListViewWidgetTest : public ::testing::Test {
protected:
    std::optional<TempFolder> folder;
    KXAccountListViewController picker;
    KXGridWidgetDelegate delegate;
    QWidget panel;

    void SetUp() override {
        panel.resize(360, 320);
        picker.setDelegate(&delegate);
    }

    void saveShot(QWidget* widget, const std::string& name) {
        // The folder is made at the first picture, so a test that saves none creates none. Later
        // pictures of the same test share it.
        if (!folder) folder.emplace("kx-account-grid");
        const std::string path = folder->path() + "/" + name;
        EXPECT_TRUE(widget->grab().save(QString::fromStdString(path), "PNG")) << path;
    }
};

}  // namespace

TEST_F(KXAccountListViewWidgetTest, ClickOnACellReportsItsRecordAndAnEmptyCellReportsNothing) {
    KXAccountListViewWidget grid(&picker);
    // One account with a picture, the others drawn.
    grid.setHeadImageProvider([](const std::string& account) {
        // A null image is the provider's way to say that the account has no picture.
        if (account != "user1@corp") return QImage();
        QImage image(140, 140, QImage::Format_ARGB32);
        image.fill(QColor(0x3a, 0x7b, 0xd5));
        return image;
    });
    picker.setResults(kxGridWidgetRecords(3));
    panel.show();
    grid.openIn(&panel);
    ASSERT_TRUE(grid.isVisible());
    EXPECT_EQ(grid.parentWidget(), &panel);
    EXPECT_EQ(grid.pos(), QPoint(0, 0));

    // Moved before the picture is taken, so the PNG shows cell 1 with the pointer over it.
    kxGridWidgetMove(&grid, kxGridWidgetCellCentre(1));
    EXPECT_EQ(grid.hoveredTag(), 1);
    saveShot(&grid, "grid-3-accounts.png");

    kxGridWidgetClick(&grid, kxGridWidgetCellCentre(0));
    // Three records fill tags 0 to 2, so tag 3 is the first empty cell.
    kxGridWidgetClick(&grid, kxGridWidgetCellCentre(3));
    // Between two cells: no cell, no report.
    const auto first = KXAccountListViewController::cellRect(0);
    // Five pixels past the right edge of cell 0 but still level with its row, so only the gap
    // between columns makes this click miss.
    kxGridWidgetClick(&grid, QPoint(first.x + first.width + 5, first.y + 5));
    // Three clicks, two reports: the one in the gap added none. It is an ASSERT because the lines
    // below index the vector.
    ASSERT_EQ(delegate.reports.size(), 2u);
    ASSERT_TRUE(delegate.reports[0]);
    EXPECT_EQ(delegate.reports[0]->account, "zoë@corp");
    EXPECT_FALSE(delegate.reports[1]);
}

// Every cell is a disc on the picker's own colour: an account's picture,
// an account without one (its letter) and the empty cells' default head.
TEST_F(KXAccountListViewWidgetTest, EveryCellIsADisc) {
    // The provider captures this by reference, so it is declared ahead of the grid and outlives
    // it.
    const QColor blue(0x3a, 0x7b, 0xd5);
    KXAccountListViewWidget grid(&picker);
    grid.setHeadImageProvider([&](const std::string& account) {
        if (account != "user1@corp") return QImage();
        QImage image(140, 140, QImage::Format_ARGB32);
        image.fill(blue);
        return image;
    });
    picker.setResults(kxGridWidgetRecords(3));
    panel.show();
    grid.openIn(&panel);
    const QImage shown = grid.grab().toImage();
    saveShot(&grid, "grid-discs.png");
    // cellRect counts logical pixels, the grabbed image device pixels. At a ratio of 2, a cell at
    // x 10 and 70 wide would be looked for at x 20 and 140 wide.
    const qreal ratio = shown.devicePixelRatio();
    const auto cellOf = [&](int tag) {
        const auto r = KXAccountListViewController::cellRect(tag);
        return QRect(QPoint(r.x, r.y) * ratio, QSize(r.width, r.height) * ratio);
    };
    // Whatever differs from the picker's colour, left of the first cell (the
    // default head's figure is only a shade lighter).
    const QRect first = cellOf(0);
    // The ground colour is sampled six logical pixels left of cell 0 at half its height, so the
    // grid needs at least that much margin there.
    const QColor ground = shown.pixelColor(first.x() - int(6 * ratio), first.center().y());
    // Anything outside a tolerance of 1 counts as drawn. A wide tolerance could take the default
    // head's figure for ground and leave a hole in the disc.
    const kxtest::PixelTest drawn = [&](const QColor& pixel) { return !kxtest::nearColour(ground, 1)(pixel); };
    for (int tag = 0; tag < KXAccountListViewController::numberOfColumn() * KXAccountListViewController::numberOfRow();
         ++tag) {
        SCOPED_TRACE(tag);
        EXPECT_TRUE(kxtest::drawnAsDisc(shown, cellOf(tag), drawn));
    }
    // The loop would accept a letter's disc here as well; this check makes sure that cell 1 holds
    // the provider's blue picture.
    EXPECT_TRUE(kxtest::drawnAsDisc(shown, cellOf(1), kxtest::nearColour(blue, 8)));
}

TEST_F(KXAccountListViewWidgetTest, NineAccountsShowEightAndTheLastCellReportsTheEighth) {
    KXAccountListViewWidget grid(&picker);
    auto records = kxGridWidgetRecords(9);
    // With the suffix the name is 10005 characters long. It is set before setResults, and the
    // local copy stays as the value to compare with at the end.
    records[5].account.assign(10000, 'w');  // drawn cut, kept whole
    records[5].account.append("@corp");
    picker.setResults(records);
    panel.show();
    grid.openIn(&panel);
    saveShot(&grid, "grid-9-accounts.png");

    // Tags 0 to 7 take the first eight records, so tag 7 gives user7@corp and records[8] has no
    // cell.
    kxGridWidgetClick(&grid, kxGridWidgetCellCentre(7));
    kxGridWidgetClick(&grid, kxGridWidgetCellCentre(5));
    ASSERT_EQ(delegate.reports.size(), 2u);
    ASSERT_TRUE(delegate.reports[0]);
    EXPECT_EQ(delegate.reports[0]->account, "user7@corp");
    ASSERT_TRUE(delegate.reports[1]);
    // Compares the whole name: a form shortened for drawing must not end up in the report.
    EXPECT_EQ(delegate.reports[1]->account, records[5].account);
}

TEST_F(KXAccountListViewWidgetTest, PressOnOneCellAndReleaseOnAnotherReportsNothing) {
    KXAccountListViewWidget grid(&picker);
    picker.setResults(kxGridWidgetRecords(3));
    grid.openIn(&panel);
    const QPoint from = kxGridWidgetCellCentre(0), to = kxGridWidgetCellCentre(1);
    // Built by hand because kxGridWidgetClick presses and releases at one point. The panel is not
    // shown in this test; sendEvent reaches a hidden widget all the same.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(grid.mapToGlobal(from)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&grid, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(to), QPointF(grid.mapToGlobal(to)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&grid, &release);
    EXPECT_TRUE(delegate.reports.empty());
}

TEST_F(KXAccountListViewWidgetTest, WidgetGoneBeforeTheControllerLeavesNoView) {
    {
        KXAccountListViewWidget grid(&picker);
        // The constructor alone registers the grid as the picker's view; openIn has not been
        // called.
        EXPECT_EQ(picker.view(), &grid);
    }
    EXPECT_EQ(picker.view(), nullptr);
    picker.setResults(kxGridWidgetRecords(2));  // no view to redraw, no crash
}
