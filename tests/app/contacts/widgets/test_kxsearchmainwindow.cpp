// The search in the main window as the application puts it together: the
// contacts parts make the search controller, the contacts views attach it
// to the window's search field, and the core's own search finds colleagues
// of the process's directory. A picture of the window with the popup goes
// to the test's temporary folder.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/contacts/kxcontactsnotices.h"
#include "app/contacts/kxcontactsparts.h"
#include "app/contacts/kxsearchcontroller.h"
#include "app/contacts/widgets/kxusersearchresultwindow.h"
#include "app/main/widgets/kxcontactsviews.h"
#include "app/main/widgets/kxmainwindow.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "platform/notice.h"
#include "tests/app/main/kxmainwindowtestsupport.h"
#include "tests/support/temphome.h"

namespace kxsearchmainwindowtest {

// Runs the directory search end to end through a real main window. The fixture builds the window
// controller with the contacts parts and fills the process-wide toolkit with four users. The test
// then creates the window, installs the contacts views, sends one key press to the search field
// and reads the result from the popup's geometry and the search controller's row model. Arrow and
// Return keys follow, and the chat they open is caught as a notice on the default notification
// center. The views can only be installed once the controller and the window both exist.
class SearchInMainWindowTest : public KXMainWindowControllerTest {
protected:
    void SetUp() override {
        KXMainWindowController::Environment env = environment();
        env.parts = std::make_shared<KXContactsParts>();
        m_controller = std::make_unique<KXMainWindowController>(env);

        auto toolkit = XmppToolkit::instance();
        // Three of the four names hold 张 and 李四 does not, so searching for that character must
        // give exactly three rows. The last name also shows that markup comes through as literal
        // text.
        const std::vector<std::pair<std::string, std::string>> people = {{"zhangsan#corp@example.com", "张三"},
                                                                         {"zhangwei#corp@example.com", "张伟"},
                                                                         {"lisi#corp@example.com", "李四"},
                                                                         {"tag#corp@example.com", "<b>张</b> markup"}};
        for (const auto& [jid, name] : people) {
            auto node = toolkit->createUserNode(jid);
            node->setShowname(name);
            node->setGroupItems({"Enterprise Address List(Reserve)::研发部$1"});
        }
        // Called once after the loop, when each user already has a name and a group entry.
        toolkit->buildOrganisationTree();
    }
    void TearDown() override {
        // The window was built on a reference to the controller, so it goes first, while the
        // controller and the toolkit still exist.
        m_widget.reset();
        XmppToolkit::destroyInstance();
    }

    TempHomeFolder m_home{"kx-search-mainwindow"};
    std::unique_ptr<KXMainWindow> m_widget;
};

TEST_F(SearchInMainWindowTest, TypingInTheWindowsFieldShowsTheDirectorysMatchesAndReturnOpensOne) {
    auto* search = dynamic_cast<KXSearchController*>(&m_controller->userSearchCtrl());
    ASSERT_NE(search, nullptr) << "the contacts parts make the real search";
    m_widget = std::make_unique<KXMainWindow>(*m_controller);
    // The controller gets a plain pointer; ownership stays with m_widget.
    m_controller->setWindow(m_widget.get());
    kxInstallContactsViews(*m_widget, *m_controller);
    m_controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_widget.get()));
    QApplication::setActiveWindow(m_widget.get());
    QLineEdit* field = m_widget->searchField();
    field->setFocus();

    // A key press carrying the character, as an input method delivers it.
    QKeyEvent zhang(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("张"));
    // Sent synchronously, so the popup can be looked up right away without running an event loop.
    QApplication::sendEvent(field, &zhang);
    KXUserSearchResultWindowWidget* popup = m_widget->findChild<KXUserSearchResultWindowWidget*>();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->width(), field->width());
    EXPECT_EQ(popup->geometry().top(), field->mapToGlobal(QPoint(0, field->height())).y() + 10);
    KXUserSearchResultWindowController& rows = search->searchResultWindowCtrl();
    ASSERT_EQ(rows.rowCount(), 3);
    QStringList names;
    for (int row = 0; row < rows.rowCount(); ++row) names << rows.index(row).data().toString();
    // The test does not fix the order of the rows, so the names are sorted before comparing.
    // Sorting goes by character code: "<" comes before 张, and 三 (U+4E09) before 伟 (U+4F1F).
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("<b>张</b> markup"), QStringLiteral("张三"), QStringLiteral("张伟")}));

    // The window with the popup over it.
    QPixmap picture = m_widget->grab();
    {
        // The popup's geometry is in screen coordinates, so its corner is mapped into the window
        // before drawing. The inner block ends the painter before the pixmap is saved.
        QPainter painter(&picture);
        painter.drawPixmap(m_widget->mapFromGlobal(popup->geometry().topLeft()), popup->grab());
    }
    const QString path = QString::fromStdString(m_home.root()) + QStringLiteral("/search-popup.png");
    EXPECT_TRUE(picture.save(path));

    std::vector<platform::ObjectRef> opened;
    // The observer writes into a local vector by reference, so it must be removed before the test
    // returns. For that reason no ASSERT stands between here and removeObserver.
    const auto token = platform::observe<KXOpenChat>(platform::NotificationCenter::defaultCenter(),
                                                     [&](const KXOpenChat& notice) { opened.push_back(notice.node); });
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Return);
    // Runs pending work while the observer is still registered, so a notice delivered through the
    // loop is counted.
    m_loop.runPending();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(opened.size(), 1u);
    // The highlight starts on row 0 and Down moves it to row 1. The model still holds its rows
    // after the popup has closed.
    EXPECT_EQ(opened[0], rows.nodeItem(1));
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(popup->isVisible());
}

}  // namespace kxsearchmainwindowtest
