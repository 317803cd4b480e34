// The login panel offscreen, driven with keys and clicks: a sign-in from
// the keyboard reaches the core (Return from a field or a check box, a
// focused button's Return its own), type-ahead with Backspace and Delete, Tab,
// the check boxes and the presence button, the saved-account picker, the
// shake ends where it started, and a picture of the idle window.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "app/common/kxguard.h"
#include "app/common/widgets/kxbaseview.h"
#include "app/common/widgets/kxwindowclosebutton.h"
#include "app/shell/kxaccountlistviewcontroller.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxqtmainloop.h"
#include "app/shell/widgets/kxaccountlistviewwidget.h"
#include "app/shell/widgets/kxloginanimationview.h"
#include "app/shell/widgets/kxlogintoolbarview.h"
#include "app/shell/widgets/kxloginview.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/bridge/globalconfig.h"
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
        KXLoginWindow::Environment env =
            kxshelltest::loginWindowEnvironment(core, userDB.get(), center.get(), defaults.get(), alerts);
        window = std::make_unique<KXLoginWindow>(env);
        view = std::make_unique<KXloginView>(window.get(), [this](const std::string& jid) {
            looked.push_back(jid);
            const auto found = heads.find(jid);
            return found == heads.end() ? QImage() : found->second;
        });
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
    // The head images the view's lookup finds, by JID; every JID asked.
    std::map<std::string, QImage> heads;
    std::vector<std::string> looked;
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

// Return signs in from a check box that holds the focus (ticked with a
// click, as a person does) as from the fields; on a push button that holds
// it, Return presses that button.
TEST_F(KXloginViewTest, ReturnFromACheckBoxSignsInAndOnAButtonPressesIt) {
    open();
    QTest::keyClicks(view->userField(), "bob");
    QTest::keyClicks(view->passWordField(), "hunter22");
    for (QCheckBox* box : {view->remeberbtn(), view->autologinbtn()}) {
        SCOPED_TRACE(box->text().toStdString());
        QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_TRUE(box->isChecked());
        box->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(box->hasFocus());
        const std::size_t before = core.logins.size();
        QTest::keyClick(box, Qt::Key_Return);
        ASSERT_EQ(core.logins.size(), before + 1) << "Return in the box did not sign in";
        EXPECT_EQ(core.logins.back().password, "hunter22");
        // The running sign-in's cancel button, given the keyboard: Return
        // cancels, it does not sign in again.
        view->cancelBtn()->setFocus();
        ASSERT_TRUE(view->cancelBtn()->hasFocus());
        const int logouts = core.logouts;
        QTest::keyClick(view->cancelBtn(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return core.logouts == logouts + 1; }));
        EXPECT_EQ(core.logins.size(), before + 1);
        EXPECT_FALSE(view->inputBoxView()->isHidden());
    }
    EXPECT_TRUE(window->isAutoLogin());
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

TEST_F(KXloginViewTest, DeleteEndsTheCompletionTabMovesBetweenTheFieldsAndHintsHideWhileEditing) {
    save("alice", "password1");
    open();
    view->userField()->clear();
    view->userField()->setFocus();
    QTest::keyClicks(view->userField(), "a");
    EXPECT_EQ(view->userField()->text(), "alice");
    QTest::keyClick(view->userField(), Qt::Key_Delete);  // the completed tail goes, nothing else
    EXPECT_EQ(view->userField()->text(), "a");
    EXPECT_EQ(view->passWordField()->text(), "");
    EXPECT_EQ(view->userField()->placeholderText(), " ");  // hints hide while a field is edited
    EXPECT_EQ(view->passWordField()->placeholderText(), "Password");
    QTest::keyClick(view->userField(), Qt::Key_Tab);
    EXPECT_TRUE(view->passWordField()->hasFocus());
    EXPECT_EQ(view->userField()->placeholderText(), "Account");
    EXPECT_EQ(view->passWordField()->placeholderText(), "");
    QTest::keyClick(view->passWordField(), Qt::Key_Backtab);
    EXPECT_TRUE(view->userField()->hasFocus());
    EXPECT_EQ(view->passWordField()->placeholderText(), "Password");
}

