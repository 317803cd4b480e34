/*
 * Checks a helper that counts idle seconds while switched on and nudges the pointer at the
 * fiftieth, and whose dismiss call sends Escape when the screen saver is in front. FakeDesktop
 * takes the place of the real desktop: the helper registers its monitors there, deliver() plays
 * input into them, and the events the helper posts end up in posted. Tests move time with
 * loop.advance(), so the counts are exact. The fixture builds the loop first and the desktop last,
 * and helpers live inside the test bodies, so they go before both.
 */
#include "core/utility/kxscreensaverhelper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktopevents.h"
#include "platform/testmainloop.h"
#include "tests/core/utility/straytimers.h"

namespace test_kxscreensaverhelper {

using namespace std::chrono_literals;
using platform::DesktopPoint;

// A desktop in memory: monitors that tests feed, a frontmost application, a
// pointer, and the log of the events posted to it. Installed for its life.
class FakeDesktop final : public platform::DesktopEvents {
public:
    // A move leaves key at 0, and a key event leaves point at its default.
    struct Posted {
        std::string kind;  // "move", "keydown", "keyup"
        DesktopPoint point;
        std::uint16_t key = 0;
    };

    // Only one instance should live at a time, since the destructor installs null without looking
    // at what is there.
    FakeDesktop() { install(this); }
    ~FakeDesktop() override { install(nullptr); }

    MonitorId addGlobalMonitor(std::uint64_t mask, MonitorHandler handler) override {
        return add(mask, std::move(handler), true);
    }
    MonitorId addLocalMonitor(std::uint64_t mask, MonitorHandler handler) override {
        return add(mask, std::move(handler), false);
    }
    void removeMonitor(MonitorId id) override {
        std::lock_guard lock(mutex);
        monitors.erase(id);
    }
    // Unset until a test names an application, and unset counts as no screen saver in front.
    std::optional<std::string> frontmostApplicationId() const override { return frontmost; }
    std::string screenSaverApplicationId() const override { return "test.screensaver"; }
    std::optional<DesktopPoint> pointerLocation() const override { return pointer; }
    bool postKeyEvent(std::uint16_t key, bool down) override {
        posted.push_back({down ? "keydown" : "keyup", {}, key});
        return true;
    }
    bool postMouseMoved(DesktopPoint point) override {
        posted.push_back({"move", point, 0});
        return true;
    }

    // Delivers an event to every monitor whose mask selects it.
    void deliver(int type) {
        // Handlers are copied under the lock and called after its release: the mutex is not
        // recursive, so a handler that adds or removes a monitor would otherwise deadlock. A
        // monitor removed between the two steps still gets this event.
        std::vector<MonitorHandler> handlers;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, monitor] : monitors) {
                if (monitor.mask & platform::inputEventMask(type)) handlers.push_back(monitor.handler);
            }
        }
        for (auto& handler : handlers) handler(platform::InputEvent{type});
    }
    // Listed by rising id, which is the order of registration, so a test can also tell which
    // monitor came first.
    std::vector<std::pair<bool, std::uint64_t>> monitorKinds() const {
        std::lock_guard lock(mutex);
        std::vector<std::pair<bool, std::uint64_t>> kinds;
        for (const auto& [id, monitor] : monitors) kinds.emplace_back(monitor.global, monitor.mask);
        return kinds;
    }
    std::vector<DesktopPoint> moves() const {
        std::vector<DesktopPoint> points;
        for (const Posted& p : posted)
            if (p.kind == "move") points.push_back(p.point);
        return points;
    }

    std::optional<std::string> frontmost;
    std::optional<DesktopPoint> pointer = DesktopPoint{100, 50};
    std::vector<Posted> posted;  // main thread only

private:
    struct Monitor {
        std::uint64_t mask;
        MonitorHandler handler;
        bool global;
    };
    MonitorId add(std::uint64_t mask, MonitorHandler handler, bool global) {
        std::lock_guard lock(mutex);
        // Ids start at 1 and are not handed out again after a removal, so an old id can't hit a
        // later monitor.
        monitors[nextId] = Monitor{mask, std::move(handler), global};
        return nextId++;
    }
    mutable std::mutex mutex;
    std::map<MonitorId, Monitor> monitors;
    MonitorId nextId = 1;
};

class KXScreenSaverHelperTest : public ::testing::Test {
protected:
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop, true};
    // Taken before a helper exists, as the baseline that timerCount() has to return to once the
    // helper is off or gone.
    const std::size_t strayTimers = kxStrayTimersOf(loop);
    FakeDesktop desktop;
};

TEST_F(KXScreenSaverHelperTest, KeepAwakeRunsAfterFiftyIdleTicksNotFortyNine) {
    KXScreenSaverHelper helper;
    EXPECT_FALSE(helper.isIdleTimerDisabled());
    helper.setIdleTimerDisabled(true);
    EXPECT_TRUE(helper.isIdleTimerDisabled());
    // 1120 is 1024 + 64 + 32, one bit for each of the three event types. The global monitor has to
    // be registered before the local one to match this order.
    EXPECT_EQ(desktop.monitorKinds(), (std::vector<std::pair<bool, std::uint64_t>>{{true, 1120}, {false, 1120}}))
        << "a global and a local monitor for moves, left drags and key presses";

    loop.advance(49s);
    EXPECT_EQ(helper.idleTimerCount(), 49);
    EXPECT_TRUE(desktop.posted.empty());
    loop.advance(1s);
    EXPECT_EQ(helper.idleTimerCount(), 0);
    // One nudge is two moves, 4 in x and 1 in y and then back: 100 - 4 = 96 and 50 - 1 = 49.
    EXPECT_EQ(desktop.moves(), (std::vector<DesktopPoint>{{96, 49}, {100, 50}}));

    // Counting starts again from 0.
    loop.advance(49s);
    // Still the two moves of the first round; the next tick adds the second pair.
    EXPECT_EQ(desktop.posted.size(), 2u);
    loop.advance(1s);
    EXPECT_EQ(desktop.posted.size(), 4u);
}

