// The drop-down account list on the offscreen platform: where it opens, the
// mouse and the field's arrow keys moving its highlight, and the clicks that
// close it. Its picture is kept as a PNG (KEEP_TEST_TMP keeps the folder).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/shell/kxaccountlistwindowcontroller.h"
#include "app/shell/widgets/kxaccountlistwindowwidget.h"
#include "tests/support/temphome.h"

namespace {

using Account = KXAccountListWindowController::Account;

// Names count from 0 like the rows, so row 3 is user3@corp.
std::vector<Account> kxDropDownWidgetRecords(int count) {
    std::vector<Account> records;
    for (int i = 0; i < count; ++i) {
        Account record;
        record.account = "user" + std::to_string(i) + "@corp";
        records.push_back(record);
    }
    return records;
}

// Works out both button arguments from the type. A press has left as its button and as held, a
// release has left as its button with none held, and a move has none in either.
void kxDropDownMouse(QWidget* widget, QEvent::Type type, QPoint at) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Sends only the press, and to the field rather than the list: the open list has to pick up the
// arrow keys of the field it belongs to.
void kxDropDownKey(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// The parent window owns the field and the spare widget and deletes them. It must stay declared
// above both, since their initialisers take its address as parent.
class KXAccountListWindowWidgetTest : public ::testing::Test {
protected:
    KXAccountListWindowController controller;
    QWidget parentWindow;
    QLineEdit* field = new QLineEdit(&parentWindow);
    QWidget* elsewhere = new QWidget(&parentWindow);

    void SetUp() override {
        parentWindow.setGeometry(200, 200, 300, 300);
        field->setGeometry(40, 100, 200, 24);
        // Starts at y 250, clear of a two-row list, which covers y 134 to 215 in the window's
        // coordinates.
        elsewhere->setGeometry(0, 250, 300, 50);
        parentWindow.show();
    }
};

}  // namespace

TEST_F(KXAccountListWindowWidgetTest, OpensUnderTheFieldAndTheMouseAndArrowKeysMoveTheHighlight) {
    KXAccountListWindowWidget list(&controller);
    controller.setResults(kxDropDownWidgetRecords(6));
    list.showAccountList(field);
    ASSERT_TRUE(list.isVisible());
    const QPoint fieldBottomLeft = field->mapToGlobal(QPoint(0, field->height()));
    // In the window's coordinates the field is at (40, 100) and 24 high, so the list opens at (22,
    // 134). Six rows would need 246 pixels, yet the list stays at 200.
    EXPECT_EQ(list.geometry(), QRect(fieldBottomLeft.x() - 18, fieldBottomLeft.y() + 10, 255, 200));
    // The rows widget keeps the full height of its rows, 246, even though the list around it is
    // shorter.
    EXPECT_EQ(list.rowsWidget()->size(), QSize(255, 6 * 41));

    // Rows are 41 high, so y 87 falls in row 2, which spans 82 to 122.
    kxDropDownMouse(list.rowsWidget(), QEvent::MouseMove, QPoint(30, 41 * 2 + 5));
    EXPECT_EQ(controller.selectedView(), 2u);
    // The keys go on from the row the mouse chose: two steps down lead from 2 to 4, one step up to
    // 3.
    kxDropDownKey(field, Qt::Key_Down);
    kxDropDownKey(field, Qt::Key_Down);
    EXPECT_EQ(controller.selectedView(), 4u);
    kxDropDownKey(field, Qt::Key_Up);
    EXPECT_EQ(controller.selectedView(), 3u);

    TempFolder folder("kx-account-dropdown");
    const std::string path = folder.path() + "/dropdown-6-accounts.png";
    EXPECT_TRUE(list.grab().save(QString::fromStdString(path), "PNG")) << path;

    // A press and release on a row: it closes with that row selected.
    kxDropDownMouse(list.rowsWidget(), QEvent::MouseMove, QPoint(30, 5));
    kxDropDownMouse(list.rowsWidget(), QEvent::MouseButtonPress, QPoint(30, 5));
    // The press alone must not close the list; the release does.
    EXPECT_TRUE(list.isVisible());
    kxDropDownMouse(list.rowsWidget(), QEvent::MouseButtonRelease, QPoint(30, 5));
    EXPECT_FALSE(list.isVisible());
    EXPECT_FALSE(controller.isOpen());
    // The selection outlives the closing, so a caller can still read the chosen account
    // afterwards.
    ASSERT_TRUE(controller.selectedAccount());
    EXPECT_EQ(controller.selectedAccount()->account, "user0@corp");

    // Closed, it no longer takes the field's arrow keys.
    kxDropDownKey(field, Qt::Key_Down);
    // Row 0 is still selected; a key that got through would have moved it to 1.
    EXPECT_EQ(controller.selectedView(), 0u);
}

TEST_F(KXAccountListWindowWidgetTest, ClickInAnotherWindowClosesIt) {
    KXAccountListWindowWidget list(&controller);
    controller.setResults(kxDropDownWidgetRecords(2));
    list.showAccountList(field);
    // Two rows of 41 make 82, so a short list is only as high as its rows.
    EXPECT_EQ(list.height(), 82);
    // The field is not being edited: a click elsewhere in its window leaves
    // the list open.
    kxDropDownMouse(elsewhere, QEvent::MouseButtonPress, QPoint(5, 5));
    EXPECT_TRUE(list.isVisible());
    // Without a parent this is a window of its own, unlike the spare widget inside the field's
    // window.
    QWidget other;
    other.setGeometry(700, 200, 100, 100);
    other.show();
    kxDropDownMouse(&other, QEvent::MouseButtonPress, QPoint(5, 5));
    EXPECT_FALSE(list.isVisible());
    EXPECT_FALSE(controller.isOpen());
}

TEST_F(KXAccountListWindowWidgetTest, ParentWindowLosingFocusClosesIt) {
    KXAccountListWindowWidget list(&controller);
    controller.setResults(kxDropDownWidgetRecords(1));
    list.showAccountList(field);
    // Sent by hand, so the test doesn't depend on the platform moving the focus between windows.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&parentWindow, &deactivate);
    EXPECT_FALSE(list.isVisible());
}
