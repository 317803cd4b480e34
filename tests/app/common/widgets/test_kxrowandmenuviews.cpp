// Row, picture and colour views offscreen, the unread number on the image
// button's badge, window activity, and the item row of custom menus with
// the mouse and the arrow keys.
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/common/widgets/hovertablerowview.h"
#include "app/common/widgets/kxcollecttableview.h"
#include "app/common/widgets/kxcustommenuitemview.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/common/widgets/kxshadowimageview.h"
#include "app/common/widgets/kxsidebarview.h"
#include "app/common/widgets/kxtabbar.h"
#include "app/common/widgets/kxwindow.h"
#include "app/common/widgets/kxwindowadditions.h"

namespace {

// Checks painted output by state: synthetic enter and leave events go straight to a widget, the
// widget is grabbed into an image, and single pixels or counts of light pixels are compared with
// what that state should paint. The row, badge and menu tests change one widget step by step, so
// their checks depend on the order they stand in. Where geometry or focus depends on a shown
// window, the test first waits for the window to be exposed. The menu tests get a fresh row of
// three labels each and read its selected index after keys, mouse and focus.
void kxRowViewsEnter(QWidget* widget) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(widget, &enter);
}

void kxRowViewsLeave(QWidget* widget) {
    // A leave carries no position, so a plain QEvent is enough. sendEvent delivers it before
    // returning, which lets callers check the widget on the next line.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

// Counts pixels lighter than 200 of 255. White lettering passes, while pure red and dark grey both
// lie near 128, so neither the badge nor the button's picture is counted. The bounds are inclusive
// because QRect's bottom and right name the last pixel inside; the area must lie within the image.
int kxRowViewsWhitePixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).lightness() > 200) ++count;
    return count;
}

TEST(HoverTableRowViewTest, SeparatorAndSelectionAsTheRowStands) {
    HoverTableRowView row;
    row.resize(100, 20);
    row.setBackgroundColor(Qt::white);
    // The separator is the bottom half pixel, 20 - 0.5 = 19.5. The drawn one leaves out 10 at each
    // end: 100 - 2 * 10 = 80.
    EXPECT_EQ(row.separatorRect(), QRectF(0, 19.5, 100, 0.5));
    EXPECT_EQ(row.drawnSeparatorRect(), QRectF(10, 19.5, 80, 0.5));

    struct Case {
        const char* what;
        bool selected;
        HoverTableRowView::SelectionHighlightStyle style;
        QColor middle;
        // Whether the bottom row of pixels differs from the middle colour.
        bool separator;
    };
    const QColor white(Qt::white);
    // The third case shows that the separator goes with the selection itself and not with its
    // colour: the row is painted white, yet no line is drawn.
    const Case cases[] = {
        {"plain", false, HoverTableRowView::SelectionHighlightStyle::Regular, white, true},
        {"selected", true, HoverTableRowView::SelectionHighlightStyle::Regular, HoverTableRowView::selectionColor(),
         false},
        {"selected without highlight", true, HoverTableRowView::SelectionHighlightStyle::None, white, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both properties are set on each pass because the same row is used throughout; otherwise
        // a case would inherit the state of the one before.
        row.setSelected(c.selected);
        row.setSelectionHighlightStyle(c.style);
        const QImage drawn = row.grab().toImage();
        EXPECT_EQ(drawn.pixelColor(50, 5), c.middle);
        // The separator's half pixel blends into the last row of pixels.
        EXPECT_EQ(drawn.pixelColor(50, 19) != c.middle, c.separator);
        EXPECT_EQ(drawn.pixelColor(5, 19), c.middle);  // 10 pixels in from the ends
    }
    // Read in the state the last case left: selected, with the highlight style None.
    EXPECT_EQ(row.interiorBackgroundStyle(), HoverTableRowView::BackgroundStyle::Light);

    // The mouse over it changes no pixel; during a live resize only a
    // selected row or the one under the mouse redraws whole.
    row.setSelected(false);
    row.setSelectionHighlightStyle(HoverTableRowView::SelectionHighlightStyle::Regular);
    // The comparison picture is taken unselected and before the mouse enters, so a hover effect
    // would show up as a difference.
    const QImage before = row.grab().toImage();
    kxRowViewsEnter(&row);
    EXPECT_TRUE(row.mouseInside());
    EXPECT_EQ(row.grab().toImage(), before);
    // The second argument marks a live resize. With the mouse inside, the whole new frame is
    // redrawn.
    row.setFrame(QRect(0, 0, 120, 20), true);
    EXPECT_EQ(row.lastRedrawRect(), QRect(0, 0, 120, 20));
    kxRowViewsLeave(&row);
    EXPECT_FALSE(row.mouseInside());
    // With the mouse gone and no selection, a live resize redraws just the pixel row that holds
    // the separator, y = 19.
    row.setFrame(QRect(0, 0, 140, 20), true);
    EXPECT_EQ(row.lastRedrawRect(), QRect(0, 19, 140, 1));
    // Outside a live resize the whole frame is redrawn, though the row is neither selected nor
    // under the mouse.
    row.setFrame(QRect(0, 0, 150, 20), false);
    EXPECT_EQ(row.lastRedrawRect(), QRect(0, 0, 150, 20));
}

TEST(KXShadowImageViewTest, PictureFillsTheViewInsideRoundedCorners) {
    KXShadowImageView view;
    view.resize(30, 20);
    EXPECT_EQ(view.grab().toImage().pixelColor(15, 10).alpha(), 0);  // no picture: nothing
    // 3 x 2 has the same proportions as the 30 x 20 view, so the picture fills it at ten times its
    // size with no margin.
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    view.setImage(picture);
    const QImage drawn = view.grab().toImage();
    EXPECT_EQ(drawn.pixelColor(15, 10), QColor(Qt::blue));
    EXPECT_EQ(drawn.pixelColor(29, 10), QColor(Qt::blue));  // scaled to the whole width
    EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0);           // a rounded corner
    EXPECT_EQ(drawn.pixelColor(29, 19).alpha(), 0);
}

