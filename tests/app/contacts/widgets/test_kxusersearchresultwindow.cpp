// The search popup's widgets offscreen: a window holding a search field and
// a button, the search controller on a fake directory attached to the
// field. Typing opens the popup under the field; keys, hover, clicks,
// Escape, clicks elsewhere and the window's deactivation act as the user
// expects.
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/contacts/kxcontactsnotices.h"
#include "app/contacts/kxsearchcontroller.h"
#include "app/contacts/widgets/kxsearchfieldadapter.h"
#include "app/contacts/widgets/kxusersearchresultwindow.h"
#include "core/model/basenode.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"

namespace kxsearchpopupwidgettest {

// Exercises the search popup's widgets against a fake core that matches names by plain substring.
// The fixture fills that core with 31 people, hands it to a real search controller and installs
// the adapter on a line edit, which gives the popup. Tests send keys and mouse events, then
// compare the controller's highlight, the list's selection and the popup's visibility and
// geometry. Opened chats arrive as notices, which the tests read after running the test loop.
class NameHoldsQueryCore : public KXSearchCore {
public:
    void search(const std::string& query, KXSearchResultLists& lists) override {
        // Matching is case-sensitive and hits keep the order of people, so row numbers can be
        // predicted: "Person 1" gives Person 1 on row 0, Person 10 on row 1 and Person 13 on row
        // 4. A node without a name counts as an empty string. An empty query would match everyone.
        for (const auto& node : people)
            if (node->showname().value_or("").find(query) != std::string::npos) lists.organzationList.push_back(node);
    }
    std::vector<std::shared_ptr<BaseNode>> people;
};

class SearchPopupWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 30; ++i) {
            auto node = BaseNode::init();
            node->setLeaf(true);
            node->setJid("p" + std::to_string(i) + "@corp");
            node->setShowname("Person " + std::to_string(i));
            core->people.push_back(node);
        }
        // This name holds "Person" but not "Person 1", because "</b>" follows the word. It
        // therefore counts in the broad search (31 rows) and not in the narrow one (11). U+202E is
        // the right-to-left override, which could reorder the text when painted.
        auto markup = BaseNode::init();
        markup->setJid("m@corp");
        markup->setShowname("<b>Person</b> \u202Emarkup");
        core->people.push_back(markup);
        KXSearchController::Services services;
        services.core = core;
        // A null image for everyone, so the rows need no picture source.
        services.popup.headImage = [](const std::string&) { return QImage(); };
        controller = std::make_unique<KXSearchController>(services);

        window.setGeometry(100, 100, 600, 500);
        field = new QLineEdit(&window);
        field->setGeometry(10, 10, 250, 22);
        button = new QPushButton(QStringLiteral("other"), &window);
        button->setGeometry(300, 300, 80, 30);
        adapter = kxInstallSearchField(field, controller.get());
        ASSERT_NE(adapter, nullptr);
        popup = adapter->popup();
        // Checks the model's signals and indexes during the whole test, and aborts the run on the
        // first inconsistency. It is attached before any search so that it sees the first rows
        // arrive.
        tester = std::make_unique<QAbstractItemModelTester>(&controller->searchResultWindowCtrl(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        window.show();
        QApplication::setActiveWindow(&window);
        field->setFocus();
        // Lets the show, activation and focus events be handled before a test sends its first key.
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // The tester watches the controller's model and the adapter was given the controller's
        // pointer, so both go before the controller. The button is left to its parent window.
        tester.reset();
        delete field;  // the adapter and with it the popup
        controller.reset();
    }

    KXUserSearchResultWindowController& model() { return controller->searchResultWindowCtrl(); }
    int highlighted() { return model().selectedView(); }
    // The rows selected in the view, as opposed to highlighted(), which asks the controller's
    // model. Tests compare both to see that the two stay in step.
    std::vector<int> selectedRows() {
        std::vector<int> rows;
        for (const QModelIndex& index : popup->listView()->selectionModel()->selectedIndexes())
            rows.push_back(index.row());
        return rows;
    }
    // Sends the event straight to the target, with the position in the target's own coordinates.
    // As Qt expects, buttons() holds the state after the event: the button on a press, none on a
    // release or a move. A move also names no button of its own.
    void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                          type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    // visualRect is in viewport coordinates, so the point fits events sent to the list's viewport,
    // not to the list itself.
    QPoint rowCentre(int row) { return popup->listView()->visualRect(model().index(row)).center(); }

    platform::TestMainLoop loop;
    // Refers to loop, so it is declared after it and destroyed before it.
    platform::TestMainLoop::Scope scope{loop};
    // Kept under its concrete type so that SetUp can fill people; the controller shares the same
    // object.
    std::shared_ptr<NameHoldsQueryCore> core = std::make_shared<NameHoldsQueryCore>();
    std::unique_ptr<KXSearchController> controller;
    QWidget window;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    KXSearchFieldAdapter* adapter = nullptr;
    KXUserSearchResultWindowWidget* popup = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::vector<platform::ObjectRef> opened;
    platform::NotificationCenter::ObserverToken token =
        platform::observe<KXOpenChat>(platform::NotificationCenter::defaultCenter(),
                                      [this](const KXOpenChat& notice) { opened.push_back(notice.node); });
    // The body runs before any member is destroyed, so no notice can reach opened once it is gone.
    ~SearchPopupWidgetTest() override { platform::NotificationCenter::defaultCenter().removeObserver(token); }
};

