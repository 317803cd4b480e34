// The main window offscreen with its controller on fakes: the panes' widths
// while the window is resized and the divider dragged, what the side bar
// and the right pane show, the shell's main window and its menu, and a
// picture of the window.
#include <QtTest/qtestspontaneevent.h>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>

#include <iostream>

#include "app/common/kxtext.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/common/widgets/kxmainwindowimages.h"
#include "app/main/kxapplistcontroller.h"
#include "app/main/widgets/kxapplistwidget.h"
#include "app/main/widgets/kxmainleftview.h"
#include "app/main/widgets/kxmainrightviewwidget.h"
#include "app/main/widgets/kxmainwindow.h"
#include "app/main/widgets/kxmainwindowshell.h"
#include "tests/app/main/kxmainwindowtestsupport.h"

namespace {

class KXMainWindowWidgetTest : public KXMainWindowControllerTest {
protected:
    // The window made and loaded by the controller, shown and laid out.
    void makeWindow() {
        m_widget = std::make_unique<KXMainWindow>(*m_controller);
        m_controller->setWindow(m_widget.get());
        m_controller->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_widget.get()));
        QApplication::processEvents();
    }
    int leftWidth() const { return m_widget->mainLeftView()->width(); }
    int rightWidth() const { return m_widget->mainRightView()->width(); }

    std::unique_ptr<KXMainWindow> m_widget;
};

}  // namespace

TEST_F(KXMainWindowWidgetTest, TheLeftPaneKeepsItsWidthWhateverTheWindowAndTheDivider) {
    makeWindow();
    for (int width : {1400, 1000, 600, 2000}) {
        SCOPED_TRACE(width);
        m_widget->resize(width, 700);
        QApplication::processEvents();
        EXPECT_EQ(leftWidth(), KXMainWindowController::kLeftPaneWidth);
        EXPECT_GE(rightWidth(), KXMainWindowController::kRightPaneMinWidth);
        EXPECT_GE(m_widget->width(), m_widget->minimumWidth());
    }
    // Dragging the divider either way leaves the left pane as it was.
    QSplitter* split = m_widget->vertDividerSplitView();
    for (int to : {100, 600}) {
        SCOPED_TRACE(to);
        split->setSizes({to, split->width() - to});
        QApplication::processEvents();
        EXPECT_EQ(leftWidth(), KXMainWindowController::kLeftPaneWidth);
    }
    // The search field sits in the 40-pixel bar, as wide as the left pane.
    EXPECT_EQ(m_widget->titleBarView()->height(), KXMainWindowController::kTitleBarHeight);
    EXPECT_EQ(m_widget->searchField()->geometry(),
              QRect(0, KXMainWindowController::kSearchFieldY, KXMainWindowController::kLeftPaneWidth,
                    KXMainWindowController::kSearchFieldHeight));
    EXPECT_EQ(m_widget->searchField()->parentWidget(), m_widget->titleBarView());
}

// While messages cannot be saved a line along the window's foot says so,
// whole (a long folder path included) and readable by a screen reader; while
// kx connects again after a fault of the stream, a line above it says what
// happened. Each takes room from the panes only while it shows.
TEST_F(KXMainWindowWidgetTest, TheFootLinesShowOnlyWhileTheyHaveATextTheStoresAtTheFoot) {
    makeWindow();
    const struct {
        const char* name;
        QWidget* line;
        void (KXMainWindow::*set)(const std::string&);
        std::string text;
    } lines[] = {
        {"storeWarning", m_widget->storeWarningLine(), &KXMainWindow::setStoreWarning,
         "Messages are not being saved: the disk holding /home/zs/.local/share/KX/zhangsan is full"},
        {"connectionNotice", m_widget->connectionNoticeLine(), &KXMainWindow::setConnectionNotice,
         "The server sent data KX could not read. KX is connecting again."},
    };
    const int panes = m_widget->vertDividerSplitView()->height();
    for (const auto& row : lines) {
        SCOPED_TRACE(row.name);
        QWidget* line = row.line;
        ASSERT_TRUE(line);
        EXPECT_FALSE(line->isVisible());
        (m_widget.get()->*row.set)(row.text);
        QApplication::processEvents();
        EXPECT_TRUE(line->isVisible());
        auto* label = line->findChild<QLabel*>(QString::fromLatin1(row.name) + QStringLiteral("Text"));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text().toStdString(), row.text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(line->accessibleName().toStdString(), row.text);
        EXPECT_LT(m_widget->vertDividerSplitView()->height(), panes);
    }
    // Both up: the stores' warning along the foot, the notice right above.
    QWidget* warning = m_widget->storeWarningLine();
    QWidget* notice = m_widget->connectionNoticeLine();
    EXPECT_EQ(warning->geometry().bottom(), m_widget->centralWidget()->height() - 1) << "along the foot";
    EXPECT_EQ(notice->geometry().bottom() + 1, warning->geometry().top());
    for (const auto& row : lines) (m_widget.get()->*row.set)("");
    QApplication::processEvents();
    EXPECT_FALSE(warning->isVisible());
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(m_widget->vertDividerSplitView()->height(), panes);
}