TEST(KXColourViewsTest, SideBarAndTabBarFillTheirColours) {
    KXSideBarView side;
    side.resize(20, 20);
    EXPECT_EQ(side.grab().toImage().pixelColor(10, 10), QColor(46, 48, 63));
    KXTabBar tabs;
    tabs.resize(20, 20);
    EXPECT_EQ(tabs.grab().toImage().pixelColor(19, 19), QColor(Qt::black));

    KXWindow window(nullptr, Qt::FramelessWindowHint);
    EXPECT_TRUE(window.isWindow());
    EXPECT_TRUE(window.canBecomeKeyWindow());
    EXPECT_TRUE(window.canBecomeMainWindow());

    KXCollectTableView cell;
    cell.resize(50, 40);
    auto* grid = new QWidget(&cell);
    cell.setCollectionView(grid);
    cell.show();
    // A hidden widget gets its resize event when it is shown, so the grid's geometry is checked
    // after exposure. The later resize reaches the visible cell at once.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    EXPECT_EQ(grid->geometry(), QRect(0, 0, 50, 40));
    cell.resize(70, 30);
    EXPECT_EQ(grid->geometry(), QRect(0, 0, 70, 30));
    // The grid is deleted behind the cell's back; the cell must then answer null and not keep a
    // dangling pointer.
    delete grid;
    EXPECT_EQ(cell.collectionView(), nullptr);  // only referred to
}

TEST(KXHoverImageButtonBadgeTest, TheNumberIsWrittenInWhiteOnTheBadge) {
    KXHoverImageButton button;
    button.resize(40, 40);
    QPixmap plain(8, 8);
    plain.fill(Qt::darkGray);
    button.setDefaultImage(plain);
    QPixmap badge(8, 8);
    badge.fill(Qt::red);
    button.setBadgeImage(badge);
    button.setBadgeRect(QRect(16, 0, 24, 16));
    button.setShowBadge(true);
    const QRect badgeArea(16, 0, 24, 16);
    struct Case {
        int count;
        bool written;
    };
    // Zero and negative counts drop the number but not the badge: the red pixel is expected in all
    // four cases.
    for (const Case c : {Case{0, false}, Case{-4, false}, Case{7, true}, Case{250, true}}) {
        SCOPED_TRACE(c.count);
        button.setBadgenum(c.count);
        const QImage drawn = button.grab().toImage();
        EXPECT_EQ(drawn.pixelColor(17, 1), QColor(Qt::red));
        EXPECT_EQ(kxRowViewsWhitePixels(drawn, badgeArea) > 0, c.written);
        // The lower half of the button lies below the badge, so white there would mean the number
        // had spilled out of it.
        EXPECT_EQ(kxRowViewsWhitePixels(drawn, QRect(0, 20, 40, 20)), 0);
    }
    // "99+" takes more white than "7".
    button.setBadgenum(7);
    const int seven = kxRowViewsWhitePixels(button.grab().toImage(), badgeArea);
    // 100 is the first count too large for two digits.
    button.setBadgenum(100);
    EXPECT_GT(kxRowViewsWhitePixels(button.grab().toImage(), badgeArea), seven);
    // Shown without a badge: no red.
    button.setShowBadge(false);
    EXPECT_EQ(button.grab().toImage().pixelColor(17, 1), QColor(Qt::darkGray));
}

