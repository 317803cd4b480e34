// The application delegate's availability and reconnection in virtual time,
// with a core whose reconnection attempts never complete: the test timer,
// the retry cycle and its sheet, the end of a reconnection, the filter of
// presence requests and the host watcher.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "app/main/kxmainnotices.h"
#include "app/shell/kxappavailability.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxappupdatecheck.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxofflinereasons.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/reachability.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxavailabilitytestsupport.h"
#include "tests/app/shell/kxlogintestsupport.h"
#include "tests/support/temphome.h"

namespace kxshelltest {
namespace {

using namespace std::chrono_literals;

class KXAvailabilityTest : public KXAvailabilityFixture {
protected:
    KXAvailabilityTest() : KXAvailabilityFixture("kx-availability") {}

    // The core as it behaves when nothing answers: each reconnect request
    // starts an attempt that never ends, each quiet logout comes back as the
    // user's own disconnection (reason 7).
    void playSilentCore() {
        onReconnect = [this] { platform::MainLoop::instance().post([this] { delegate->startReconnect(); }); };
        core.onCall = [this](const std::string& call) {
            if (call == "logoutQuietly") platform::MainLoop::instance().post([this] { delegate->disconnected(7); });
        };
    }
    long secondsSince(platform::TestMainLoop::time_point start) const {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(loop.now() - start).count());
    }
};

TEST_F(KXAvailabilityTest, RetriesRunOutAfterFifteenFortyFiveFortyFiveThenTheSheetGivesSixty) {
    playSilentCore();
    signIn();
    const auto start = loop.now();
    std::vector<long> attempts;
    auto recordAttempt = onReconnect;
    onReconnect = [&] {
        attempts.push_back(secondsSince(start));
        recordAttempt();
    };

    delegate->disconnected(1);
    EXPECT_EQ(delegate->availability().reconnectCount(), 2u);
    loop.advance(2s + 15s + 45s + 45s);
    EXPECT_EQ(attempts, (std::vector<long>{2, 17, 62}));
    ASSERT_EQ(alerts.sheets.size(), 1u) << "the retries never ran out";
    EXPECT_EQ(alerts.sheets[0].message, kxText("system Message"));
    EXPECT_EQ(alerts.sheets[0].informativeText, kxText("network connect error"));
    EXPECT_EQ(alerts.sheets[0].defaultButton, kxText("Reconnect"));
    EXPECT_EQ(alerts.sheets[0].alternateButton, kxText("OK"));
    EXPECT_TRUE(alerts.sheets[0].unasked) << "the network's loss comes while the person may be typing";
    EXPECT_EQ(delegate->availability().reconnectCount(), 2u);
    EXPECT_EQ(delegate->reconnectTime(), 60);
    EXPECT_EQ(center->currentkind(), 6u);

    // Behind the sheet the client goes on trying quietly: 2 s after it, an
    // attempt bounded by 60 s, then the retries of a new cycle; when they
    // run out again no second sheet comes.
    loop.advance(300s);
    EXPECT_EQ(attempts, (std::vector<long>{2, 17, 62, 109, 169, 214, 261, 321, 366}));
    EXPECT_EQ(alerts.sheets.size(), 1u);
    EXPECT_TRUE(delegate->reconnectSheetShown());

    // "Reconnect": a quiet logout and an attempt at once. That attempt and
    // the quiet retries after it time out: the sheet comes again, once.
    const std::size_t logouts = core.count("logoutQuietly");
    alerts.sheets[0].completion(1);
    loop.runPending();
    EXPECT_EQ(core.count("logoutQuietly"), logouts + 1);
    EXPECT_EQ(attempts.back(), 407);
    EXPECT_FALSE(delegate->reconnectSheetShown());
    loop.advance(600s);
    ASSERT_EQ(alerts.sheets.size(), 2u) << "the attempt the user asked for failed without a word";
    EXPECT_EQ(alerts.sheets[1].defaultButton, kxText("Reconnect"));
    EXPECT_TRUE(delegate->reconnectSheetShown());
    // "OK" on it: the quiet retries go on and stay quiet.
    alerts.sheets[1].completion(0);
    const std::size_t before = attempts.size();
    loop.advance(600s);
    EXPECT_GT(attempts.size(), before);
    EXPECT_EQ(alerts.sheets.size(), 2u) << "a sheet for a quiet retry";
}

// An outage that began with a fault other than the network's, whose
// attempts never complete: the sheet that comes when the retries run out
// tells that fault, not a failed network connection.
TEST_F(KXAvailabilityTest, TheSheetOfAnOutageTellsTheFaultItBeganWith) {
    playSilentCore();
    signIn();
    delegate->disconnected(108);
    loop.advance(2s + 15s + 45s + 45s);
    ASSERT_EQ(alerts.sheets.size(), 1u) << "the retries never ran out";
    EXPECT_EQ(alerts.sheets[0].informativeText, KXOfflineReasons::description(108));
    EXPECT_EQ(alerts.sheets[0].defaultButton, kxText("Reconnect"));
}

// A reconnection attempt the service answers with its word about the
// account (a refusal, another sign-in): its alert stands, and kx asks
// nothing more by itself (the attempt's timer would have tried again and
// again, each attempt bringing the same alert once more).
TEST_F(KXAvailabilityTest, AReconnectionTheServiceRefusesEndsTheCycle) {
    playSilentCore();
    signIn();
    delegate->disconnected(1);
    loop.advance(2s);
    loop.runPending();
    ASSERT_TRUE(delegate->availability().loginTestTimerRunning());
    window.clear();
    delegate->disconnected(131);
    loop.advance(300s);
    EXPECT_EQ(alerts.sheets.size(), 1u);
    EXPECT_EQ(std::count(window.begin(), window.end(), "onReconnect"), 0) << "tried again after the refusal";
    EXPECT_FALSE(delegate->availability().loginTestTimerRunning());
    EXPECT_EQ(std::count(window.begin(), window.end(), "stopStatusBtnAnimation"), 1)
        << "the status button still shows a reconnection";
}

// A server that ends each connection soon after it is made (it delivers a
// line kx cannot read at every sign-in) is asked again after 2, 4, 8, 16, 32
// and then 60 s; a connection that stays up a minute ends the row. The
// network's failures are tried again after 2 s whatever the row (a cut
// connection, however often), and leave the row as it was.
TEST_F(KXAvailabilityTest, AServerThatEndsEachConnectionAtOnceIsAskedAgainLessOften) {
    signIn();
    // The seconds from the fault to the reconnection it brings.
    const auto waitForReconnect = [&] {
        const auto start = loop.now();
        const auto asked = [&] { return std::count(window.begin(), window.end(), "onReconnect"); };
        const auto before = asked();
        for (int step = 0; step < 700 && asked() == before; ++step) loop.advance(100ms);
        return secondsSince(start);
    };
    const auto comesUp = [&] {
        delegate->startReconnect();
        delegate->ReconnectSuccess();
        loop.runPending();
    };
    std::vector<long> waits;
    for (int round = 0; round < 7; ++round) {
        loop.advance(1s);  // up a second, then the same fault
        delegate->disconnected(108);
        waits.push_back(waitForReconnect());
        comesUp();
    }
    EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 16, 32, 60, 60}));

    loop.advance(60s);
    delegate->disconnected(108);
    EXPECT_EQ(waitForReconnect(), 2) << "a connection up a minute did not end the row";
    comesUp();
    loop.advance(1s);
    delegate->disconnected(108);
    EXPECT_EQ(waitForReconnect(), 4);
    for (int attempt = 0; attempt < 3; ++attempt) {
        delegate->startReconnect();
        delegate->disconnected(1);
        EXPECT_EQ(waitForReconnect(), 2) << "the network's failure waited for the row";
    }
    delegate->startReconnect();
    delegate->disconnected(108);
    EXPECT_EQ(waitForReconnect(), 8) << "the network's failures broke the row";
}