TEST_F(SearchPopupWidgetTest, TypingOpensTheListUnderTheFieldWithoutTakingTheFocus) {
    QTest::keyClicks(field, "Person 1");
    ASSERT_TRUE(popup->isVisible());
    const QPoint fieldBottomLeft = field->mapToGlobal(QPoint(0, field->height()));
    EXPECT_EQ(popup->geometry().topLeft(), fieldBottomLeft + QPoint(0, 10));
    EXPECT_EQ(popup->width(), field->width());
    // The window moves: the popup follows.
    window.move(window.pos() + QPoint(40, 30));
    // Delivers the events caused by the move, so the popup's position is read after it had its
    // chance to follow.
    QCoreApplication::processEvents();
    EXPECT_EQ(popup->geometry().topLeft(), field->mapToGlobal(QPoint(0, field->height())) + QPoint(0, 10));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &window);
    // Person 1 and Person 10 to Person 19.
    EXPECT_EQ(model().rowCount(), 11);
    // Each row is 41 high, so 11 rows take 451, below the 600 at which the height stops growing.
    EXPECT_EQ(popup->height(), 11 * 41);
    EXPECT_EQ(popup->listView()->visualRect(model().index(1)).height(), 41);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(selectedRows(), std::vector<int>{0}) << "the highlighted row is the list's selection";
    // Selecting a row the way an accessibility client does highlights it.
    popup->listView()->selectionModel()->select(model().index(4), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(highlighted(), 4);
    EXPECT_EQ(selectedRows(), std::vector<int>{4});
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(popup->listView());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    QAccessibleTableInterface* rows = list->tableInterface();
    ASSERT_NE(rows, nullptr);
    const QList<QAccessibleInterface*> selected = rows->selectedCells();
    ASSERT_EQ(selected.size(), 1);
    // Row 4 of the matches 1, 10, 11, 12, 13 and so on.
    EXPECT_EQ(selected[0]->text(QAccessible::Name), QStringLiteral("Person 13"));

    // Many rows: 600 high, scrolling.
    field->clear();
    QTest::keyClicks(field, "Person");
    EXPECT_EQ(model().rowCount(), 31);
    // 31 rows would need 31 * 41 = 1271, so the height stays at 600 and the scroll bar gets a
    // range.
    EXPECT_EQ(popup->height(), 600);
    EXPECT_GT(popup->listView()->verticalScrollBar()->maximum(), 0);
    // Painting every kind of row (markup drawn as text).
    EXPECT_FALSE(popup->grab().isNull());

    // The caret inside the text: only what stands before it is searched.
    field->setText(QStringLiteral("Person 2x"));
    field->setCursorPosition(8);
    QTest::keyClick(field, Qt::Key_Right);  // moves, edits nothing
    // The caret stands after "Per", so typing "s" makes the text "Persson 2x", which matches
    // nobody. Only the part before the caret, "Pers", gives 31 rows.
    field->setCursorPosition(3);
    QTest::keyClicks(field, "s");  // "Pers" before the caret
    EXPECT_EQ(model().rowCount(), 31);
}

