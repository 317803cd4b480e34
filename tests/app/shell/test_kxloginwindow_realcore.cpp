// The login window on the real core against the fake service: the saved
// account signs in by itself and is announced; a wrong saved password ends
// in a disconnection and nothing is announced or saved anew.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/shell/kxlogincore.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxshellnotices.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "kxlogintestsupport.h"
#include "kxrealcoretestsupport.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "tests/core/proxytestsupport.h"
#include "tests/support/fakeserviceclient.h"
#include "tests/support/temphome.h"

namespace {

// Each test opens the window through openWithSaved rather than in SetUp, because the account and
// its password must be stored before the window wakes.
class KXLoginWindowRealCoreTest : public kxshelltest::RealCoreShellFixture {
protected:
    KXLoginWindowRealCoreTest() : RealCoreShellFixture("kx-login-realcore") {}

    void SetUp() override {
        RealCoreShellFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the observer would be registered on a half-built fixture.
        if (HasFatalFailure()) return;
        m_observer = platform::observe<KXLoginDidSucceed>(
            platform::NotificationCenter::defaultCenter(),
            [this](const KXLoginDidSucceed& notice) { announced = notice.loginUser; });
    }
    // The observer goes first because its callback writes to this fixture. The window goes before
    // the base fixture is torn down, since its environment was built from raw pointers to the user
    // database, the service center and the defaults.
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
        window.reset();
        RealCoreShellFixture::TearDown();
    }
    void openWithSaved(const std::string& password) {
        userDB->addUserWithJID("alice", password, 1, true);
        userDB->getAccountList();
        KXLoginWindow::Environment env =
            kxshelltest::loginWindowEnvironment(core, userDB.get(), center.get(), defaults.get(), alerts);
        window = std::make_unique<KXLoginWindow>(env);
        window->setView(&view);
        window->awakeFromNib();
    }

    KXCoreLoginCore core;
    kxshelltest::FakeLoginView view;
    kxshelltest::FakeAlerts alerts;
    std::unique_ptr<KXLoginWindow> window;
    // Empty until the success notice arrives, so has_value() tells whether a sign-in was announced
    // at all.
    std::optional<std::string> announced;
    platform::NotificationCenter::ObserverToken m_observer = 0;
};

TEST_F(KXLoginWindowRealCoreTest, TheSavedAccountSignsInByItselfAndIsAnnounced) {
    openWithSaved("alicepw1");
    ASSERT_TRUE(tickUntil([&] { return announced.has_value(); }));
    EXPECT_EQ(*announced, "alice");
    EXPECT_TRUE(proxy->isLoggedIn());
    EXPECT_FALSE(view.cancelEnabled);
    const auto saved = userDB->getAccountList();
    ASSERT_EQ(saved.size(), 1u);
    // The stored password field is passed through getDecryptString, so the comparison is made on
    // the plain text.
    EXPECT_EQ(userDB->getDecryptString(saved[0].password), "alicepw1");
    EXPECT_TRUE(saved[0].autologin);
}

TEST_F(KXLoginWindowRealCoreTest, AWrongSavedPasswordEndsInADisconnectionWithoutAnnouncement) {
    openWithSaved("wrongpw1");
    ASSERT_TRUE(tickUntil([&] {
        // rfind with position 0 matches only at the start of an entry, so whatever follows the
        // "disconnected:" prefix does not matter.
        for (const auto& e : events->events())
            if (e.rfind("disconnected:", 0) == 0) return true;
        return false;
    }));
    // Checked only once the disconnection has been seen; earlier, these would hold merely because
    // the sign-in had not finished.
    EXPECT_FALSE(announced);
    EXPECT_FALSE(proxy->isLoggedIn());
    EXPECT_TRUE(view.loggingIn);  // the disconnect handling stops and shakes it
}

}  // namespace