// A service that refuses every connection: each attempt fails at once (the
// core reports the failure and the lost connection). Left up or answered
// "OK", the sheet is the outage's only one and the attempts go on quietly;
// "Reconnect" starts an attempt that fails at once, and its sheet comes
// (one, after the first has gone). Once the service is back the client
// reconnects by itself, a sheet still up closes, and the next outage may
// show one again.
TEST_F(KXAvailabilityTest, ARefusingServiceShowsOneSheetPerOutageAndOneMorePerReconnectAsked) {
    struct Case {
        const char* name;
        std::optional<int> answer;  // the button, some seconds into the outage
        std::size_t sheets;         // in each outage
    };
    bool serviceUp = false;
    int attempts = 0;
    for (const Case& c : {Case{"left up", std::nullopt, 1}, Case{"OK", 0, 1}, Case{"Reconnect", 1, 2}}) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        alerts = FakeAlerts();
        window.clear();
        SetUp();
        signIn();
        onReconnect = [&] {
            platform::MainLoop::instance().post([&] {
                ++attempts;
                delegate->startReconnect();
                if (serviceUp) {
                    delegate->ReconnectSuccess();
                    return;
                }
                delegate->ReconnectFailed();
                delegate->disconnected(1);
            });
        };
        for (int outage = 0; outage < 2; ++outage) {
            SCOPED_TRACE(outage);
            serviceUp = false;
            const std::size_t sheetsBefore = alerts.sheets.size();
            const int attemptsBefore = attempts;
            delegate->disconnected(1);
            loop.advance(10s);
            ASSERT_EQ(alerts.sheets.size(), sheetsBefore + 1);
            if (c.answer) alerts.sheets.back().completion(*c.answer);
            loop.runPending();
            EXPECT_EQ(alerts.sheets.size(), sheetsBefore + c.sheets);
            loop.advance(50s);
            EXPECT_EQ(alerts.sheets.size(), sheetsBefore + c.sheets) << "a sheet for a quiet retry";
            EXPECT_TRUE(delegate->availability().reconnectSheetShownThisOutage());
            EXPECT_GE(attempts - attemptsBefore, 20) << "the quiet retries stopped";

            serviceUp = true;
            loop.advance(5s);
            EXPECT_FALSE(delegate->availability().isNeedReconn());
            EXPECT_EQ(delegate->status() & 4, 4);
            EXPECT_FALSE(delegate->reconnectSheetShown()) << "a sheet left after the reconnection";
            EXPECT_FALSE(delegate->availability().reconnectSheetShownThisOutage());
            const bool leftUp = !c.answer || *c.answer == 1;
            EXPECT_EQ(alerts.withdrawn.size(), leftUp ? std::size_t(outage + 1) : 0u);
            const int settled = attempts;
            loop.advance(60s);
            EXPECT_EQ(attempts, settled) << "attempts after the reconnection";
            EXPECT_EQ(alerts.sheets.size(), sheetsBefore + c.sheets);
        }
    }
}

