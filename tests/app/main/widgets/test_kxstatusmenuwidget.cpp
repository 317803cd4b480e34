// The status menu widgets offscreen: the menu in a window's menu bar and the
// tray icon's menu follow the delegate (hidden until the first main window,
// one check mark), their items call the delegate, and the tray icon draws the
// unread total.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "app/common/widgets/kxalertsheetpresenter.h"
#include "app/main/kxdocktile.h"
#include "app/main/widgets/kxstatusmenuwidget.h"
#include "app/main/widgets/kxtrayicon.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxsettingwindowcontroller.h"
#include "platform/testmainloop.h"
#include "tests/app/shell/kxstatustestsupport.h"

namespace {

class KXStatusMenuWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        KXAppDelegate::Environment env;
        env.quitApplication = [this] { ++quits; };
        app = std::make_unique<kxshelltest::StatusTestDelegate>("kx-statusmenuwidget", env);
        delegate = app->delegate.get();
        delegate->installUserEventAndNotification();
        delegate->hideStatusMenus();
    }
    void TearDown() override {
        // The widgets go before the delegate they are views of.
        window.reset();
        tray.reset();
    }
    void firstMainWindow() {
        delegate->applicationShouldHandleReopen(false);
        loop.runPending();
        mainWindow = app->mainWindow;
        mainWindow->calls.clear();
    }
    static std::vector<QString> checkedNames(const KXStatusMenuWidget& menu) {
        std::vector<QString> names;
        for (QAction* action : menu.actions())
            if (action->isChecked()) names.push_back(action->objectName());
        return names;
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    int quits = 0;
    std::unique_ptr<kxshelltest::StatusTestDelegate> app;
    KXAppDelegate* delegate = nullptr;
    kxshelltest::StatusTestMainWindow* mainWindow = nullptr;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<KXTrayIcon> tray;
    KXDockTile tile;
};

TEST_F(KXStatusMenuWidgetTest, TheMenuBarsMenuIsHiddenUntilTheFirstMainWindow) {
    window = std::make_unique<QMainWindow>();
    KXStatusMenuWidget* menu = kxAddStatusMenu(window->menuBar(), *delegate);
    ASSERT_EQ(window->menuBar()->actions().size(), 2);
    EXPECT_EQ(window->menuBar()->actions()[0], menu->menuAction());
    EXPECT_FALSE(menu->menuAction()->isVisible());
    EXPECT_FALSE(menu->itemAction(KXStatusMenuItem::Online)->isEnabled());

    firstMainWindow();
    EXPECT_TRUE(menu->menuAction()->isVisible());
    EXPECT_TRUE(menu->namedAction("onScreenCapture")->isVisible());
    for (const KXStatusMenuItem item : kKXStatusMenuItemsInOrder) EXPECT_TRUE(menu->itemAction(item)->isEnabled());
}

// In the menu bar the items sit where a Linux desktop has them: Preferences…
// at the top of the application menu (Ctrl+,), above Switch Account and
// Quit; About and Check for Updates… in Help; the status menu keeps the
// presences, one exclusive group of radio items, and the window's actions.
TEST_F(KXStatusMenuWidgetTest, TheMenuBarHasTheApplicationStatusAndHelpMenusByDesktopHabit) {
    window = std::make_unique<QMainWindow>();
    QMenu* application = window->menuBar()->addMenu(QStringLiteral("KX"));
    application->addAction(QString::fromStdString(kxText("Switch account")));
    application->addAction(QString::fromStdString(kxText("Quit")));
    KXStatusMenuWidget* status = kxAddStatusMenu(window->menuBar(), *delegate, application);
    const auto names = [](const QMenu& menu) {
        std::vector<QString> shown;
        for (QAction* action : menu.actions())
            shown.push_back(action->isSeparator()            ? QStringLiteral("-")
                            : action->objectName().isEmpty() ? action->text()
                                                             : action->objectName());
        return shown;
    };
    const QString switchText = QString::fromStdString(kxText("Switch account"));
    const QString quitText = QString::fromStdString(kxText("Quit"));
    EXPECT_EQ(names(*application), (std::vector<QString>{"showPreferenceWindow", "-", switchText, quitText}));
    EXPECT_EQ(application->actions().front()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(application->actions().front()->text(), QString::fromUtf8("Preferences\u2026"));
    EXPECT_EQ(names(*status),
              (std::vector<QString>{"onUserOnline", "onUserBusy", "onUserAway", "onUserHide", "onUserLogOut", "-",
                                    "showMainWindow", "openmail", "onScreenCapture"}));
    ASSERT_EQ(window->menuBar()->actions().size(), 3);
    QMenu* help = window->menuBar()->actions()[2]->menu();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->title().toStdString(), kxText("Help"));
    EXPECT_EQ(names(*help), (std::vector<QString>{"showMenuAbout", "checkVersionUpdate"}));

    // One group, exclusive: shown as radio items.
    QActionGroup* group = status->itemAction(KXStatusMenuItem::Online)->actionGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->isExclusive());
    for (const KXStatusMenuItem item : kKXStatusMenuItemsInOrder)
        EXPECT_EQ(status->itemAction(item)->actionGroup(), group);

    // The items made for these menus call the delegate: Preferences… asks
    // for the settings with all their pages (no login window shows).
    KXSettingWindowController& settings = KXSettingWindowController::shareInstance();
    settings.setIsOnlyNetWorkSetting(true);
    application->actions().front()->trigger();
    EXPECT_FALSE(settings.isOnlyNetWorkSetting());
}