TEST_F(SearchPopupWidgetTest, ArrowsMoveTheHighlightAndReturnOpensItsChat) {
    // Before any search the keys change nothing.
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Up);
    QTest::keyClick(field, Qt::Key_Return);
    // Runs whatever the three keys may have queued, so that an empty opened really means no chat
    // was asked for.
    loop.runPending();
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(popup->isVisible());

    QTest::keyClicks(field, "Person 1");
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(highlighted(), 2);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(highlighted(), 1);
    EXPECT_EQ(selectedRows(), std::vector<int>{1});
    EXPECT_EQ(field->text(), QStringLiteral("Person 1")) << "the arrows do not move the caret";
    // The keypad's Enter, a different key code from Return. The popup closes during the key press
    // itself, before the loop runs.
    QTest::keyClick(field, Qt::Key_Enter);
    EXPECT_FALSE(popup->isVisible());
    loop.runPending();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], model().nodeItem(1));
    EXPECT_EQ(field->text(), QString());
    EXPECT_FALSE(popup->isVisible()) << "clearing the field opens nothing";
}

TEST_F(SearchPopupWidgetTest, HoverHighlightsAndAClickOpensTheRow) {
    QTest::keyClicks(field, "Person 1");
    QWidget* viewport = popup->listView()->viewport();
    sendMouse(viewport, QEvent::MouseMove, rowCentre(3));
    EXPECT_EQ(highlighted(), 3);
    EXPECT_EQ(selectedRows(), std::vector<int>{3});
    // The eleven rows end at 451, so no row lies at this point and the last highlight has to stay.
    sendMouse(viewport, QEvent::MouseMove, QPoint(5, 5000));  // below the rows
    EXPECT_EQ(highlighted(), 3);
    // The press alone leaves the popup open; the release on the row closes it and opens the chat.
    sendMouse(viewport, QEvent::MouseButtonPress, rowCentre(3));
    EXPECT_TRUE(popup->isVisible());
    sendMouse(viewport, QEvent::MouseButtonRelease, rowCentre(3));
    EXPECT_FALSE(popup->isVisible());
    loop.runPending();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], model().nodeItem(3));
}

TEST_F(SearchPopupWidgetTest, EscapeClosesAndKeepsTheText) {
    QTest::keyClicks(field, "Person");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(field->text(), QStringLiteral("Person"));
    // With the popup already closed, a second Escape must not bring it back.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    // Typing on opens it again.
    QTest::keyClicks(field, " 2");
    EXPECT_TRUE(popup->isVisible());
    // Deleting the last character before the caret closes it.
    field->setText(QStringLiteral("P"));
    // The query is now empty. The fake core would match all 31 people for it, so the closing
    // cannot come from a lack of hits.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(SearchPopupWidgetTest, ClicksElsewhereAndDeactivationClose) {
    QSignalSpy clicks(button, &QPushButton::clicked);
    QTest::keyClicks(field, "Person");
    // Into the field: stays.
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(popup->isVisible());
    // Elsewhere in the window while editing: closes, the click goes nowhere.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(popup->isVisible());
    // The click that closes the popup is swallowed, so the button reports nothing until the next
    // one.
    EXPECT_EQ(clicks.count(), 0);
    // Once closed, clicks reach the window again.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);

    // In another window: closes, and the click is that window's.
    QWidget other;
    auto* otherButton = new QPushButton(QStringLiteral("x"), &other);
    other.show();
    QSignalSpy otherClicks(otherButton, &QPushButton::clicked);
    field->setFocus();
    QTest::keyClicks(field, "1");
    ASSERT_TRUE(popup->isVisible());
    QTest::mouseClick(otherButton, Qt::LeftButton);
    EXPECT_FALSE(popup->isVisible());
    // Unlike a click in the field's own window, this one closes the popup and still reaches its
    // button.
    EXPECT_EQ(otherClicks.count(), 1);

    // The window stops being the active one.
    field->setFocus();
    QTest::keyClicks(field, "2");
    ASSERT_TRUE(popup->isVisible());
    QEvent deactivate(QEvent::WindowDeactivate);
    // Sent by hand, so the check does not depend on a window manager changing the active window.
    QApplication::sendEvent(&window, &deactivate);
    EXPECT_FALSE(popup->isVisible());
}

}  // namespace kxsearchpopupwidgettest