TEST_F(KXAvailabilityTest, TheUsersOwnDisconnectionRearmsOnlyOutsideAReconnection) {
    struct Case {
        const char* name;
        bool reconnecting;  // an attempt started since the last login
        bool succeeded;     // and it completed
        bool hostReachable;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"after login", false, false, true, 2},
        {"during a reconnection", true, false, true, 0},
        {"after a completed reconnection", true, true, true, 2},
        {"host unreachable", false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        SetUp();
        signIn();
        reachable = c.hostReachable;
        if (c.reconnecting) delegate->startReconnect();
        if (c.succeeded) delegate->ReconnectSuccess();
        delegate->disconnected(7);
        EXPECT_EQ(delegate->availability().reconnectCount(), c.expected);
        loop.runPending();
        EXPECT_TRUE(alerts.sheets.empty());
    }
}

TEST_F(KXAvailabilityTest, TheTestTimerIsClampedWhileTheHostIsReachable) {
    struct Case {
        std::int64_t reconnectTime;
        bool hostReachable;
        long seconds;
    };
    const Case cases[] = {{0, true, 15}, {30, true, 30}, {100, true, 60}, {-5, true, 15}, {100, false, 15}};
    signIn();
    for (const Case& c : cases) {
        SCOPED_TRACE("reconnectTime " + std::to_string(c.reconnectTime) + (c.hostReachable ? " reachable" : ""));
        reachable = c.hostReachable;
        delegate->availability().setReconnectTime(c.reconnectTime);
        delegate->installLoginTestTimer(false);
        loop.advance(std::chrono::seconds(c.seconds) - 1ms);
        EXPECT_TRUE(delegate->availability().loginTestTimerRunning());
        loop.advance(1ms);
        EXPECT_FALSE(delegate->availability().loginTestTimerRunning());
        delegate->uninstallLoginTestTimer();
    }
    // No watcher at all counts as unreachable.
    delegate->setHostReachability({});
    delegate->availability().setReconnectTime(60);
    delegate->installLoginTestTimer(false);
    loop.advance(15s);
    EXPECT_FALSE(delegate->availability().loginTestTimerRunning());
}