TEST_F(KXloginViewTest, CheckBoxesFollowEachOtherAndThePresenceButtonCycles) {
    open();
    QTest::mouseClick(view->autologinbtn(), Qt::LeftButton);
    EXPECT_TRUE(view->autologinbtn()->isChecked());
    EXPECT_TRUE(view->remeberbtn()->isChecked());  // signing in by itself needs the password
    QTest::mouseClick(view->remeberbtn(), Qt::LeftButton);
    EXPECT_FALSE(view->remeberbtn()->isChecked());
    EXPECT_FALSE(view->autologinbtn()->isChecked());
    EXPECT_FALSE(window->isAutoLogin());

    std::vector<int> kinds;
    std::vector<QString> tips;
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(view->visiableStatusBtn(), Qt::LeftButton);
        kinds.push_back(window->currentKind());
        tips.push_back(view->visiableStatusBtn()->toolTip());
    }
    EXPECT_EQ(kinds, (std::vector<int>{255, 1, 255}));
    EXPECT_NE(tips[0], tips[1]);
    EXPECT_NE(tips[1], tips[2]);
}

// Closing the view takes the focus from the account field, which ends its
// editing. The controller must not hear of it: it would ask this view, half
// destroyed by then, for the account and show its picture.
TEST_F(KXloginViewTest, ClosedWhileTheAccountIsEditedItAsksNothingOfItsController) {
    open();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->userField()->setFocus();
    QTest::keyClicks(view->userField(), "lisi@corp.example");
    ASSERT_TRUE(view->userField()->hasFocus());
    looked.clear();
    view.reset();
    EXPECT_TRUE(looked.empty());
}

class KXloginViewPickerTest : public KXloginViewTest, public ::testing::WithParamInterface<int> {};

TEST_P(KXloginViewPickerTest, ShowsUpToEightSavedAccountsAndFillsTheChosenOne) {
    const int count = GetParam();
    for (int i = 0; i < count; ++i) save("user" + std::to_string(i), "password" + std::to_string(i));
    open();
    QTest::mouseClick(view->pickerBtn(), Qt::LeftButton);
    KXAccountListViewWidget* picker = view->accountPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->isVisible());
    const auto& shown = window->accountlistCtrl().results();
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(count));
    const int last = std::min(count, 8) - 1;  // a ninth account has no cell
    const auto cell = KXAccountListViewController::cellRect(last);
    QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier,
                      QPoint(cell.x + cell.width / 2, cell.y + cell.height / 2));
    EXPECT_FALSE(picker->isVisible());
    const std::string chosen = shown[last].account;
    EXPECT_EQ(view->userField()->text().toStdString(), chosen);
    EXPECT_EQ(view->passWordField()->text().toStdString(), "password" + chosen.substr(std::string("user").size()));
}

INSTANTIATE_TEST_SUITE_P(SavedAccounts, KXloginViewPickerTest, ::testing::Values(3, 8, 9));

