// The settings window offscreen, opened from the login panel's network
// button: typing into the server page, OK and Cancel, the port field
// refusing letters, and a picture of the page.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "app/shell/kxloginwindow.h"
#include "app/shell/kxqtmainloop.h"
#include "app/shell/kxsettingwindowcontroller.h"
#include "app/shell/widgets/kxloginview.h"
#include "app/shell/widgets/kxserverviewwidget.h"
#include "app/shell/widgets/kxsettingwindowwidget.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/bridge/globalconfig.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxlogintestsupport.h"
#include "tests/support/temphome.h"

namespace {

class KXSettingWindowWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainLoop::install(&loop);
        defaults = std::make_unique<platform::UserDefaults>(path());
        defaults->setBool(true, "switchAccount");  // no auto-login here
        defaults->setObject(platform::Value("127.0.0.1"), "server");
        defaults->setInteger(5300, "port");
        center = std::make_unique<KXServiceCenter>(*defaults);
        storage = KXUserStorage::openInFolder(home.root());
        userDB = std::make_unique<KXUserDBService>(storage.get());
        settings = std::make_unique<KXSettingWindowController>(defaults.get());
        KXLoginWindow::Environment env;
        env.core = &core;
        env.userDB = userDB.get();
        env.serviceCenter = center.get();
        env.defaults = defaults.get();
        env.alerts = &alerts;
        env.settings = settings.get();
        window = std::make_unique<KXLoginWindow>(env);
        view = std::make_unique<KXloginView>(window.get(), [](const std::string&) { return QImage(); });
        window->setView(view.get());
        window->awakeFromNib();
        view->move(200, 150);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override {
        view.reset();
        window.reset();
        settings.reset();
        platform::MainLoop::uninstall(&loop);
    }
    std::string path() const { return home.root() + "/config/kx.plist"; }
    // Clicks the network button; the settings window it opened.
    KXSettingWindowWidget* openSettings() {
        QTest::mouseClick(view->networkSetting(), Qt::LeftButton);
        auto* shown = dynamic_cast<KXSettingWindowWidget*>(settings->window());
        if (shown) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(shown));
        }
        return shown;
    }
    static void retype(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    TempHomeFolder home{"kx-settingwindow"};
    KXQtMainLoop loop;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    std::unique_ptr<KXUserStorage> storage;
    std::unique_ptr<KXUserDBService> userDB;
    kxshelltest::FakeLoginCore core;
    kxshelltest::FakeAlerts alerts;
    std::unique_ptr<KXSettingWindowController> settings;
    std::unique_ptr<KXLoginWindow> window;
    std::unique_ptr<KXloginView> view;
};

TEST_F(KXSettingWindowWidgetTest, NetworkButtonOpensThePageAndOkStoresTheEdits) {
    KXSettingWindowWidget* shown = openSettings();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(settings->isOnlyNetWorkSetting());
    KXServerViewWidget* page = shown->serverPage();
    EXPECT_EQ(page->serverTextField()->text(), "127.0.0.1");
    EXPECT_EQ(page->portTextField()->text(), "5300");

    retype(page->serverTextField(), "  127.0.0.9 ");
    retype(page->portTextField(), "70a000");  // the letter is refused
    EXPECT_EQ(page->portTextField()->text(), "70000");
    QTest::mouseClick(shown->okButton(), Qt::LeftButton);
    EXPECT_FALSE(shown->isVisible());
    EXPECT_EQ(defaults->stringForKey("server"), "127.0.0.9");
    EXPECT_EQ(defaults->integerForKey("port"), 5222);  // above 65535
    EXPECT_EQ(GlobalConfig::instance().loginServer(), "127.0.0.9");
    EXPECT_EQ(GlobalConfig::instance().port(), 5222);
    QTest::qWait(50);  // the next turn writes the file
    EXPECT_EQ(platform::UserDefaults(path()).stringForKey("server"), "127.0.0.9");
}

TEST_F(KXSettingWindowWidgetTest, CancelAndTheCloseButtonLeaveTheDefaults) {
    KXSettingWindowWidget* shown = openSettings();
    ASSERT_NE(shown, nullptr);
    KXServerViewWidget* page = shown->serverPage();
    retype(page->serverTextField(), "elsewhere");
    QTest::mouseClick(shown->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(shown->isVisible());
    EXPECT_EQ(defaults->stringForKey("server"), "127.0.0.1");

    ASSERT_EQ(openSettings(), shown);  // one window, fields reloaded
    EXPECT_EQ(page->serverTextField()->text(), "127.0.0.1");
    retype(page->portTextField(), "8080");
    shown->close();
    EXPECT_FALSE(shown->isVisible());
    EXPECT_EQ(defaults->integerForKey("port"), 5300);

    openSettings();
    QTest::mouseClick(page->resetbtn(), Qt::LeftButton);
    EXPECT_EQ(page->serverTextField()->text().toStdString(), GlobalConfig::defaultLoginServer());
    EXPECT_EQ(page->portTextField()->text(), "5222");
    EXPECT_EQ(defaults->integerForKey("port"), 5300);  // not before OK
}

TEST_F(KXSettingWindowWidgetTest, PictureOfTheServerPage) {
    KXSettingWindowWidget* shown = openSettings();
    ASSERT_NE(shown, nullptr);
    const QImage picture = shown->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    const std::string path = home.root() + "/kxsettingwindow-server.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(path)));
    std::cerr << "[picture] " << path << '\n';
}

}  // namespace