TEST_F(KXStatusMenuWidgetTest, TheTrayMenuHidesOnlyThePresenceAndCaptureItems) {
    tray = std::make_unique<KXTrayIcon>(*delegate, tile);
    KXStatusMenuWidget& menu = tray->menu();
    for (const KXStatusMenuItem item : kKXStatusMenuItemsInOrder) EXPECT_FALSE(menu.itemAction(item)->isVisible());
    EXPECT_FALSE(menu.namedAction("onScreenCapture")->isVisible());
    for (const char* always :
         {"showMainWindow", "showPreferenceWindow", "showMenuAbout", "checkVersionUpdate", "terminate"})
        EXPECT_TRUE(menu.namedAction(always)->isVisible()) << always;
    firstMainWindow();
    for (const KXStatusMenuItem item : kKXStatusMenuItemsInOrder) EXPECT_TRUE(menu.itemAction(item)->isVisible());
}

// The capture item shows the capture hot key's combination beside its text,
// as menus show shortcuts, and nothing once the hot key is cleared.
TEST_F(KXStatusMenuWidgetTest, TheCaptureItemShowsTheCaptureCombination) {
    window = std::make_unique<QMainWindow>();
    KXStatusMenuWidget* menu = kxAddStatusMenu(window->menuBar(), *delegate);
    QAction* capture = menu->namedAction("onScreenCapture");
    const QString plain = QString::fromStdString(kxText("Screen Capture"));
    EXPECT_EQ(capture->text(), plain);
    menu->setScreenCaptureShortcut("Ctrl+Shift+A");
    EXPECT_EQ(capture->text(), plain + QStringLiteral("\tCtrl+Shift+A"));
    EXPECT_TRUE(capture->shortcut().isEmpty()) << "the hot key is global, not the menu's";
    menu->setScreenCaptureShortcut("");
    EXPECT_EQ(capture->text(), plain);
}

