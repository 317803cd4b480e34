/*
 * Checks posting, timers and the front object of the main loop on a TestMainLoop, whose virtual
 * clock moves when a test advances it, so most tests need no real waiting. A Scope puts the loop
 * behind MainLoop::instance() for as long as it lives; tests without one call the loop directly.
 * Work given to the front while no loop is installed is held and handed to the next loop.
 */
#include "platform/mainloop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatchqueue.h"
#include "platform/testmainloop.h"

using namespace std::chrono_literals;
using platform::MainLoop;
using platform::TestMainLoop;

namespace {

// Main-thread record of what ran, with the virtual time of each entry.
struct Timeline {
    // Entries are stamped relative to this moment, so a timeline has to be built before the loop
    // is advanced. An entry "repeat 20@40" ran 40 ms after construction.
    explicit Timeline(const TestMainLoop& loop) : loop(loop), start(loop.now()) {}
    void add(const std::string& what) {
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - start).count();
        entries.push_back(what + "@" + std::to_string(at));
    }
    const TestMainLoop& loop;
    const TestMainLoop::time_point start;
    std::vector<std::string> entries;
};

using Entries = std::vector<std::string>;

}  // namespace

TEST(MainLoop, PostFromTheMainThreadRunsAfterTheCallReturnsInPostingOrder) {
    TestMainLoop loop;
    TestMainLoop::Scope scope(loop);
    std::vector<std::string> ran;
    MainLoop::instance().post([&] {
        ran.push_back("first");
        // Joins the queue behind "second", which was already waiting, and so runs last.
        MainLoop::instance().post([&] { ran.push_back("posted by first"); });
    });
    MainLoop::instance().post([&] { ran.push_back("second"); });
    ran.push_back("caller");
    EXPECT_EQ(loop.pendingCount(), 2u);
    // Three and not the two counted above: the run also takes in work that was posted while it was
    // under way.
    EXPECT_EQ(loop.runPending(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"caller", "first", "second", "posted by first"}));
}

TEST(MainLoop, NestedRunKeepsRunningPostsTimersAndOtherThreadsWork) {
    TestMainLoop loop;
    TestMainLoop::Scope scope(loop);
    std::vector<std::string> ran;
    bool nestedResult = false;
    MainLoop::instance().post([&] {
        ran.push_back("modal begin");
        MainLoop::instance().post([&] { ran.push_back("post"); });
        MainLoop::instance().addTimer(0ms, false, [&] { ran.push_back("timer"); });
        auto worker = platform::DispatchQueue::create("test.modal");
        std::atomic<bool> fromWorker{false};
        // The worker's post sets a flag and adds nothing to ran, because its place among the other
        // entries depends on thread timing.
        worker->async([&] { MainLoop::instance().post([&] { fromWorker = true; }); });
        // Runs the loop again from inside a callback that the outer runPending has not finished.
        // The three entries waited for are "modal begin", "post" and "timer".
        nestedResult = loop.runUntil([&] { return fromWorker.load() && ran.size() >= 3; });
        ran.push_back("modal end");
    });
    loop.runPending();
    EXPECT_TRUE(nestedResult);
    EXPECT_EQ(ran, (std::vector<std::string>{"modal begin", "post", "timer", "modal end"}));
}

TEST(MainLoop, RunUntilGivesUpAfterTheRealTimeout) {
    TestMainLoop loop;
    // Taken from the real clock, because loop.now() stands still during the wait and could not
    // show it.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(loop.runUntil([] { return false; }, 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 30ms);
    // Virtual time does not move while waiting.
    const auto before = loop.now();
    loop.runUntil([] { return false; }, 1ms);
    EXPECT_EQ(loop.now(), before);
}

TEST(MainLoop, RunningOffTheMainThreadIsRefused) {
    TestMainLoop loop;
    std::vector<bool> threw;
    std::thread([&] {
        // The unary plus turns each lambda into a plain function pointer; without it the three
        // would have different types and could not share one list. The predicate for runUntil is
        // true at once, so the refusal has to come even when there is nothing to wait for.
        for (auto run : {+[](TestMainLoop& l) { l.runPending(); }, +[](TestMainLoop& l) { l.advance(1ms); },
                         +[](TestMainLoop& l) { l.runUntil([] { return true; }, 1ms); }}) {
            try {
                run(loop);
                threw.push_back(false);
            } catch (const std::logic_error&) {
                threw.push_back(true);
            }
        }
    }).join();
    EXPECT_EQ(threw, (std::vector<bool>{true, true, true}));
}

