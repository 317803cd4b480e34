// The automatic status in virtual time: idle ticks towards away, input
// bringing the wanted presence back, the gates of both, and the system
// events' requests through KXWatcherHandler.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/common/kxsystemeventsource.h"
#include "app/shell/kxappautostatus.h"
#include "app/shell/kxappavailability.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxwatcherhandler.h"
#include "app/storage/services/kxservicecenter.h"
#include "kxavailabilitytestsupport.h"
#include "kxlogintestsupport.h"
#include "platform/desktopevents.h"
#include "platform/mainloop.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

namespace kxshelltest {
namespace {

using namespace std::chrono_literals;

// Monitors that a test feeds by hand.
class FakeIdleDesktopEvents : public platform::DesktopEvents {
public:
    struct Monitor {
        bool global = false;
        std::uint64_t mask = 0;
        MonitorHandler handler;
    };
    // Keyed by the id handed out, so a test can count what is installed and see it go on removal.
    std::map<MonitorId, Monitor> monitors;
    // Ids start at 1 and are not reused after a removal; 0 is not handed out.
    MonitorId next = 1;

    MonitorId addGlobalMonitor(std::uint64_t mask, MonitorHandler handler) override {
        monitors[next] = {true, mask, std::move(handler)};
        return next++;
    }
    MonitorId addLocalMonitor(std::uint64_t mask, MonitorHandler handler) override {
        monitors[next] = {false, mask, std::move(handler)};
        return next++;
    }
    void removeMonitor(MonitorId id) override { monitors.erase(id); }
    std::optional<std::string> frontmostApplicationId() const override { return std::nullopt; }
    std::string screenSaverApplicationId() const override { return {}; }
    std::optional<platform::DesktopPoint> pointerLocation() const override { return std::nullopt; }
    bool postKeyEvent(std::uint16_t, bool) override { return false; }
    bool postMouseMoved(platform::DesktopPoint) override { return false; }

    // Hands the event to every monitor (global or local) whose mask has it.
    void send(int type, bool global) {
        // A global event skips the local monitors and the other way round. Handlers run inside
        // this loop, so one that removed its own monitor here would invalidate the iterator. Work
        // that a handler posts to the main loop needs a loop.runPending() after the send.
        for (auto& [id, monitor] : monitors)
            if (monitor.global == global && (monitor.mask & platform::inputEventMask(type)))
                monitor.handler(platform::InputEvent{type});
    }
};

class FakeSystemEventSource : public KXSystemEventSource {
public:
    Handlers handlers;
    // The whole set is replaced at once, so after an uninstall a test can check that each handler
    // is empty.
    void setHandlers(Handlers replacement) override { handlers = std::move(replacement); }
};

class KXIdleTest : public KXAvailabilityFixture {
protected:
    KXIdleTest() : KXAvailabilityFixture("kx-idle") {}

    void SetUp() override {
        // The fake goes in before the base fixture sets up and comes out only after it has torn
        // down, so nothing made or destroyed in between meets other desktop events.
        platform::DesktopEvents::install(&events);
        KXAvailabilityFixture::SetUp();
        signIn();
    }
    void TearDown() override {
        KXAvailabilityFixture::TearDown();
        platform::DesktopEvents::install(nullptr);
    }
    // One virtual second is one idle tick while the timer runs and the core is connected:
    // advancing by 299 leaves the count at 299.
    void ticks(int seconds) { loop.advance(std::chrono::seconds(seconds)); }