// The picker's cells show each account's own head picture; loading the
// accounts asks for every one of them (the lookup fetches newer copies), and
// a picture that arrived later shows when the picker opens again.
TEST_F(KXloginViewTest, PickerCellsShowTheAccountsHeadPictures) {
    save("carol", "password1");
    save("dave", "password2");
    QImage red(140, 140, QImage::Format_ARGB32);
    red.fill(Qt::red);
    heads[GlobalConfig::userToJid("carol")] = red;
    open();
    for (const char* account : {"carol", "dave"})
        EXPECT_NE(std::find(looked.begin(), looked.end(), GlobalConfig::userToJid(account)), looked.end()) << account;

    const auto centreOf = [&](const std::string& account) {
        const auto& shown = window->accountlistCtrl().results();
        const auto at = std::find_if(shown.begin(), shown.end(), [&](const auto& r) { return r.account == account; });
        const auto cell = KXAccountListViewController::cellRect(int(at - shown.begin()));
        return QPoint(cell.x + cell.width / 2, cell.y + cell.height / 2);
    };
    const auto colourAt = [&](const std::string& account) {
        return view->accountPicker()->grab().toImage().pixelColor(centreOf(account) *
                                                                  view->accountPicker()->devicePixelRatioF());
    };
    QTest::mouseClick(view->pickerBtn(), Qt::LeftButton);
    ASSERT_NE(view->accountPicker(), nullptr);
    EXPECT_EQ(colourAt("carol"), QColor(Qt::red));
    EXPECT_NE(colourAt("dave"), QColor(Qt::blue));

    // dave's picture arrives while the picker is closed.
    QTest::mouseClick(view->accountPicker(), Qt::LeftButton, Qt::NoModifier, centreOf("carol"));
    ASSERT_FALSE(view->accountPicker()->isVisible());
    QImage blue(140, 140, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    heads[GlobalConfig::userToJid("dave")] = blue;
    QTest::mouseClick(view->pickerBtn(), Qt::LeftButton);
    ASSERT_TRUE(view->accountPicker()->isVisible());
    EXPECT_EQ(colourAt("dave"), QColor(Qt::blue));
    EXPECT_EQ(colourAt("carol"), QColor(Qt::red));
}

// The tool bar is a band of grey 225 along the whole foot, its two lower
// corners curved as the panel's and its upper ones square, under the
// panel's own colour; the close button stands at 10, 8 (14 x 16) over the
// panel and closes the window at once.
TEST_F(KXloginViewTest, TheToolBarIsABandAlongTheFootAndTheCloseButtonClosesTheWindow) {
    open();
    const QImage shown = view->grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    const auto at = [&](int x, int y) { return shown.pixelColor(QPoint(x, y) * ratio); };
    const int w = view->width(), h = view->height();
    const QRect band = view->toolBar()->geometry();
    EXPECT_EQ(band.left(), 0);
    EXPECT_EQ(band.width(), w);
    EXPECT_EQ(band.bottom(), h - 1);
    const QRgb grey = qRgb(225, 225, 225);
    EXPECT_EQ(at(w - 3, band.center().y()).rgb(), grey) << "no band at its right margin";
    EXPECT_EQ(at(w - 3, band.top() - 2).rgb(), KXBaseView::fillColor().rgb()) << "no panel above the band";
    for (const int x : {0, w - 1}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(at(x, band.top()).rgb(), grey) << "an upper corner is not square";
        EXPECT_EQ(at(x, h - 1).alpha(), 0) << "a lower corner is not curved";
    }
    EXPECT_EQ(at(6, h - 1).rgb(), grey);
    EXPECT_EQ(at(w - 7, h - 1).rgb(), grey);

    KXWindowCloseButton* close = view->closeButton();
    EXPECT_EQ(close->parentWidget(), view.get());
    EXPECT_EQ(close->geometry(), QRect(10, 8, 14, 16));
    EXPECT_EQ(close->accessibleName(), "close");
    EXPECT_FALSE(close->shownImage().isNull());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(view->isVisible());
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

// Dragged by its background, the panel follows the pointer; at the ends of
// int's range (where Qt's own rounding puts a NaN or infinite position) it
// stops at the largest coordinate instead of overflowing past it.
TEST_F(KXloginViewTest, DraggedByItsBackgroundItFollowsThePointerWithinBounds) {
    constexpr double kSmallest = std::numeric_limits<int>::min();
    constexpr double kBiggest = std::numeric_limits<int>::max();
    constexpr int kL = KXGuard::kLargest;
    open();
    const QPointF local(50, 20);
    QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(view->pos()) + local, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press);
    struct Case {
        const char* what;
        QPointF pointer;  // global
        QPoint at;        // the panel's top left: 50, 20 up and left
    };
    const Case cases[] = {
        {"ordinary", {300, 400}, {250, 380}},
        {"int's smallest", {kSmallest, 400}, {-kL - 50, 380}},
        {"int's largest and smallest", {kBiggest, kSmallest}, {kL - 50, -kL - 20}},
        {"back", {300, 400}, {250, 380}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMouseEvent move(QEvent::MouseMove, local, c.pointer, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &move);
        EXPECT_EQ(view->pos(), c.at);
    }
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