TEST_F(KXStatusMenuWidgetTest, ItemsCallTheDelegateAndBothMenusShowOneMark) {
    window = std::make_unique<QMainWindow>();
    KXStatusMenuWidget* bar = kxAddStatusMenu(window->menuBar(), *delegate);
    tray = std::make_unique<KXTrayIcon>(*delegate, tile);
    firstMainWindow();
    struct Case {
        KXStatusMenuWidget* menu;
        const char* name;
        std::string call;
        std::uint64_t userKind;
    };
    const std::vector<Case> cases = {
        {bar, "onUserBusy", "onUserBusy", 4},           {&tray->menu(), "onUserAway", "onUserAway", 5},
        {bar, "onUserHide", "onUserHide", 255},         {&tray->menu(), "onUserOnline", "onUserOnline", 1},
        {bar, "onUserLogOut", "onUserLogOut", 6},       {bar, "showMainWindow", "showWindow", 6},
        {&tray->menu(), "openmail", "openSelfMail", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mainWindow->calls.clear();
        QAction* action = c.menu->namedAction(c.name);
        ASSERT_NE(action, nullptr);
        action->trigger();
        EXPECT_EQ(mainWindow->calls, std::vector<std::string>{c.call});
        EXPECT_EQ(delegate->userKind(), c.userKind);
        const QString checked = c.userKind == 4     ? "onUserBusy"
                                : c.userKind == 5   ? "onUserAway"
                                : c.userKind == 255 ? "onUserHide"
                                : c.userKind == 1   ? "onUserOnline"
                                                    : "onUserLogOut";
        EXPECT_EQ(checkedNames(*bar), std::vector<QString>{checked});
        EXPECT_EQ(checkedNames(tray->menu()), std::vector<QString>{checked});
    }
    tray->menu().namedAction("terminate")->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(KXStatusMenuWidgetTest, TheTrayIconDrawsTheTotalOnABadgeAndInTheTooltip) {
    tray = std::make_unique<KXTrayIcon>(*delegate, tile);
    constexpr int size = 64;
    // The badge's corner: red with a total, the blue mark without.
    auto corner = [](const QImage& image) { return image.pixelColor(size - 8, 8); };
    struct Case {
        std::int64_t total;
        QString tip;
        bool badge;
    };
    const std::vector<Case> cases = {{0, "VelaKX", false},
                                     {7, "VelaKX\n7 unread messages", true},
                                     {150, "VelaKX\n99+ unread messages", true},
                                     {-3, "VelaKX", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        tile.setUnreadTotal(c.total);
        EXPECT_EQ(tray->trayIcon().toolTip(), c.tip);
        const QImage image = tray->trayIcon().icon().pixmap(size, size).toImage();
        const QColor pixel = corner(image);
        if (c.badge) {
            EXPECT_GT(pixel.red(), 200);
            EXPECT_LT(pixel.blue(), 100);
        } else {
            EXPECT_LT(pixel.red(), 100);
            EXPECT_GT(pixel.blue(), 200);
        }
    }
    // "99+" fits: the badge grows to the left but stays inside the icon.
    const QImage wide = KXTrayIcon::iconImage("99+", size);
    EXPECT_GT(wide.pixelColor(size / 3, 8).red(), 200);
    EXPECT_GT(wide.pixelColor(size - 1, size / 4).red(), 150);
}

}  // namespace

namespace {

TEST_F(KXStatusMenuWidgetTest, AClickOnTheTrayIconReopensOnlyWithoutVisibleWindows) {
    tray = std::make_unique<KXTrayIcon>(*delegate, tile);
    QWidget visible;
    visible.show();
    emit tray->trayIcon().activated(QSystemTrayIcon::Trigger);
    loop.runPending();
    EXPECT_EQ(app->mainWindow, nullptr);
    EXPECT_TRUE(delegate->statusMenuHidden());

    // A minimised window is not one the user sees, nor one outside the
    // window manager's care (the tray's own icon window on an X11 tray): the
    // click reopens.
    QWidget embedded(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    embedded.show();
    visible.showMinimized();
    emit tray->trayIcon().activated(QSystemTrayIcon::Trigger);
    loop.runPending();
    ASSERT_NE(app->mainWindow, nullptr);
    EXPECT_EQ(app->mainWindow->calls, std::vector<std::string>{"showWindow"});
    app->mainWindow->calls.clear();

    visible.hide();
    // The menu's own reason is not a click.
    emit tray->trayIcon().activated(QSystemTrayIcon::Context);
    loop.runPending();
    EXPECT_TRUE(app->mainWindow->calls.empty());

    emit tray->trayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(app->mainWindow->calls.empty());  // shown on the next turn
    loop.runPending();
    EXPECT_EQ(app->mainWindow->calls, std::vector<std::string>{"showWindow"});
    EXPECT_FALSE(delegate->statusMenuHidden());
}

// An alert of kx is no window the click could stand for: one waiting on
// the hidden main window (a store's fault while kx is in the tray) or one
// standing on its own, asked or not, the click shows the main window.
TEST_F(KXStatusMenuWidgetTest, AClickOnTheTrayIconReopensWhateverAlertIsUp) {
    tray = std::make_unique<KXTrayIcon>(*delegate, tile);
    QWidget hiddenMain;
    KXAlertSheetPresenter presenter;
    KXAlertRequest onHiddenMain;
    onHiddenMain.window = &hiddenMain;
    onHiddenMain.message = "The history was made again";
    onHiddenMain.unasked = true;
    KXAlertRequest freeStanding;
    freeStanding.message = "A newer version";
    freeStanding.unasked = true;
    KXAlertRequest asked;
    asked.message = "Current is the latest version";
    for (const KXAlertRequest& request : {onHiddenMain, freeStanding, asked}) {
        SCOPED_TRACE(request.message);
        presenter.show(request, [](long) {});
        if (app->mainWindow) app->mainWindow->calls.clear();
        emit tray->trayIcon().activated(QSystemTrayIcon::Trigger);
        loop.runPending();
        ASSERT_NE(app->mainWindow, nullptr);
        EXPECT_EQ(app->mainWindow->calls, std::vector<std::string>{"showWindow"});
    }
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget)) widget->close();
}

}  // namespace