TEST_F(KXAvailabilityTest, ATimeoutWhileTheHostIsAwaySpendsNoRetryAndWaitsForIt) {
    playSilentCore();
    signIn();
    delegate->disconnected(1);
    loop.advance(2s);  // the first attempt
    ASSERT_EQ(window, (std::vector<std::string>{"onReconnect", "startStatusBtnAnimation"}));
    reachable = false;
    loop.advance(15s);
    EXPECT_EQ(delegate->availability().reconnectCount(), 2u);
    EXPECT_TRUE(delegate->availability().isNeedReconn());
    EXPECT_EQ(center->currentkind(), 6u);
    EXPECT_EQ(core.count("logoutQuietly"), 1u);
    EXPECT_EQ(std::count(window.begin(), window.end(), "onReconnect"), 1);
    EXPECT_TRUE(alerts.sheets.empty());

    // The host comes back: the silent update check, then the owed reconnection.
    reachable = true;
    core.calls.clear();
    delegate->updateInterfaceWithReachability();
    loop.runPending();
    EXPECT_EQ(core.calls, std::vector<std::string>{"checkForUpdate:example.org"});
    EXPECT_FALSE(delegate->availability().isNeedReconn());
    EXPECT_EQ(std::count(window.begin(), window.end(), "onReconnect"), 2);
    EXPECT_TRUE(delegate->isAutoCheckUpdate());
    // Without an owed reconnection only the update check runs.
    delegate->updateInterfaceWithReachability();
    loop.runPending();
    EXPECT_EQ(std::count(window.begin(), window.end(), "onReconnect"), 2);
}

TEST_F(KXAvailabilityTest, ATimedOutAttemptIsNotRetriedForAUserWhoWantsToStayOffline) {
    playSilentCore();
    signIn();
    delegate->disconnected(7);  // two retries armed
    for (const std::int32_t wanted : {0, 6}) {
        SCOPED_TRACE(wanted);
        window.clear();
        core.calls.clear();
        core.wanted = wanted;
        delegate->startReconnect();
        loop.advance(60s);  // 15 s, then 45 s for the retry
        EXPECT_EQ(core.count("logoutQuietly"), 1u);
        EXPECT_EQ(std::count(window.begin(), window.end(), "onReconnect"), 0);
        EXPECT_FALSE(delegate->availability().loginTestTimerRunning());
    }
    EXPECT_EQ(delegate->availability().reconnectCount(), 0u);
}