TEST(KXWindowAdditionsTest, AWidgetAsksItsWindow) {
    EXPECT_FALSE(KXWindowAdditions::isWindowActive(nullptr));
    EXPECT_FALSE(KXWindowAdditions::isRetinaDisplay(nullptr));
    QWidget window;
    auto* child = new QWidget(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(KXWindowAdditions::isRetinaDisplay(child));  // the offscreen screen's ratio is 1
    QApplication::setActiveWindow(&window);
    // Compared with the window's own answer and not with true, because whether the activation
    // takes effect depends on the platform.
    EXPECT_EQ(KXWindowAdditions::isWindowActive(child), window.isActiveWindow());
}

// Three labels of 40 x 40 side by side fill the 120 x 40 row, so item 1 covers x from 40 to 79.
// The labels are children of the row, which deletes them; the vector holds plain pointers.
class KXCustomMenuItemViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        row.resize(120, 40);
        for (int i = 0; i < 3; ++i) {
            auto* item = new QLabel(QString::number(i), &row);
            item->setGeometry(i * 40, 0, 40, 40);
            items.push_back(item);
        }
        row.setItems(items);
    }
    KXCustomMenuItemView row;
    std::vector<QWidget*> items;
};

TEST_F(KXCustomMenuItemViewTest, ArrowKeysMoveWithinTheItems) {
    EXPECT_EQ(row.selectedIndex(), -1);
    struct Step {
        Qt::Key key;
        std::int64_t selected;
    };
    // The steps build on each other. From no selection Left goes to 0 and stays there, Right stops
    // at 2 without wrapping round, and Up leaves the selection alone.
    const Step steps[] = {{Qt::Key_Left, 0},  {Qt::Key_Left, 0},  {Qt::Key_Right, 1},
                          {Qt::Key_Right, 2}, {Qt::Key_Right, 2}, {Qt::Key_Right, 2},
                          {Qt::Key_Home, 0},  {Qt::Key_End, 2},   {Qt::Key_Up, 2}};
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "key " << step.key);
        QTest::keyClick(&row, step.key);
        EXPECT_EQ(row.selectedIndex(), step.selected);
    }
    // Right with nothing selected: the first item.
    row.setSelectedIndex(-1);
    row.moveRight();
    EXPECT_EQ(row.selectedIndex(), 0);

    // Return goes on to the parent.
    QWidget parent;
    row.setParent(&parent);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&row, &enter);
    EXPECT_FALSE(enter.isAccepted());
    // Needed before the test ends: the local parent is destroyed first and would delete the row,
    // which is a member of the fixture and not on the heap.
    row.setParent(nullptr);

    // Without items no move may choose one, not even Right, which went from -1 to 0 above.
    KXCustomMenuItemView empty;
    empty.moveRight();
    empty.moveLeft();
    empty.moveToEndOfLine();
    EXPECT_EQ(empty.selectedIndex(), -1);
}

TEST_F(KXCustomMenuItemViewTest, MouseAndFocusChooseAndClear) {
    // The event goes to the label and not to the row, so the row has to learn of the mouse from
    // its items.
    kxRowViewsEnter(items[2]);
    EXPECT_EQ(row.selectedIndex(), 2);
    kxRowViewsLeave(items[2]);
    EXPECT_EQ(row.selectedIndex(), -1);

    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(&row, &in);
    EXPECT_EQ(row.selectedIndex(), 0);
    kxRowViewsEnter(items[1]);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&row, &out);
    // Losing the focus clears the selection even though the mouse has not left item 1.
    EXPECT_EQ(row.selectedIndex(), -1);
    kxRowViewsEnter(items[1]);
    QApplication::sendEvent(&row, &in);
    EXPECT_EQ(row.selectedIndex(), 1);  // the mouse's item stays
}

TEST(KXCustomMenuItemViewCentringTest, TheFirstChildIsCentredWhenShown) {
    QWidget window;
    window.resize(300, 200);
    auto* row = new KXCustomMenuItemView(&window);
    row->setGeometry(50, 30, 101, 41);  // away from the window's corner
    auto* first = new QWidget(row);
    first->resize(20, 10);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The position is relative to the row, so its own 50, 30 must not appear here. The odd sizes
    // show the rounding: (101 - 20) / 2 = 40.5 gives 40, and (41 - 10) / 2 = 15.5 gives 15.
    EXPECT_EQ(first->geometry(), QRect(40, 15, 20, 10));
}

}  // namespace
