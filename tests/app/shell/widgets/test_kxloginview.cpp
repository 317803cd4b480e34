// The login panel offscreen, driven with keys and clicks: a sign-in from
// the keyboard reaches the core, type-ahead and Backspace, the shake ends
// where it started, and a picture of the idle window.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "app/shell/kxloginwindow.h"
#include "app/shell/kxqtmainloop.h"
#include "app/shell/widgets/kxloginanimationview.h"
#include "app/shell/widgets/kxloginview.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxlogintestsupport.h"
#include "tests/support/temphome.h"

namespace {

class KXloginViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainLoop::install(&loop);
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        defaults->setBool(true, "switchAccount");  // no auto-login here
        center = std::make_unique<KXServiceCenter>(*defaults);
        storage = KXUserStorage::openInFolder(home.root());
        userDB = std::make_unique<KXUserDBService>(storage.get());
    }
    void TearDown() override {
        view.reset();
        window.reset();
        platform::MainLoop::uninstall(&loop);
    }
    void save(const std::string& account, const std::string& password) {
        userDB->addUserWithJID(account, password, 1, false);
        userDB->getAccountList();
    }
    void open() {
        KXLoginWindow::Environment env;
        env.core = &core;
        env.userDB = userDB.get();
        env.serviceCenter = center.get();
        env.defaults = defaults.get();
        env.alerts = &alerts;
        window = std::make_unique<KXLoginWindow>(env);
        view = std::make_unique<KXloginView>(window.get(), [](const std::string&) { return QImage(); });
        window->setView(view.get());
        window->awakeFromNib();
        view->move(200, 150);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    TempHomeFolder home{"kx-loginview"};
    KXQtMainLoop loop;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    std::unique_ptr<KXUserStorage> storage;
    std::unique_ptr<KXUserDBService> userDB;
    kxshelltest::FakeLoginCore core;
    kxshelltest::FakeAlerts alerts;
    std::unique_ptr<KXLoginWindow> window;
    std::unique_ptr<KXloginView> view;
};

TEST_F(KXloginViewTest, TypingAndReturnStartsALoginAndShowsTheRing) {
    open();
    QTest::keyClick(view->userField(), Qt::Key_Return);  // empty account: swallowed
    EXPECT_TRUE(alerts.alerts.empty());
    QTest::keyClicks(view->userField(), "bob@corp.example");
    QTest::keyClicks(view->passWordField(), "hunter22");
    QTest::keyClick(view->passWordField(), Qt::Key_Return);
    ASSERT_EQ(core.logins.size(), 1u);
    EXPECT_EQ(core.logins[0].node, "bob#corp.example");
    EXPECT_EQ(core.logins[0].password, "hunter22");
    EXPECT_TRUE(view->loginAnimationView()->isRunning());
    EXPECT_TRUE(view->inputBoxView()->isHidden());
    EXPECT_FALSE(view->cancelBtn()->isHidden());
    QTest::mouseClick(view->cancelBtn(), Qt::LeftButton);
    EXPECT_EQ(core.logouts, 1);
    EXPECT_FALSE(view->loginAnimationView()->isRunning());
    EXPECT_FALSE(view->inputBoxView()->isHidden());
}

TEST_F(KXloginViewTest, TypeAheadCompletesAndBackspaceShortens) {
    save("alice", "password1");
    save("zed", "password2");  // most recent: shown at first
    open();
    EXPECT_EQ(view->userField()->text(), "zed");
    view->userField()->clear();
    view->userField()->setFocus();
    QTest::keyClicks(view->userField(), "al");
    EXPECT_EQ(view->userField()->text(), "alice");
    EXPECT_EQ(view->userField()->selectedText(), "ice");
    EXPECT_EQ(view->passWordField()->text(), "password1");
    EXPECT_TRUE(view->remeberbtn()->isChecked());
    QTest::keyClick(view->userField(), Qt::Key_Backspace);  // removes the selected tail
    EXPECT_EQ(view->userField()->text(), "al");
    EXPECT_EQ(view->passWordField()->text(), "");
    EXPECT_FALSE(view->remeberbtn()->isChecked());
}

TEST_F(KXloginViewTest, AShortPasswordShakesTheWindowBackIntoPlace) {
    open();
    const QPoint start = view->pos();
    QTest::keyClicks(view->userField(), "bob");
    QTest::keyClicks(view->passWordField(), "123");
    QTest::keyClick(view->passWordField(), Qt::Key_Return);
    EXPECT_EQ(alerts.alerts.size(), 1u);
    EXPECT_TRUE(view->isShaking());
    bool moved = false;
    for (int i = 0; i < 100 && view->isShaking(); ++i) {
        QTest::qWait(10);
        moved = moved || view->pos() != start;
    }
    EXPECT_FALSE(view->isShaking());
    EXPECT_TRUE(moved);
    EXPECT_EQ(view->pos(), start);
    EXPECT_TRUE(core.logins.empty());
}

TEST_F(KXloginViewTest, PictureOfTheIdleWindowWithAChineseAccount) {
    save("张伟@corp.example", "password1");
    open();
    EXPECT_EQ(view->userField()->text(), QString::fromUtf8("张伟@corp.example"));
    const QImage picture = view->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    const std::string path = home.root() + "/kxloginview-idle.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(path)));
    std::cerr << "[picture] " << path << '\n';
}

}  // namespace
