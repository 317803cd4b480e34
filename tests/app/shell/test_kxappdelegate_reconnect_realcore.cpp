// The application delegate's reconnection on the real core against the fake
// service: the service drops the stream of a signed-in user; the delegate
// posts "disconnect", asks for a reconnection 2 s later, the core
// reconnects, and the wanted presence is asked for again before
// "reconnectSuccess" goes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/kxappavailability.h"
#include "app/shell/kxappavailabilitycore.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxlogincore.h"
#include "app/shell/kxloginwindow.h"
#include "core/bridge/xmppproxy.h"
#include "kxavailabilitytestsupport.h"
#include "kxlogintestsupport.h"
#include "kxrealcoretestsupport.h"
#include "platform/notificationcenter.h"
#include "tests/support/jsonobject.h"

namespace {

using namespace std::chrono_literals;

// The core's own calls, except the update check, which would fetch from
// the deployment's update host: it is only recorded.
class KXReconnectTestCore final : public KXAppAvailabilityCore {
public:
    std::vector<std::string> updateChecks;
    void reconnect() override { proxyCore().reconnect(); }
    void logoutQuietly() override { proxyCore().logoutQuietly(); }
    void logoutQuietlyThenReconnect() override { proxyCore().logoutQuietlyThenReconnect(); }
    bool isLoggedIn() const override { return proxyCore().isLoggedIn(); }
    bool isLoginUser() const override { return proxyCore().isLoginUser(); }
    std::int32_t wantsPresence() const override { return proxyCore().wantsPresence(); }
    std::int32_t ownPresence() const override { return proxyCore().ownPresence(); }
    void checkForUpdate(const std::string& domain) override { updateChecks.push_back(domain); }
    void changePresence(std::int32_t presence) override { proxyCore().changePresence(presence); }
};

class KXAppDelegateReconnectRealCoreTest : public kxshelltest::RealCoreShellFixture {
protected:
    KXAppDelegateReconnectRealCoreTest() : RealCoreShellFixture("kx-appreconnect-realcore") {}

    void SetUp() override {
        RealCoreShellFixture::SetUp();
        if (HasFatalFailure()) return;
        KXAppDelegate::Environment appEnv;
        appEnv.defaults = defaults.get();
        appEnv.serviceCenter = center.get();
        appEnv.alerts = &alerts;
        appEnv.availabilityCore = &testCore;
        appEnv.makeMainWindow = [this] {
            auto made = std::make_unique<kxshelltest::FakeAvailabilityMainWindow>(&windowLog);
            // The main window's reconnection: the core's, on its queue.
            made->onReconnectCalled = [] { KXAppAvailabilityCore::proxyCore().reconnect(); };
            return made;
        };
        delegate = std::make_unique<KXAppDelegate>(appEnv);
        delegate->setHostReachability([] { return true; });
        delegate->setPresenceRequestHandler([this](std::int32_t kind) { requests.push_back(kind); });
        delegate->installUserEventAndNotification();
        delegate->installProtocolsDelegate();
        token = platform::NotificationCenter::defaultCenter().addObserver("", [this](const platform::Notification& n) {
            if (n.name == "disconnect" || n.name == "reconnectSuccess")
                notices.push_back(n.name + " after " + std::to_string(requests.size()) + " requests");
        });

        window = showLoginWindow(*delegate, view, alerts);
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        if (delegate) delegate->uninstallProtocolsDelegate();
        window.reset();
        delegate.reset();
        RealCoreShellFixture::TearDown();
    }
    int reconnectRequests() const {
        return static_cast<int>(std::count(windowLog.begin(), windowLog.end(), "onReconnect"));
    }

    KXReconnectTestCore testCore;
    kxshelltest::FakeLoginView view;
    kxshelltest::FakeAlerts alerts;
    std::vector<std::string> windowLog;
    std::vector<std::int32_t> requests;
    std::vector<std::string> notices;
    platform::NotificationCenter::ObserverToken token = 0;
    std::unique_ptr<KXAppDelegate> delegate;
    std::unique_ptr<KXLoginWindow> window;
};

TEST_F(KXAppDelegateReconnectRealCoreTest, ADroppedStreamReconnectsTwoSecondsLaterWithTheWantedPresence) {
    core->setWantsPresence(4);
    view.account = "alice";
    view.password = "alicepw1";
    window->onSignin();
    ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
    loop().advance(5s);
    ASSERT_TRUE(tickUntil([&] { return !view.visible; }));
    // The watcher's first check runs on a thread of its own, and its first
    // report asks the core to reconnect: the drop below happens with the
    // host known to be reachable and that reconnection over (bit 8 clear).
    ASSERT_TRUE(tickUntil([&] { return delegate->availability().hostIsReachable(); }));
    for (int i = 0; i < 4; ++i) tick();
    ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn() && !(delegate->status() & 8); }));
    core->setWantsPresence(4);
    requests.clear();

    ASSERT_TRUE(service().controlOk(kxtest::JsonObject()
                                        .add("cmd", "fault")
                                        .add("to", "alice@" + domain() + "/" + XmppProxy::kResource)
                                        .add("close", "</stream:stream>")
                                        .str()));
    ASSERT_TRUE(tickUntil([&] { return !notices.empty(); }));
    EXPECT_EQ(notices, std::vector<std::string>{"disconnect after 0 requests"});
    EXPECT_FALSE(proxy->isLoggedIn());
    EXPECT_TRUE(delegate->availability().isNeedReconn());
    EXPECT_EQ(delegate->availability().reconnectCount(), 2u);

    // 2 s later (ticks of 50 ms), not before.
    for (int i = 0; i < 36; ++i) tick();
    EXPECT_EQ(reconnectRequests(), 0);
    ASSERT_TRUE(tickUntil([&] { return reconnectRequests() == 1; }, 10));
    EXPECT_EQ(testCore.updateChecks.size(), 1u);  // the silent update check

    ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn() && notices.size() == 2; }));
    EXPECT_EQ(notices[1], "reconnectSuccess after 1 requests");
    EXPECT_EQ(requests, std::vector<std::int32_t>{4});
    EXPECT_FALSE(delegate->availability().isNeedReconn());
    EXPECT_FALSE(delegate->availability().loginTestTimerRunning());
    EXPECT_EQ(delegate->status() & (4 | 8 | 16), 4);
    EXPECT_TRUE(alerts.sheets.empty());
    EXPECT_EQ(reconnectRequests(), 1);
}

}  // namespace
