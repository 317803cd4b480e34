// The login window and the application delegate on the real core against the
// fake service: a wrong password and the service's refusals end in the
// "login failed" alert with their texts and a shake, a failure for now is
// tried again; a second stream that binds the same resource after the login
// offers "Reconnect"; cancelling a login that waits on a slow service shows
// nothing.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/common/kxtext.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxlogincore.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxofflinereasons.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/bridge/xmppproxy.h"
#include "kxappeventstestsupport.h"
#include "kxlogintestsupport.h"
#include "kxrealcoretestsupport.h"
#include "platform/userdefaults.h"
#include "tests/core/proxytestsupport.h"
#include "tests/support/fakeserviceclient.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;

class KXAppDelegateLoginRealCoreTest : public kxshelltest::RealCoreShellFixture {
protected:
    KXAppDelegateLoginRealCoreTest() : RealCoreShellFixture("kx-applogin-realcore") {}

    void SetUp() override {
        RealCoreShellFixture::SetUp();
        if (HasFatalFailure()) return;

        KXAppDelegate::Environment appEnv;
        appEnv.defaults = defaults.get();
        appEnv.serviceCenter = center.get();
        appEnv.alerts = &alerts;
        appEnv.groupServices = &groupServices;
        appEnv.makeMainWindow = [this] {
            return std::make_unique<kxshelltest::FakeEventsMainWindow>(&reconnects, &animations);
        };
        delegate = std::make_unique<KXAppDelegate>(appEnv);
        delegate->installUserEventAndNotification();
        delegate->installProtocolsDelegate();

        window = showLoginWindow(*delegate, view, alerts);
    }
    void TearDown() override {
        if (delegate) delegate->uninstallProtocolsDelegate();
        window.reset();
        delegate.reset();
        RealCoreShellFixture::TearDown();
    }
    void signIn(const std::string& account, const std::string& password) {
        view.account = account;
        view.password = password;
        window->onSignin();
    }
    bool tickUntilAlert(size_t count) {
        return tickUntil([&] { return alerts.alerts.size() >= count; });
    }

    kxshelltest::FakeLoginView view;
    kxshelltest::FakeAlerts alerts;
    kxshelltest::FakeGroupServices groupServices;
    int reconnects = 0;
    int animations = 0;
    std::unique_ptr<KXAppDelegate> delegate;
    std::unique_ptr<KXLoginWindow> window;
};

TEST_F(KXAppDelegateLoginRealCoreTest, AWrongPasswordAlertsItsTextAndShakes) {
    signIn("alice", "wrongpw1");
    ASSERT_TRUE(tickUntilAlert(1));
    EXPECT_EQ(alerts.alerts, std::vector<std::string>{kxText("user or password woring")});
    EXPECT_EQ(view.shakes, 1);
    EXPECT_FALSE(view.loggingIn);
    EXPECT_FALSE(window->isStartLogin());
    EXPECT_TRUE(view.visible);
    EXPECT_TRUE(alerts.sheets.empty());
    EXPECT_EQ(reconnects, 0);
    EXPECT_FALSE(proxy->isLoggedIn());
}

TEST_F(KXAppDelegateLoginRealCoreTest, ATenThousandCharacterAccountNameIsRefusedLikeAWrongPassword) {
    signIn(std::string(10000, 'a'), "alicepw1");
    ASSERT_TRUE(tickUntilAlert(1));
    EXPECT_EQ(alerts.alerts, std::vector<std::string>{kxText("user or password woring")});
    EXPECT_EQ(view.shakes, 1);
    EXPECT_FALSE(window->isStartLogin());
    EXPECT_FALSE(proxy->isLoggedIn());
    EXPECT_TRUE(userDB->getAccountList().empty());
}

TEST_F(KXAppDelegateLoginRealCoreTest, TheServicesRefusalsAlertTheirTexts) {
    constexpr const char* kNoRefusal = R"({"cmd": "refuse", "user": "alice", "kind": "none"})";
    constexpr const char* kNoFault = R"({"cmd": "fault", "clear": true})";
    struct Row {
        const char* refusal;
        const char* key;
        const char* clear = kNoRefusal;
    };
    const Row rows[] = {
        {R"({"cmd": "refuse", "user": "alice", "kind": "ip-limit"})", "ip can't login"},
        {R"({"cmd": "refuse", "user": "alice", "kind": "not-allowed"})", "Brindlow user can't login"},
        {R"({"cmd": "refuse", "user": "alice", "kind": "offline", "condition": "2"})",
         "password did change, please relogin again"},
        {R"({"cmd": "refuse", "user": "alice", "kind": "forbidden"})", "user id is disable"},
        {R"({"cmd": "refuse", "user": "alice", "kind": "offline", "condition": "3"})", "user id is deleted"},
        {R"({"cmd": "refuse", "user": "alice", "kind": "del-domain"})", "this region can't login"},
        {R"({"cmd": "refuse", "user": "alice", "kind": "item-not-found"})", "user id  can't find"},
        // The same refusals in the SASL failure, and the stream's own.
        {R"({"cmd": "refuse", "user": "alice", "kind": "sasl", "offline": "1"})", "user id is disable"},
        {R"({"cmd": "refuse", "user": "alice", "kind": "sasl", "offline": "2"})",
         "password did change, please relogin again"},
        {R"({"cmd": "refuse", "user": "alice", "kind": "sasl", "condition": "malformed-request"})", "sign-in refused"},
        {R"({"cmd": "fault", "enable": ["tls_required"]})", "encryption required", kNoFault},
        // The binding, the session and the contact list the sign-in waits
        // for, each refused with a standard error: said which.
        {R"({"cmd": "refuse", "user": "alice", "kind": "error", "stage": "bind", "condition": "conflict"})",
         "sign-in binding refused"},
        {R"({"cmd": "refuse", "user": "alice", "kind": "error", "stage": "session", "condition": "forbidden", )"
         R"("error_type": "auth"})",
         "sign-in session refused"},
        {R"({"cmd": "refuse", "user": "alice", "kind": "error", "condition": "service-unavailable"})",
         "sign-in contact list refused"},
        // The service's top-level "error": no such account.
        {R"({"cmd": "refuse", "user": "alice", "kind": "account"})", "no have this user id"},
        // No login the client knows: its legacy login is refused.
        {R"({"cmd": "fault", "mechanisms": ["SCRAM-SHA-1"], "disable": ["legacy"]})", "sign-in refused", kNoFault},
    };
    size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        control(row.refusal);
        signIn("alice", "alicepw1");
        ASSERT_TRUE(tickUntilAlert(seen + 1));
        ++seen;
        EXPECT_EQ(alerts.alerts.back(), kxText(row.key));
        EXPECT_EQ(view.shakes, static_cast<int>(seen));
        EXPECT_FALSE(window->isStartLogin());
        EXPECT_FALSE(proxy->isLoggedIn());
        control(row.clear);
    }
    EXPECT_TRUE(alerts.sheets.empty());
    // The refusals are gone: the same window signs in.
    signIn("alice", "alicepw1");
    EXPECT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
}