TEST_F(KXScreenSaverHelperTest, OnlyMovesDragsAndKeyPressesResetTheCount) {
    struct Case {
        int type;
        bool resets;
    };
    const Case cases[] = {{platform::kInputMouseMoved, true},
                          {platform::kInputLeftMouseDragged, true},
                          {platform::kInputKeyDown, true},
                          {platform::kInputKeyUp, false},
                          {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        desktop.posted.clear();
        KXScreenSaverHelper helper;
        helper.setIdleTimerDisabled(true);
        loop.advance(30s);
        // Monitors call from threads of the desktop's choosing.
        std::thread input([&] { desktop.deliver(c.type); });
        input.join();
        // Called directly, which goes round the masks: deliver() already drops a key release
        // because no mask selects it, so only this call shows that the helper itself ignores such
        // types.
        helper.monitorForEventsMatching(platform::InputEvent{c.type});
        // A reset coming from the other thread may be waiting on the main loop, and it has to run
        // before the count is read.
        loop.runPending();
        EXPECT_EQ(helper.idleTimerCount(), c.resets ? 0 : 30);
        // Without a reset, 30 + 20 reaches 50 and the pointer moves; after one the count is only
        // 20. The further 30 seconds bring that to 50 too.
        loop.advance(20s);
        EXPECT_EQ(desktop.posted.empty(), c.resets);
        loop.advance(30s);
        EXPECT_FALSE(desktop.posted.empty());
    }
}

TEST_F(KXScreenSaverHelperTest, KeepAwakeDismissesTheScreenSaverOrNudgesThePointer) {
    struct Case {
        DesktopPoint at;
        DesktopPoint nudge;
    };
    // Each coordinate is treated on its own: x goes down by 4 if it is at least 4, else up by 4,
    // and y does the same with 1. So 3.5 becomes 7.5 while 7 becomes 6, and no target is negative.
    const Case cases[] = {
        {{2, 0}, {6, 1}},      // too close to both edges: steps away
        {{4, 1}, {0, 0}},      // exactly far enough: steps towards the corner
        {{3.5, 7}, {7.5, 6}},  // x alone too close
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
        desktop.posted.clear();
        desktop.pointer = c.at;
        KXScreenSaverHelper::dismissScreenSaverAppIfActive();
        EXPECT_EQ(desktop.moves(), (std::vector<DesktopPoint>{c.nudge, c.at}));
    }

    desktop.posted.clear();
    desktop.frontmost = "test.editor";
    // With another application in front the call takes the nudge path, as it did above with none
    // named, and now finds no position to start from.
    desktop.pointer.reset();
    EXPECT_FALSE(KXScreenSaverHelper::activeAppIsScreenSaverEngine());
    KXScreenSaverHelper::dismissScreenSaverAppIfActive();
    EXPECT_TRUE(desktop.posted.empty()) << "no pointer position: nothing to nudge";

    desktop.frontmost = "test.screensaver";
    EXPECT_TRUE(KXScreenSaverHelper::activeAppIsScreenSaverEngine());
    // The pointer is still unset here, so sending Escape does not depend on its position.
    KXScreenSaverHelper::dismissScreenSaverAppIfActive();
    ASSERT_EQ(desktop.posted.size(), 2u);
    EXPECT_EQ(desktop.posted[0].kind, "keydown");
    EXPECT_EQ(desktop.posted[1].kind, "keyup");
    EXPECT_EQ(desktop.posted[0].key, platform::kVirtualKeyEscape);
    EXPECT_EQ(desktop.posted[1].key, platform::kVirtualKeyEscape);
}

TEST_F(KXScreenSaverHelperTest, SwitchingOffOrReleasingStopsTimerAndMonitors) {
    {
        KXScreenSaverHelper helper;
        helper.setIdleTimerDisabled(true);
        loop.advance(10s);
        helper.setIdleTimerDisabled(false);
        EXPECT_FALSE(helper.hasIdleTimer());
        EXPECT_TRUE(desktop.monitorKinds().empty());
        EXPECT_EQ(loop.timerCount(), strayTimers);

        // Switching on again counts from 0.
        helper.setIdleTimerDisabled(true);
        EXPECT_EQ(helper.idleTimerCount(), 0);
        // The 10 seconds from before plus these 49 would pass 50 if the old count had survived.
        loop.advance(49s);
        EXPECT_TRUE(desktop.posted.empty());

        // A tick already posted when the helper goes finds it gone.
        helper.testIdleTimerDisabledFunc();
    }
    EXPECT_TRUE(desktop.monitorKinds().empty());
    EXPECT_EQ(loop.timerCount(), strayTimers);
    // The count stood at 49, so the tick left behind would have been the fiftieth and moved the
    // pointer had it still reached a helper. The 100 seconds after it would cover two more full
    // rounds.
    loop.runPending();
    loop.advance(100s);
    EXPECT_TRUE(desktop.posted.empty());
}

}  // namespace test_kxscreensaverhelper
