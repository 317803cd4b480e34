// The cards in a main window made with the contacts side's parts: the right
// pane's contact card and application card are the cards' widgets showing
// what the main window hands their controllers, and the own-profile command
// shows the profile window.
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "app/common/kxappinfopane.h"
#include "app/common/kxbuddyinfopane.h"
#include "app/contacts/kxcontactsparts.h"
#include "app/contacts/widgets/kxappinfoviewwidget.h"
#include "app/contacts/widgets/kxbuddyinfoviewwidget.h"
#include "app/contacts/widgets/kxcontactinfowindowwidget.h"
#include "app/contacts/widgets/kxuserinfowindowwidget.h"
#include "app/main/widgets/kxcontactsviews.h"
#include "app/main/widgets/kxmainrightviewwidget.h"
#include "app/main/widgets/kxmainwindow.h"
#include "core/model/basenode.h"
#include "core/model/saasappnode.h"
#include "tests/app/main/kxmainwindowtestsupport.h"

namespace kxcardsinstalltest {

// The window's children of a widget class (those classes have no meta
// object of their own, so findChildren cannot tell them apart).
template <class Widget>
std::vector<Widget*> cardsInstallChildren(QWidget& parent) {
    // Qt's findChildren searches the whole tree below the parent, so nested widgets and separate
    // windows parented to it are found too. The parent itself is not, and no match gives an empty
    // vector.
    std::vector<Widget*> found;
    for (QWidget* child : parent.findChildren<QWidget*>())
        if (auto* widget = dynamic_cast<Widget*>(child)) found.push_back(widget);
    return found;
}

// Members are built in declaration order and destroyed in reverse, so each may use only those
// above it: defaults takes its path from home, and center is built on defaults.
class CardsInstallTest : public ::testing::Test {
protected:
    CardsInstallTest() {
        // A loopback address keeps head picture requests off outside hosts. The setting is global,
        // so the destructor puts the old value back.
        GlobalConfig::instance().setHeadPhotoServer("127.0.0.1:1");
        center.setCurrentLoginUserName("alice@example.com");
        KXMainWindowController::Environment env;
        // The environment carries plain pointers to the fixture's members, which therefore have to
        // outlive the controller.
        env.serviceCenter = &center;
        env.core = &core;
        env.stores = &stores;
        env.soundPlayer = &sound;
        env.notificationCenter = &notes;
        env.installCustomIqDelegate = false;
        env.headImage = [](const std::string&) { return QImage(); };
        env.parts = std::make_shared<KXContactsParts>();
        controller = std::make_unique<KXMainWindowController>(env);
        window = std::make_unique<KXMainWindow>(*controller);
        // The window needs the controller at construction, so the controller can learn of its
        // window only afterwards.
        controller->setWindow(window.get());
    }
    ~CardsInstallTest() override {
        // The window goes before the controller it was built on. Work still queued then runs while
        // the stores, core and center exist.
        window.reset();
        controller.reset();
        loop.runPending();
        GlobalConfig::instance().setHeadPhotoServer(savedHeadServer);
    }

    // This initialiser runs before the constructor body, so it catches the server's value before
    // it is overwritten.
    std::string savedHeadServer = GlobalConfig::instance().headPhotoServer();
    TempHomeFolder home{"kx-cards-install"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    platform::UserDefaults defaults{home.root() + "/config/defaults.plist"};
    KXServiceCenter center{defaults};
    platform::NotificationCenter notes;
    KXFakeMainCore core;
    KXFakeMainStores stores;
    KXCountingSoundPlayer sound;
    std::unique_ptr<KXMainWindowController> controller;
    std::unique_ptr<KXMainWindow> window;
};

TEST_F(CardsInstallTest, TheRightPaneShowsTheCardsAndTheProfileWindowOpens) {
    kxInstallContactsViews(*window, *controller);
    KXMainRightViewWidget* right = window->mainRightView();
    auto* pane = dynamic_cast<KXBuddyInfoViewWidget*>(right->contentView(KXMainRightViewDisplay::Content::ContactCard));
    auto* app = dynamic_cast<KXAppInfoViewWidget*>(right->contentView(KXMainRightViewDisplay::Content::AppInfo));
    // The cast gives null for a view of another class, and the assertion stops the test before the
    // pointer is used.
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(app, nullptr);

    auto person = BaseNode::initLeaf();
    person->setJid("bob#corp@example.com");
    person->setShowname("Bob");
    person->setTitle("Boss");
    controller->buddyInfoViewCtrl().setItem(person);
    EXPECT_TRUE(pane->contactInfo()->text().startsWith("Title: Boss"));

    auto wiki = SAASAppNode::initLeaf();
    wiki->setAppid("w1");
    wiki->setName("Wiki");
    controller->appInfoCtrl().setItem(wiki);
    // A name cut to fit has its whole text in the tooltip; an uncut one has no tooltip, so "Wiki"
    // is then read from the label.
    EXPECT_EQ(app->nameLabel()->toolTip().isEmpty() ? app->nameLabel()->text() : app->nameLabel()->toolTip(), "Wiki");

    controller->showUserInfo();
    const auto profiles = cardsInstallChildren<KXUserInfoWindowWidget>(*window);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_TRUE(profiles[0]->isVisible());
    const auto cards = cardsInstallChildren<KXContactInfoWindowWidget>(*window);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(KXContactInfoWindowController::shareinstance().window(), cards[0]);
    // Destroying the window deletes its child card, so the pointers in profiles and cards are dead
    // from here. The shared controller outlives this test and must not keep the old card. The
    // destructor's later reset finds null and does nothing.
    window.reset();
    EXPECT_EQ(KXContactInfoWindowController::shareinstance().window(), nullptr);
}

}  // namespace kxcardsinstalltest
