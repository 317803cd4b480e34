// The About window and the older preferences window offscreen.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/shell/kxmenuaboutwindowcontroller.h"
#include "app/shell/kxpreferencecontroller.h"
#include "app/shell/kxqtmainloop.h"
#include "app/shell/widgets/kxaboutviewwidget.h"
#include "app/shell/widgets/kxmenuaboutwindowwidget.h"
#include "app/shell/widgets/kxpreferencewindowwidget.h"
#include "app/shell/widgets/kxserverviewwidget.h"
#include "app/shell/widgets/kxshortcutrecorder.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/kxversion.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxsettingstestsupport.h"
#include "tests/support/screenshot.h"
#include "tests/support/temphome.h"

namespace {

// Real widgets are shown under their controllers, and their labels, tabs and buttons are read
// back. The about test closes the window by its own button and opens it again through the
// controller. The preferences test switches between the network-only and the full set of tabs,
// then closes the window and looks for the saved server in the defaults. Both use a temporary home
// folder.
TEST(KXMenuAboutWindowWidgetTest, BorderlessAboutWindowClosesAndComesBackTheSame) {
    TempHomeFolder home{"kx-aboutwindow"};
    KXMenuAboutWindowController controller;
    KXMenuAboutWindowWidget widget(&controller);
    GlobalConfig::instance().setClientVersion("0.9.0");
    GlobalConfig::instance().setBuildNumber(123);
    controller.setWindow(&widget);
    controller.showWindow();
    // Showing is asynchronous in Qt, so the test waits for the window to be on screen before it
    // looks at visibility and geometry.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    EXPECT_TRUE(widget.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(widget.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(widget.aboutView()->aboutVersionTextField()->text(), "For Linux 0.9.0 (build 123)");
    // A person can copy the version.
    EXPECT_TRUE(widget.aboutView()->aboutVersionTextField()->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    // GlobalConfig is shared by the process, so the product's values go back as soon as the
    // version label has been checked.
    GlobalConfig::instance().setClientVersion(kKXProductVersion);
    GlobalConfig::instance().setBuildNumber(kKXBuildNumber);
    EXPECT_EQ(widget.aboutView()->aboutCompleTextField()->text(), "KX Software");
    // The window is on screen by now, so this label is really hidden and not just waiting for its
    // window to appear.
    EXPECT_FALSE(widget.aboutView()->aboutTextField()->isVisible());
    KXHoverImageButton* close = widget.closeButton();
    EXPECT_EQ(close->geometry(), QRect(10, 8, 14, 16));
    EXPECT_FALSE(close->shownImage().isNull());
    const std::string saved = kxtest::saveWidgetScreenshot(widget, home.root(), "about-window");
    EXPECT_FALSE(saved.empty());

    // Closing may only hide the window: the widget lives on the stack, and the controller shows
    // the same object again.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(widget.isVisible());
    controller.showWindow();
    EXPECT_TRUE(widget.isVisible());
    EXPECT_EQ(controller.window(), &widget);
}

TEST(KXPreferenceWindowWidgetTest, TabsFollowTheModeAndClosingSavesTheServer) {
    TempHomeFolder home{"kx-preferencewindow"};
    // The loop is installed before the inner block and uninstalled after it, so the defaults,
    // controller and widget are created and destroyed while it is in place.
    KXQtMainLoop loop;
    platform::MainLoop::install(&loop);
    {
        platform::UserDefaults defaults(home.root() + "/config/kx.plist");
        // Stored before the controller and widget exist, so the recorder has to pick it up from
        // the defaults. The pair of 13 and the command modifier must read "Ctrl+Alt+W".
        defaults.setObject(platform::Value(kxRecorderValue({13, kKXModifierCommand})), "showMain");
        kxsettingstest::FakeHotKeyService hotKeys;
        kxsettingstest::FakeScreenCapture capture;
        KXPreferenceController controller(&defaults, &hotKeys, &capture);
        // Declared after the controller it is given, so it is destroyed first.
        KXPreferenceWindowWidget widget(&controller);
        controller.setIsOnlyNetWorkSetting(true);
        controller.setWindow(&widget);
        controller.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        EXPECT_EQ(widget.tabIdentifiers(), (std::vector<std::string>{"server", "about"}));
        EXPECT_EQ(widget.tabView()->tabText(0), "Server");
        EXPECT_EQ(widget.recorder(KXHotKeyRecorder::ShowMain)->displayText(), "Ctrl+Alt+W");

        // The mode changes while the window is still open; the two hidden tabs must return in
        // front of the others, not at the end.
        controller.setIsOnlyNetWorkSetting(false);
        controller.showWindow();
        EXPECT_EQ(widget.tabIdentifiers(), (std::vector<std::string>{"hotkey", "alert", "server", "about"}));

        // The window is closed through Qt here, not through the controller, and the save must
        // still happen: the emptied host is stored as the default server.
        widget.serverPage()->serverTextField()->clear();
        widget.close();
        EXPECT_EQ(defaults.stringForKey("server"), GlobalConfig::defaultLoginServer());
    }
    // The loop is a local object, so it must not stay installed once this function returns.
    platform::MainLoop::uninstall(&loop);
}

}  // namespace