TEST(MainLoopTimers, AdvanceFiresInDeadlineOrderAtTheirDeadlines) {
    TestMainLoop loop;
    Timeline timeline(loop);
    loop.postDelayed(30ms, [&] { timeline.add("delayed 30"); });
    loop.addTimer(10ms, false, [&] {
        timeline.add("one-shot 10");
        loop.post([&] { timeline.add("posted by one-shot"); });
    });
    loop.addTimer(20ms, true, [&] { timeline.add("repeat 20"); });
    loop.postDelayed(20ms, [&] { timeline.add("delayed 20"); });

    EXPECT_EQ(loop.runPending(), 0u);
    EXPECT_EQ(loop.advance(45ms), 6u);
    // What the one-shot posts at 10 ms runs before time moves on. At 20 ms two timers are due
    // together, and the one registered first goes first. The repeating timer fires at 20 and 40
    // but not at 60, which makes six callbacks in 45 ms.
    EXPECT_EQ(timeline.entries, (Entries{"one-shot 10@10", "posted by one-shot@10", "repeat 20@20", "delayed 20@20",
                                         "delayed 30@30", "repeat 20@40"}));
    EXPECT_EQ(loop.now() - timeline.start, 45ms);
    EXPECT_EQ(loop.timerCount(), 1u);  // only the repeating one is left
}

TEST(MainLoopTimers, RepeatingTimerFiresOncePerIntervalAndCanCancelItself) {
    TestMainLoop loop;
    int heartbeat = 0;
    const auto beatId = loop.addTimer(50ms, true, [&] { ++heartbeat; });
    int selfCancelling = 0;
    MainLoop::TimerId selfId = 0;
    // selfId is captured by reference because it gets its value only after addTimer returns; the
    // callback reads it later, when the timer fires. It fires at 100, 200 and 300 ms and then
    // stops.
    selfId = loop.addTimer(100ms, true, [&] {
        if (++selfCancelling == 3) loop.cancelTimer(selfId);
    });
    loop.advance(1000ms);
    // 1000 / 50 = 20, so the deadline that falls exactly on the end of the advance is included.
    EXPECT_EQ(heartbeat, 20);
    EXPECT_EQ(selfCancelling, 3);

    loop.cancelTimer(beatId);
    loop.cancelTimer(beatId);  // twice: ignored
    loop.cancelTimer(123456);  // unknown: ignored
    loop.advance(1000ms);
    EXPECT_EQ(heartbeat, 20);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST(MainLoopTimers, TimerAddedDuringAdvanceFiresOnlyWhenDue) {
    TestMainLoop loop;
    Timeline timeline(loop);
    loop.addTimer(100ms, false, [&] {
        timeline.add("first");
        // The delay counts from the 100 ms at which "first" fires, not from the end of the
        // advance, so this timer is due at 600 ms. The second advance ends exactly there.
        loop.addTimer(500ms, false, [&] { timeline.add("added by first"); });
    });
    loop.advance(550ms);
    EXPECT_EQ(timeline.entries, (Entries{"first@100"}));
    loop.advance(50ms);
    EXPECT_EQ(timeline.entries, (Entries{"first@100", "added by first@600"}));
}

TEST(MainLoopTimers, ExtremeIntervalsNeitherOverflowNorSpin) {
    TestMainLoop loop;
    int far = 0, fast = 0;
    // Adding this delay to the current time would overflow, so the deadline has to be capped.
    loop.postDelayed(std::chrono::milliseconds::max(), [&] { ++far; });
    const auto id = loop.addTimer(std::chrono::milliseconds::min(), true, [&] { ++fast; });
    loop.advance(5ms);
    EXPECT_EQ(fast, 5);  // a repeating timer runs at most once per millisecond
    // Must go before the huge advance below, or it would fire once for each millisecond of that
    // span.
    loop.cancelTimer(id);
    EXPECT_EQ(far, 0);
    loop.advance(std::chrono::milliseconds::max());
    EXPECT_EQ(far, 1);
    EXPECT_GT(loop.now(), TestMainLoop::time_point{});
}

TEST(MainLoopFront, HoldsWorkUntilALoopIsInstalledAndTimersMoveBetweenLoops) {
    // Makes sure no loop is installed, so that the calls below have to be held by the front.
    MainLoop::install(nullptr);
    auto& front = MainLoop::instance();
    std::vector<std::string> ran;
    int ticks = 0;
    front.post([&] { ran.push_back("held 1"); });
    front.postDelayed(100ms, [&] { ran.push_back("held delayed"); });
    const auto tick = front.addTimer(50ms, true, [&] { ++ticks; });
    const auto dropped = front.addTimer(10ms, false, [&] { ran.push_back("cancelled while held"); });
    front.cancelTimer(dropped);
    // Joined at once, which fixes the place of "held 2" after "held 1".
    std::thread([&] { front.post([&] { ran.push_back("held 2"); }); }).join();

    {
        TestMainLoop first;
        TestMainLoop::Scope scope(first);
        EXPECT_EQ(first.runPending(), 2u);
        EXPECT_EQ(ran, (std::vector<std::string>{"held 1", "held 2"}));
        first.advance(100ms);
        EXPECT_EQ(ran.back(), "held delayed");
        // The interval began to count on this loop: ticks at 50 and 100 ms.
        EXPECT_EQ(ticks, 2);
    }
    front.post([&] { ran.push_back("after uninstall"); });
    {
        TestMainLoop second;
        TestMainLoop::Scope scope(second);
        EXPECT_EQ(second.runPending(), 1u);
        EXPECT_EQ(ran.back(), "after uninstall");
        second.advance(100ms);
        EXPECT_EQ(ticks, 4);  // the timer moved on to this loop
        // The id was given out before any loop existed and has to stay valid while the timer moves
        // from loop to loop.
        front.cancelTimer(tick);
        second.advance(100ms);
        EXPECT_EQ(ticks, 4);
        EXPECT_EQ(second.timerCount(), 0u);
    }
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "cancelled while held"), 0);
}