    FakeIdleDesktopEvents events;
};

TEST_F(KXIdleTest, AwayIsRequestedAfterThreeHundredQuietSecondsWhileTheUserIsNotAway) {
    delegate->insertMonitorForMouseEvent();
    // Stops one tick short of the limit. The 300th tick then makes the request and starts the
    // count again from 0.
    ticks(299);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(delegate->idleTimerCount(), 299u);
    ticks(1);
    // The recorded value is the request kind, not the presence: checkPresence turns 3 into the 5
    // that the core is given to hold below.
    EXPECT_EQ(requests, std::vector<std::int32_t>{3});
    EXPECT_EQ(delegate->idleTimerCount(), 0u);
    // The core holds away (5, as the request goes out): staying idle asks
    // for nothing more.
    core.own = 5;
    // Three more full spans of 300 ticks, so a rule that looked only at the count would have asked
    // again.
    ticks(900);
    EXPECT_EQ(requests.size(), 1u);
    // Online again by another way while still idle: away once more.
    core.own = 1;
    ticks(300);
    EXPECT_EQ(requests, (std::vector<std::int32_t>{3, 3}));
}

// Every presence the core is asked for reaches every contact. The requests
// go through to a core that holds what it was asked: a day of input bursts
// and idle spans asks for each change once.
TEST_F(KXIdleTest, APresenceIsAskedForOnlyWhenItWouldChangeTheOneHeld) {
    struct Case {
        const char* name;
        std::uint64_t userKind;
        std::int32_t wanted;
        std::vector<std::int32_t> presences;  // what the core is asked, in order
    };
    const Case cases[] = {
        {"online", 1, 1, {5, 1, 5, 1}},
        {"busy", 4, 4, {5, 4, 5, 4}},
        {"appear offline", 255, 255, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already run SetUp once, so each case first undoes it and starts from a new
        // fixture. The last SetUp is paired with gtest's own TearDown.
        TearDown();
        SetUp();
        // Takes out the recording handler, so requests go on to the core and show up in
        // core.presences instead of requests.
        delegate->setPresenceRequestHandler({});
        core.holdsWhatItIsAsked = true;
        delegate->setUserKind(c.userKind);
        core.wanted = c.wanted;
        // Starting with the wanted presence already held means that the first minute of input has
        // nothing to restore.
        core.own = c.wanted;
        delegate->insertMonitorForMouseEvent();
        // Three events are sent before the loop runs, so a burst that calls for a restore must
        // still lead to one request, not three.
        const auto burst = [&] {
            for (int i = 0; i < 3; ++i) events.send(platform::kInputMouseMoved, true);
            loop.runPending();
        };
        // For "online", a round goes like this: the minute of input asks for nothing, as 1 is
        // held; the 1200 idle ticks span four limits but ask for 5 once; the first burst asks for
        // 1; the second, 6 ticks later and so past the 5-tick limit, finds 1 held and asks for
        // nothing. Two rounds give 5, 1, 5, 1.
        for (int round = 0; round < 2; ++round) {
            // Input every few seconds for a minute, then idle for twenty.
            for (int i = 0; i < 10; ++i) {
                ticks(6);
                burst();
            }
            ticks(1200);
            burst();
            ticks(6);
            burst();
        }
        EXPECT_EQ(core.presences, c.presences);
    }
}

TEST_F(KXIdleTest, NoAutomaticRequestWithoutAReachableHostAConnectionOrAWishToBeOnline) {
    struct Case {
        const char* name;
        bool reachable, loggedIn;
        std::int32_t wanted;
    };
    const Case cases[] = {
        {"host unreachable", false, true, 1},
        {"not connected", true, false, 1},
        {"wants nothing", true, true, 0},
        {"wants offline", true, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        reachable = c.reachable;
        core.loggedIn = c.loggedIn;
        core.wanted = c.wanted;
        // Away is held and differs from each wanted value in the table, so the mouse move below
        // would ask for a restore if no gate stopped it.
        core.own = 5;
        delegate->insertMonitorForMouseEvent();
        ticks(600);
        events.send(platform::kInputMouseMoved, true);
        loop.runPending();
        EXPECT_TRUE(requests.empty());
        // The counts stand still while the core is not connected.
        EXPECT_EQ(delegate->idleTimerCountNext(), c.loggedIn ? 600u : 0u);
    }
}

TEST_F(KXIdleTest, InputResetsTheCountAndBringsTheWantedPresenceBackAtMostOncePerFiveTicks) {
    delegate->insertMonitorForMouseEvent();
    // One monitor is global and one local; the sends below use both ways in.
    ASSERT_EQ(events.monitors.size(), 2u);
    for (const auto& [id, monitor] : events.monitors) EXPECT_EQ(monitor.mask, KXAppAutoStatus::kIdleInputMask);

    core.wanted = 4;
    core.own = 4;
    // Gives the reset something to clear, and also takes the second count past 5, so the restore
    // further down is not held back by the limit.
    ticks(10);
    // Input while the presence is the wanted one only resets the count.
    events.send(platform::kInputMouseMoved, false);
    loop.runPending();
    EXPECT_EQ(delegate->idleTimerCount(), 0u);
    EXPECT_TRUE(requests.empty());

    // From here the held presence differs from the wanted one. It stays 5 after the request, so
    // only the tick limit can stop the next restore.
    core.own = 5;
    events.send(platform::kInputKeyDown, true);
    loop.runPending();
    EXPECT_EQ(requests, std::vector<std::int32_t>{4});
    EXPECT_EQ(delegate->idleTimerCountNext(), 0u);
    // Four ticks after the restore the input is refused; one more tick makes five, and the same
    // kind of event is let through.
    ticks(4);
    events.send(platform::kInputLeftMouseDragged, true);
    loop.runPending();
    EXPECT_EQ(requests.size(), 1u) << "a restore within 5 ticks of the last";
    ticks(1);
    events.send(platform::kInputLeftMouseDragged, false);
    loop.runPending();
    EXPECT_EQ(requests, (std::vector<std::int32_t>{4, 4}));

    // Other events are not input: they reset nothing.
    ticks(7);
    for (const int other : {1, 2, 3, 4, static_cast<int>(platform::kInputKeyUp), 12, 22}) {
        SCOPED_TRACE(other);
        // Calls the delegate directly, past the monitors' masks, so it is the delegate's own check
        // of the event type that must leave the count at 7.
        delegate->monitorForEventsMatching(platform::InputEvent{other});
        loop.runPending();
        EXPECT_EQ(delegate->idleTimerCount(), 7u);
    }

    delegate->removeMonitorForMouseEvent();
    EXPECT_TRUE(events.monitors.empty());
    EXPECT_FALSE(delegate->autoStatus().idleTimerRunning());
    // More than a full idle span: a timer that was still running would have asked for away.
    ticks(400);
    EXPECT_EQ(requests.size(), 2u);
}

TEST_F(KXIdleTest, AnIdleUserWhoChoseBusyIsAwayOnIdleAndBusyAgainOnInput) {
    // The user's chosen kind, the wanted presence and the held one are separate values; all three
    // are set to busy so that idling is the only cause of a change.
    delegate->setUserKind(4);
    core.wanted = 4;
    core.own = 4;
    delegate->insertMonitorForMouseEvent();
    ticks(300);
    ASSERT_EQ(requests, std::vector<std::int32_t>{3});
    // The automatic away must win over the chosen busy here: kind 3 goes out as 5, while the later
    // kind 4 goes out unchanged.
    EXPECT_EQ(delegate->checkPresence(requests[0]), 5);
    core.own = 5;
    events.send(platform::kInputMouseMoved, true);
    loop.runPending();
    ASSERT_EQ(requests, (std::vector<std::int32_t>{3, 4}));
    EXPECT_EQ(delegate->checkPresence(requests[1]), 4);
}

TEST_F(KXIdleTest, TheReconnectRuleAsksForTheWantedPresenceWhenTheStreamIsDown) {
    core.loggedIn = true;
    delegate->insertMonitorForMouseEvent();
    // These ticks have to pass while the core is connected, since the counts stand still
    // otherwise. The stream goes down only afterwards.
    ticks(48);
    core.loggedIn = false;
    core.own = 6;
    delegate->autoStatus().doCheckUserReconnectAvailableState();
    EXPECT_EQ(requests, std::vector<std::int32_t>{1});
    EXPECT_EQ(delegate->idleTimerCountNext(), 0u);
    // The first call put the second count back to 0, so an immediate repeat asks for nothing
    // although the stream is still down.
    delegate->autoStatus().doCheckUserReconnectAvailableState();
    EXPECT_EQ(requests.size(), 1u);
}

// The system events, each with its request, for a connected and a
// disconnected core and a user who wants to be offline.
class KXWatcherHandlerTest : public KXIdleTest {
protected:
    void SetUp() override {
        KXIdleTest::SetUp();
        handler.installWatcherHandler(&source);
    }
    // Declared before the handler and so destroyed after it: the source outlives the handler
    // installed on it.
    FakeSystemEventSource source;
    KXWatcherHandler handler;
};

TEST_F(KXWatcherHandlerTest, EachSystemEventGivesItsRequest) {
    using E = KXWorkspaceEvent;
    struct Case {
        const char* name;
        std::function<void(FakeSystemEventSource&)> send;
        bool loggedIn;
        std::int32_t wanted;
        std::vector<std::int32_t> requests;
        std::vector<std::string> calls;
        // True when the event moves the service center's current kind from 1 to 6.
        bool offlineShown;
        // Waking sets 15 when a presence is wanted, whether connected or not; with 0 or 6 wanted
        // it stays 0.
        std::int64_t reconnectTime;
    };
    // The event is captured by value, but the source's handler is looked up only when the case is
    // sent, so it is the one installed by that case's SetUp.
    auto workspace = [](E event) { return [event](FakeSystemEventSource& s) { s.handlers.workspace(event); }; };
    auto named = [](std::string name) { return [name](FakeSystemEventSource& s) { s.handlers.distributed(name); }; };
    // A connected core gets a presence request, while a disconnected one gets a quiet logout and
    // is shown offline. Sleep asks for 255 and wake for the wanted presence. Power off logs out
    // even when connected, and the last three names must cause nothing.
    const Case cases[] = {
        {"will sleep, connected", workspace(E::WillSleep), true, 1, {255}, {}, false, 0},
        {"will sleep, disconnected", workspace(E::WillSleep), false, 1, {}, {"logoutQuietly"}, true, 0},
        {"did wake, connected", workspace(E::DidWake), true, 1, {1}, {}, false, 15},
        {"did wake, disconnected", workspace(E::DidWake), false, 4, {}, {"logoutQuietlyThenReconnect"}, true, 15},
        {"did wake, wants offline", workspace(E::DidWake), false, 6, {}, {}, false, 0},
        {"did wake, wants nothing", workspace(E::DidWake), true, 0, {}, {}, false, 0},
        {"screens sleep", workspace(E::ScreensDidSleep), true, 1, {5}, {}, false, 0},
        {"screens wake", workspace(E::ScreensDidWake), true, 1, {1}, {}, false, 0},
        {"power off", workspace(E::WillPowerOff), true, 1, {}, {"logoutQuietly"}, true, 0},
        {"session active", workspace(E::SessionDidBecomeActive), true, 1, {1}, {}, false, 0},
        {"session inactive", workspace(E::SessionDidResignActive), true, 1, {255}, {}, false, 0},
        {"screen saver starts", named("com.apple.screensaver.didstart"), true, 1, {5}, {}, false, 0},
        {"screen locked", named("com.apple.screenIsLocked"), true, 1, {5}, {}, false, 0},
        {"screen unlocked", named("com.apple.screenIsUnlocked"), true, 1, {1}, {}, false, 0},
        {"screen saver stops", named("com.apple.screensaver.didstop"), true, 1, {}, {}, false, 0},
        {"ui mode", named("AppleSystemUIModeChanged"), true, 1, {}, {}, false, 0},
        {"lock screen hidden", named("com.apple.screenLockUIIsHidden"), true, 1, {}, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp installs the handler on the same source again, which replaces the handlers from
        // the case before.
        TearDown();
        SetUp();
        core.loggedIn = c.loggedIn;
        core.wanted = c.wanted;
        // A known kind other than 6, so that a 6 afterwards can only come from the event.
        center->setCurrentkind(1);
        c.send(source);
        loop.runPending();
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(core.calls, c.calls);
        EXPECT_EQ(center->currentkind() == 6, c.offlineShown);
        EXPECT_EQ(delegate->reconnectTime(), c.reconnectTime);
    }
}

TEST_F(KXIdleTest, SigningInAndOutAgainReachTheMainWindowOnTheMainThread) {
    const struct {
        const char* name;
        void (KXAppDelegate::*call)();
        const char* windowCall;
    } cases[] = {
        {"sign in again", &KXAppDelegate::doClientLoginIn, "onReconnect"},
        {"log out", &KXAppDelegate::doClientLoginOut, "onUserLogOut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.clear();
        (delegate.get()->*c.call)();
        EXPECT_EQ(window, std::vector<std::string>{c.windowCall}) << "at once on the main thread";

        window.clear();
        // The join ends the call before the log is read, so an empty log means that the work was
        // posted to the main thread, not that the other thread was slow.
        std::thread([&] { (delegate.get()->*c.call)(); }).join();
        EXPECT_TRUE(window.empty()) << "from elsewhere: on the main thread's next turn";
        loop.runPending();
        EXPECT_EQ(window, std::vector<std::string>{c.windowCall});
        EXPECT_TRUE(requests.empty());
    }
}

TEST_F(KXWatcherHandlerTest, AttemptsAfterWakingAreBoundedByFifteenSeconds) {
    core.loggedIn = false;
    // A longer time than waking allows. If the wake event left it at 60, the timer would still be
    // running at 15 s and the last check would fail.
    delegate->availability().setReconnectTime(60);
    source.handlers.workspace(KXWorkspaceEvent::DidWake);
    delegate->startReconnect();
    // One millisecond short of the bound the timer must still run; the next millisecond ends it.
    loop.advance(15s - 1ms);
    EXPECT_TRUE(delegate->availability().loginTestTimerRunning());
    loop.advance(1ms);
    EXPECT_FALSE(delegate->availability().loginTestTimerRunning());
}

TEST_F(KXWatcherHandlerTest, AnUninstalledHandlerHearsNothing) {
    handler.uninstallWatcherHandler();
    // An empty std::function converts to false, so these checks show that the source holds nothing
    // to call.
    EXPECT_FALSE(source.handlers.workspace);
    EXPECT_FALSE(source.handlers.distributed);
    EXPECT_FALSE(source.handlers.networkChanged);
}

}  // namespace
}  // namespace kxshelltest