// The desktop's close (the frame's button, Alt+F4) never ends the program:
// without a tray the window is minimised, with one it is hidden. The
// application's own close when it quits is never refused.
TEST_F(KXMainWindowWidgetTest, TheDesktopsCloseMinimisesWithoutATrayAndHidesWithOne) {
    makeWindow();
    // A close from the window system is spontaneous; notify() keeps the
    // flag that sendEvent() would clear.
    const auto desktopClose = [this] {
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        QApplication::instance()->notify(m_widget->windowHandle(), &close);
        QApplication::processEvents();
    };
    desktopClose();
    EXPECT_TRUE(m_widget->isVisible());
    EXPECT_TRUE(m_widget->isMinimized());
    m_controller->showWindow();
    EXPECT_FALSE(m_widget->isMinimized());

    bool tray = true;
    m_widget->setTrayShown([&tray] { return tray; });
    desktopClose();
    EXPECT_FALSE(m_widget->isVisible());
    m_controller->showWindow();
    EXPECT_TRUE(m_widget->isVisible());

    tray = false;
    EXPECT_TRUE(m_widget->close());
    EXPECT_FALSE(m_widget->isVisible());
}

TEST_F(KXMainWindowWidgetTest, TheTitleCarriesTheUnreadTotalWhileNothingBesideShowsIt) {
    makeWindow();
    EXPECT_EQ(m_widget->windowTitle(), QStringLiteral("KX"));
    m_controller->onchangeUnreadstatus(3);
    EXPECT_EQ(m_widget->windowTitle(), QStringLiteral("(3) KX"));
    m_controller->onchangeUnreadstatus(150);
    EXPECT_EQ(m_widget->windowTitle(), QStringLiteral("(99+) KX"));
    m_widget->setUnreadShownBeside([] { return true; });
    EXPECT_EQ(m_widget->windowTitle(), QStringLiteral("KX"));
    m_widget->setUnreadShownBeside({});
    m_controller->onchangeUnreadstatus(0);
    EXPECT_EQ(m_widget->windowTitle(), QStringLiteral("KX"));
}

TEST_F(KXMainWindowWidgetTest, PictureOnlyButtonsCarryTheirTexts) {
    makeWindow();
    const std::pair<KXHoverImageButton*, const char*> buttons[] = {
        {m_widget->userBtn(), "My Profile"},
        {m_widget->statusBtn(), "Status"},
        {m_widget->sessionBtn(), "Conversations"},
        {m_widget->organzationBtn(), "Contacts"},
        {m_widget->mailBtn(), "Mail"},
        {m_widget->settingBtn(), "setting"},
    };
    for (const auto& [button, key] : buttons) {
        SCOPED_TRACE(key);
        EXPECT_EQ(button->accessibleName().toStdString(), kxText(key));
        EXPECT_EQ(button->toolTip().toStdString(), kxText(key));
    }
}

TEST_F(KXMainWindowWidgetTest, TheSideBarAndPanesShowWhatTheControllerHolds) {
    makeWindow();
    // At start: sessions highlighted, no mail badge, the head stand-in.
    EXPECT_EQ(m_widget->sessionBtn()->hoverState(), 3);
    EXPECT_FALSE(m_widget->mailBtn()->drawsBadge());
    EXPECT_EQ(m_widget->userBtn()->defaultImage().toImage(),
              kxMainWindowImage(QStringLiteral("geren"), 40, m_widget->devicePixelRatioF()).toImage());
    // Unread messages put a dot without a number on the sessions button.
    m_controller->onchangeUnreadstatus(120);
    EXPECT_TRUE(m_widget->sessionBtn()->drawsBadge());
    EXPECT_EQ(m_widget->sessionBtn()->badgeText(), QString());
    EXPECT_EQ(m_widget->dockBadgeLabel(), "99+");
    m_controller->onchangeUnreadstatus(0);
    EXPECT_FALSE(m_widget->sessionBtn()->drawsBadge());

    // The spinner over the presence button.
    m_controller->startStatusBtnAnimation();
    EXPECT_TRUE(m_widget->statusBtnIndicator()->isVisible());
    m_controller->stopStatusBtnAnimation();
    EXPECT_FALSE(m_widget->statusBtnIndicator()->isVisible());

    // The contacts tab and back: the left pane swaps, the right pane follows.
    QTest::mouseClick(m_widget->organzationBtn(), Qt::LeftButton);
    EXPECT_EQ(m_widget->mainLeftView()->pane(), KXMainWindowView::LeftPane::Organzation);
    EXPECT_EQ(m_widget->mainRightView()->currentView(), m_widget->mainRightView()->placeholderView());
    EXPECT_EQ(m_widget->mainRightView()->placeholderText().toStdString(), kxText("no selected contact"));
    m_controller->mainRightView().setStatus(6);
    EXPECT_EQ(m_widget->mainRightView()->currentView(),
              m_widget->mainRightView()->contentView(KXMainRightViewDisplay::Content::MemberList));
    QTest::mouseClick(m_widget->sessionBtn(), Qt::LeftButton);
    EXPECT_EQ(m_widget->mainLeftView()->pane(), KXMainWindowView::LeftPane::Sessions);
    EXPECT_EQ(m_widget->mainRightView()->placeholderText().toStdString(), kxText("no selected session"));
    EXPECT_EQ(leftWidth(), KXMainWindowController::kLeftPaneWidth);
}