// A failure for now at the sign-in (SASL's temporary-auth-failure, an error
// of type "wait" at the binding, the session or the contact list): no alert;
// the login window says that the server asked for a later sign-in, and signs
// in by itself a moment later.
class KXAppDelegateLaterSignInRealCoreTest : public KXAppDelegateLoginRealCoreTest,
                                             public ::testing::WithParamInterface<const char*> {};

TEST_P(KXAppDelegateLaterSignInRealCoreTest, AFailureForNowIsTriedAgainAndSignsIn) {
    control(GetParam());
    signIn("alice", "alicepw1");
    ASSERT_TRUE(tickUntil([&] { return !view.statusText.empty(); })) << "the refusal was not told";
    EXPECT_EQ(view.statusText, KXOfflineReasons::reconnectingText(KXOfflineReasons::kSignInLater));
    EXPECT_TRUE(view.loggingIn);
    EXPECT_TRUE(tickUntil([&] { return proxy->isLoggedIn() && view.statusText.empty(); })) << "not signed in again";
    EXPECT_TRUE(alerts.alerts.empty()) << alerts.alerts.front();
    EXPECT_EQ(view.shakes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, KXAppDelegateLaterSignInRealCoreTest,
    ::testing::Values(
        R"({"cmd": "refuse", "user": "alice", "kind": "sasl", "condition": "temporary-auth-failure", "once": true})",
        R"({"cmd": "refuse", "user": "alice", "kind": "error", "stage": "bind", "condition": "resource-constraint", )"
        R"("error_type": "wait", "once": true})",
        R"({"cmd": "refuse", "user": "alice", "kind": "error", "stage": "session", )"
        R"("condition": "internal-server-error", "error_type": "wait", "once": true})",
        R"({"cmd": "refuse", "user": "alice", "kind": "error", "condition": "resource-constraint", )"
        R"("error_type": "wait", "once": true})"));

TEST_F(KXAppDelegateLoginRealCoreTest, ASecondStreamOnTheSameResourceOffersReconnect) {
    signIn("alice", "alicepw1");
    ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
    // The main window comes up and the login window goes away.
    loop().advance(5s);
    ASSERT_TRUE(tickUntil([&] { return !view.visible; }));

    fakeint::FakeServiceClient other(service(), "alice", "alicepw1", XmppProxy::kResource);
    ASSERT_TRUE(other.login());
    ASSERT_TRUE(tickUntil([&] { return !alerts.sheets.empty(); }));
    ASSERT_EQ(alerts.sheets.size(), 1u);
    EXPECT_EQ(alerts.sheets[0].message, kxText("system Message"));
    EXPECT_EQ(alerts.sheets[0].informativeText, kxText("user id  is login with another computer"));
    EXPECT_EQ(alerts.sheets[0].defaultButton, kxText("Reconnect"));
    EXPECT_EQ(alerts.sheets[0].alternateButton, kxText("OK"));
    EXPECT_TRUE(alerts.alerts.empty());
    EXPECT_EQ(view.shakes, 0);
    EXPECT_FALSE(proxy->isLoggedIn());
    // Nothing reconnects without the user; "Reconnect" asks the main window.
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_EQ(reconnects, 0);
    alerts.sheets[0].completion(1);
    EXPECT_EQ(reconnects, 1);
}

TEST_F(KXAppDelegateLoginRealCoreTest, CancellingADelayedLoginIsSilent) {
    control(R"({"cmd": "fault", "delay_ms": 2000})");
    signIn("alice", "alicepw1");
    EXPECT_TRUE(window->isStartLogin());
    for (int i = 0; i < 4; ++i) tick();
    window->cancelLogin();
    for (int i = 0; i < 40; ++i) tick();
    EXPECT_TRUE(alerts.alerts.empty());
    EXPECT_TRUE(alerts.sheets.empty());
    EXPECT_EQ(view.shakes, 0);
    EXPECT_FALSE(view.loggingIn);
    EXPECT_FALSE(proxy->isLoggedIn());
    EXPECT_TRUE(view.visible);
}

}  // namespace