TEST_F(KXAvailabilityTest, AFailedReconnectionGoesToTheSheetOnlyWhileTheHostIsReachable) {
    signIn();
    reachable = false;
    delegate->startReconnect();
    delegate->ReconnectFailed();
    loop.runPending();
    EXPECT_TRUE(delegate->availability().isNeedReconn());
    EXPECT_FALSE(delegate->availability().loginTestTimerRunning());
    EXPECT_TRUE(alerts.sheets.empty());
    EXPECT_TRUE(core.calls.empty());

    reachable = true;
    delegate->ReconnectFailed();
    // A second failure while the sheet is up asks for no second sheet.
    delegate->ReconnectFailed();
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 1u);
    EXPECT_EQ(core.count("logoutQuietly"), 2u);
    EXPECT_EQ(center->currentkind(), 6u);

    // "OK" only dismisses; a later failure of the same outage shows no
    // sheet. After a reconnection the next failure shows it again, and its
    // "Reconnect" logs out quietly and reconnects.
    alerts.sheets[0].completion(0);
    EXPECT_EQ(std::count(window.begin(), window.end(), "onReconnect"), 0);
    delegate->ReconnectFailed();
    loop.runPending();
    EXPECT_EQ(alerts.sheets.size(), 1u);
    delegate->ReconnectSuccess();
    delegate->ReconnectFailed();
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 2u);
    core.calls.clear();
    const auto reconnectsBefore = std::count(window.begin(), window.end(), "onReconnect");
    alerts.sheets[1].completion(1);
    EXPECT_EQ(core.calls, std::vector<std::string>{"logoutQuietly"});
    EXPECT_EQ(std::count(window.begin(), window.end(), "onReconnect"), reconnectsBefore + 1);
}

TEST_F(KXAvailabilityTest, AnInvisibleUserStaysInvisibleAcrossTwoDisconnections) {
    signIn();
    delegate->setUserKind(255);
    core.wanted = 255;
    std::vector<std::int32_t> requestsAtNotice;
    const auto token = platform::observe<KXReconnectDidSucceed>(
        platform::NotificationCenter::defaultCenter(),
        [&](const KXReconnectDidSucceed&) { requestsAtNotice.push_back(requests.empty() ? -1 : requests.back()); });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        delegate->disconnected(1);
        loop.advance(2s);
        delegate->startReconnect();
        EXPECT_TRUE(delegate->availability().loginTestTimerRunning());
        delegate->ReconnectSuccess();
        loop.runPending();
        EXPECT_FALSE(delegate->availability().loginTestTimerRunning());
        EXPECT_FALSE(delegate->availability().isNeedReconn());
        EXPECT_EQ(delegate->status() & (4 | 8 | 16), 4);
    }
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(requests, (std::vector<std::int32_t>{255, 255}));
    // The presence was asked for before anyone heard of the reconnection.
    EXPECT_EQ(requestsAtNotice, (std::vector<std::int32_t>{255, 255}));
    EXPECT_EQ(KXAppDelegate::checkPresence(delegate->userKind(), requests.back()), 255);
}

TEST_F(KXAvailabilityTest, AReconnectionPutsAwayALoginWindowStillShowing) {
    signIn();
    FakeLoginView view;
    FakeLoginCore loginCore;
    KXLoginWindow::Environment loginEnv;
    loginEnv.core = &loginCore;
    loginEnv.serviceCenter = center.get();
    loginEnv.defaults = defaults.get();
    KXLoginWindow login(loginEnv);
    login.setView(&view);
    view.visible = true;
    delegate->setLoginWindow(&login);
    delegate->ReconnectSuccess();
    EXPECT_FALSE(view.visible);
    EXPECT_EQ(view.orderOuts, 1);
    EXPECT_EQ(std::count(window.begin(), window.end(), "stopStatusBtnAnimation"), 1);
}