TEST(MainLoopFront, MainThreadIsTheLoopsOrElseTheProcesssInitialThread) {
    auto fromOtherThread = [] {
        // Starts as true, so the false expected below must come from the call itself.
        bool answer = true;
        std::thread([&] { answer = MainLoop::instance().isMainThread(); }).join();
        return answer;
    };
    EXPECT_TRUE(MainLoop::instance().isMainThread());
    EXPECT_FALSE(fromOtherThread());

    // A loop made on another thread makes that thread the main thread.
    std::unique_ptr<TestMainLoop> loop;
    std::thread([&] { loop = std::make_unique<TestMainLoop>(); }).join();
    {
        TestMainLoop::Scope scope(*loop);
        // The thread that made the loop has already ended, yet this thread must still not be taken
        // for the main one.
        EXPECT_FALSE(MainLoop::instance().isMainThread());
    }
    EXPECT_TRUE(MainLoop::instance().isMainThread());
}

TEST(MainLoopFront, DestroyedLoopUninstallsItselfAndItsClock) {
    auto loop = std::make_unique<TestMainLoop>();
    // Installed by hand and not through a Scope, because here the destructor of the loop has to do
    // the cleaning up.
    MainLoop::install(loop.get());
    platform::Clock::install(loop.get());
    EXPECT_EQ(platform::steadyNow(), loop->now());
    // The address is kept as a number, since the pointer itself may not be used after the reset.
    // The cast matters because the Clock part of the object can lie at another address than the
    // object.
    const auto deadAddress = reinterpret_cast<std::uintptr_t>(static_cast<platform::Clock*>(loop.get()));
    loop.reset();
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(&platform::Clock::instance()), deadAddress);
    int ran = 0;
    MainLoop::instance().post([&] { ++ran; });  // held, not sent to the dead loop
    TestMainLoop next;
    TestMainLoop::Scope scope(next);
    EXPECT_EQ(next.runPending(), 1u);
    EXPECT_EQ(ran, 1);
}