TEST_F(KXMainWindowWidgetTest, ThePresenceLooksFollowTheKind) {
    makeWindow();
    m_head = QImage(48, 48, QImage::Format_ARGB32);
    m_head.fill(QColor(200, 30, 30));
    m_center.setCurrentkind(4);
    const QImage busy = m_widget->statusBtn()->defaultImage().toImage();
    const QImage coloured = m_widget->userBtn()->defaultImage().toImage();
    m_center.setCurrentkind(6);
    const QImage offline = m_widget->statusBtn()->defaultImage().toImage();
    const QImage grey = m_widget->userBtn()->defaultImage().toImage();
    EXPECT_NE(busy, offline);
    // The offline picture is grey: its centre has no colour left.
    const QColor centre = grey.pixelColor(grey.width() / 2, grey.height() / 2);
    EXPECT_EQ(centre.red(), centre.green());
    EXPECT_NE(coloured.pixelColor(coloured.width() / 2, coloured.height() / 2).red(),
              coloured.pixelColor(coloured.width() / 2, coloured.height() / 2).green());
    // Both are discs with a thin dark border: clear corners, the border at
    // the middle of the left edge.
    for (const QImage& picture : {coloured, grey}) {
        EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
        const QColor edge = picture.pixelColor(0, picture.height() / 2);
        const QColor inside = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        EXPECT_LT(edge.red(), inside.red() - 10);
        EXPECT_GT(edge.alpha(), 200);
    }
}

TEST_F(KXMainWindowWidgetTest, ShellWindowOffersSwitchAccountAndQuitAndPicturesTheWindow) {
    int quits = 0;
    int switches = 0;
    {
        {
            // Gone before the next turn of the loop, the shell leaves nothing
            // behind that would still make its applications tab.
            KXMainWindowShell early([] {}, [] {}, nullptr, m_controller.get());
        }
        QApplication::processEvents();
        KXMainWindowShell shell([&] { ++quits; }, [&] { ++switches; }, nullptr, m_controller.get());
        EXPECT_FALSE(shell.isWindowLoaded());
        // The hidden applications tab gets its grid on the next turn, not in
        // the one that makes the window, and keeps its title.
        QTabWidget* tabs = shell.window()->mainLeftView()->organzationListView();
        const QString appsTitle = tabs->tabText(3);
        EXPECT_EQ(dynamic_cast<KXAppListWidget*>(tabs->widget(3)), nullptr);
        QApplication::processEvents();
        EXPECT_NE(dynamic_cast<KXAppListWidget*>(tabs->widget(3)), nullptr);
        EXPECT_EQ(tabs->tabText(3), appsTitle);
        EXPECT_EQ(m_controller->sessionListController(), &shell.sessionList());
        shell.showWindow();
        EXPECT_TRUE(shell.isWindowLoaded());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.window()));
        EXPECT_EQ(shell.window()->windowTitle(), QStringLiteral("KX"));

        QMenu* menu = nullptr;
        for (QAction* action : shell.window()->menuBar()->actions())
            if (action->text() == QStringLiteral("KX")) menu = action->menu();
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            if (action->text().toStdString() == kxText("Switch account")) action->trigger();
            if (action->text().toStdString() == kxText("Quit")) action->trigger();
        }
        EXPECT_EQ(switches, 1);
        EXPECT_EQ(quits, 1);

        // The delegate's reconnection reaches the controller and the spinner.
        m_core.calls.clear();
        shell.onReconnect();
        EXPECT_EQ(m_core.calls, std::vector<std::string>{"reconnect"});
        shell.startStatusBtnAnimation();
        EXPECT_TRUE(shell.window()->statusBtnIndicator()->isVisible());
        shell.stopStatusBtnAnimation();
        EXPECT_FALSE(shell.window()->statusBtnIndicator()->isVisible());

        // The session list shows in the left pane; two sessions, one unread.
        auto one = message(0, "hello");
        auto two = message(0, "again");
        two->setJid("other");
        shell.sessionList().addMessageToArray(*one);
        shell.sessionList().addMessageToArray(*two);
        m_loop.runPending();
        shell.startStatusBtnAnimation();
        shell.window()->resize(1000, 680);
        QApplication::processEvents();

        TempFolder pictures("kx-mainwindow-picture");
        const QString path = QString::fromStdString(pictures.path() + "/main-window.png");
        ASSERT_TRUE(shell.window()->grab().save(path));
        std::cout << "main window picture: " << path.toStdString() << std::endl;
        EXPECT_EQ(QImage(path).width(), shell.window()->grab().width());
    }
    // The shell gone, the controller holds nothing of it.
    EXPECT_EQ(m_controller->window(), nullptr);
    EXPECT_EQ(m_controller->sessionListController(), nullptr);
}