TEST(KXAvailabilityPresenceTest, TheUsersChoiceFiltersEveryRequest) {
    const std::int32_t requestsToTry[] = {0, 1, 2, 3, 4, 5, 6, 7, 255};
    const std::uint64_t kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 255};
    for (const std::uint64_t kind : kinds) {
        for (const std::int32_t request : requestsToTry) {
            SCOPED_TRACE("userKind " + std::to_string(kind) + " request " + std::to_string(request));
            std::int32_t expected = request;
            if (kind == 6) expected = 6;
            if (kind == 255) expected = 255;
            if (kind == 4) expected = request == 3 || request == 5 ? 5 : 4;
            if (kind == 3 || kind == 5) expected = 5;
            EXPECT_EQ(KXAppDelegate::checkPresence(kind, request), expected);
        }
    }
}

// What an automatic request does once filtered: offline always applies; the
// others reach the window's display and the core as the filtered kind, and
// a request the user's choice turns into nothing does nothing.
TEST_F(KXAvailabilityTest, AppliedRequestsReachTheWindowAndTheCore) {
    signIn();
    struct Case {
        std::uint64_t userKind;
        std::int32_t request;
        std::vector<std::string> window;
        std::vector<std::int32_t> core;
    };
    const Case cases[] = {
        {1, 6, {"doUserOffline"}, {6}},
        {255, 6, {"doUserOffline"}, {6}},
        {1, 1, {"onUserOnline"}, {1}},
        {1, 3, {"doUserAway"}, {5}},
        {4, 3, {"doUserAway"}, {5}},
        {4, 1, {"doUserBusy"}, {4}},
        {255, 1, {"doUserHide"}, {255}},
        {6, 1, {}, {}},
        {1, 0, {}, {}},
        {1, 7, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("userKind " + std::to_string(c.userKind) + " request " + std::to_string(c.request));
        delegate->setUserKind(c.userKind);
        window.clear();
        core.presences.clear();
        delegate->changeUserStatus(c.request);
        EXPECT_EQ(window, c.window);
        EXPECT_EQ(core.presences, c.core);
    }
}

// The watcher of the service domain, on a resolver that answers loopback
// (no DNS query leaves the test) or nothing.
TEST_F(KXAvailabilityTest, TheMenusCheckSaysWhenThereIsNothingNewerAndABuildWithoutNumberChecksNothing) {
    const std::int32_t savedBuild = GlobalConfig::instance().buildNumber();
    signIn();
    struct Case {
        std::int32_t build;
        bool fromMenu;
        std::size_t checks;
        std::vector<std::string> alerts;
    };
    const std::vector<Case> cases = {
        {417, true, 1, {kxText("current is latest version")}},
        {417, false, 1, {}},
        // Any update file would be newer than an unknown build.
        {0, true, 0, {kxText("no build number to compare")}},
        {0, false, 0, {}},
        {-3, true, 0, {kxText("no build number to compare")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.build << (c.fromMenu ? " from the menu" : " automatic"));
        GlobalConfig::instance().setBuildNumber(c.build);
        core.calls.clear();
        alerts.alerts.clear();
        if (c.fromMenu)
            delegate->checkVersionUpdate();
        else
            delegate->checkUpdate(true);
        loop.runPending();
        EXPECT_EQ(core.calls.size(), c.checks);
        EXPECT_EQ(core.count("checkForUpdate:example.org"), c.checks);
        EXPECT_EQ(delegate->isAutoCheckUpdate(), !c.fromMenu);
        // The checker finds nothing newer.
        if (c.checks) delegate->OnNoNeedUpdate();
        EXPECT_EQ(alerts.alerts, c.alerts);
    }
    GlobalConfig::instance().setBuildNumber(savedBuild);
}

TEST_F(KXAvailabilityTest, TheMenusCheckWithoutAnAnswerSaysItFailed) {
    const std::int32_t savedBuild = GlobalConfig::instance().buildNumber();
    GlobalConfig::instance().setBuildNumber(417);
    signIn();
    const std::string failed = kxText("update check failed");
    struct Case {
        const char* name;
        bool fromMenu;
        std::function<void()> answer;  // the checker's, or none
        std::vector<std::string> alerts;
    };
    const std::vector<Case> cases = {
        // The file could not be fetched or read: nothing comes back.
        {"no answer from the menu", true, nullptr, {failed}},
        {"no answer to an automatic check", false, nullptr, {}},
        {"nothing newer", true, [this] { delegate->OnNoNeedUpdate(); }, {kxText("current is latest version")}},
        {"an offer", true, [this] { delegate->OnNeedUpdate(std::string("https://dl.corp/kx.deb"), false); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.alerts.clear();
        if (c.fromMenu)
            delegate->checkVersionUpdate();
        else
            delegate->checkUpdate(true);
        loop.advance(kKXUpdateCheckAnswerTime / 2);
        if (c.answer) c.answer();
        loop.advance(kKXUpdateCheckAnswerTime);
        EXPECT_EQ(alerts.alerts, c.alerts);
        EXPECT_FALSE(delegate->updateCheck().updateCheckAwaited());
    }
    // A second check from the menu waits anew, the first's wait forgotten.
    alerts.alerts.clear();
    delegate->checkVersionUpdate();
    loop.advance(kKXUpdateCheckAnswerTime / 2);
    delegate->checkVersionUpdate();
    loop.advance(kKXUpdateCheckAnswerTime * 3 / 4);
    EXPECT_TRUE(alerts.alerts.empty());
    loop.advance(kKXUpdateCheckAnswerTime / 2);
    EXPECT_EQ(alerts.alerts, std::vector<std::string>{failed});
    GlobalConfig::instance().setBuildNumber(savedBuild);
}

class KXAvailabilityWatcherTest : public KXAvailabilityTest {
protected:
    void TearDown() override {
        KXAvailabilityTest::TearDown();
        platform::Reachability::setResolver({});
    }
};

TEST_F(KXAvailabilityWatcherTest, TheWatcherReportsReachThePathsOnTheMainThread) {
    platform::Reachability::setResolver([](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; });
    signIn();
    delegate->setHostReachability({});
    delegate->installApplicationReachability();
    ASSERT_TRUE(delegate->hostReachability());
    // Both channels: the notification asks the core to reconnect, the
    // reachable handler runs the silent update check.
    ASSERT_TRUE(
        loop.runUntil([&] { return core.count("reconnect") == 1 && core.count("checkForUpdate:example.org") == 1; }));
    EXPECT_TRUE(delegate->availability().hostIsReachable());

    // A change of the machine's network checks again at once.
    const auto checks = delegate->hostReachability()->checkCount();
    delegate->availability().recheckHostReachability();
    ASSERT_TRUE(loop.runUntil([&] { return delegate->hostReachability()->checkCount() > checks; }));

    // Another watcher's notification is not ours.
    auto other = platform::Reachability::reachabilityWithHostname("other.invalid");
    platform::post(platform::NotificationCenter::defaultCenter(), platform::ReachabilityDidChange{other});
    EXPECT_EQ(core.count("reconnect"), 1u);
}

TEST_F(KXAvailabilityWatcherTest, AnUnreachableHostIsLoggedOutQuietlyAndShownOffline) {
    platform::Reachability::setResolver([](const std::string&) { return std::vector<std::string>{}; });
    signIn();
    delegate->setHostReachability({});
    delegate->installApplicationReachability();
    ASSERT_TRUE(loop.runUntil([&] { return core.count("logoutQuietly") == 1; }));
    loop.runPending();
    EXPECT_EQ(std::count(window.begin(), window.end(), "doUserOffline"), 1);
    EXPECT_FALSE(delegate->availability().hostIsReachable());
    EXPECT_EQ(core.count("reconnect"), 0u);
}

}  // namespace
}  // namespace kxshelltest
