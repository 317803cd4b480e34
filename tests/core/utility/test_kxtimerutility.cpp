/*
 * Checks that a delayed block runs once, on the thread or queue that scheduled it, and that a
 * block which can't run is let go. Tests that pass true to Scope move the clock with
 * loop.advance(); those with a named thread or a queue wait in real time through eventually().
 * Results that cross threads are atomics, or are read after a call that waits for the writer.
 */
#include "core/utility/kxtimerutility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "core/utility/kxdispatchthreadhelp.h"
#include "platform/clock.h"
#include "platform/dispatchqueue.h"
#include "platform/testmainloop.h"
#include "tests/core/utility/straytimers.h"

namespace test_kxtimerutility {

using namespace std::chrono_literals;

// Waits in real time (the loop keeps running posts) until the condition holds.
bool eventually(platform::TestMainLoop& loop, const std::function<bool()>& condition) {
    // Gives up after 10 seconds and returns false, so a block that does not run fails the test
    // instead of hanging it.
    return loop.runUntil(condition, 10s);
}

TEST(KXTimerUtilityTest, MainThreadBlockRunsOnceOnTheMainLoopAfterTheDelay) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop, true);
    const std::size_t strayTimers = kxStrayTimersOf(loop);
    EXPECT_EQ(KXTimerUtility::sharedInstance(), KXTimerUtility::sharedInstance());

    int runs = 0;
    bool onMain = false;
    ASSERT_TRUE(KXTimerUtility::performBlockOnCallThread(
        [&] {
            ++runs;
            onMain = loop.isMainThread();
        },
        1.5));
    // Runs what is already due, so a block posted without its delay would show in the check below.
    loop.runPending();
    loop.advance(1499ms);
    EXPECT_EQ(runs, 0);
    // 1.5 seconds are 1500 ms: nothing has run at 1499, and the next millisecond brings the block.
    loop.advance(1ms);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(onMain);
    // Time for six more runs if the timer repeated every 1.5 seconds.
    loop.advance(10s);
    EXPECT_EQ(runs, 1) << "one shot";
    EXPECT_EQ(loop.timerCount(), strayTimers);
}

TEST(KXTimerUtilityTest, NoDelayStillRunsOnALaterTurn) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop, true);
    const std::size_t strayTimers = kxStrayTimersOf(loop);
    // Zero, negative, not a number, and less than a millisecond: all four have to be done once the
    // clock is 1 ms further.
    const double delays[] = {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), 0.0001};
    for (double delay : delays) {
        SCOPED_TRACE(delay);
        bool ran = false;
        ASSERT_TRUE(KXTimerUtility::performBlockOnCallThread([&] { ran = true; }, delay));
        EXPECT_FALSE(ran) << "never inside the caller's stack";
        loop.advance(1ms);
        EXPECT_TRUE(ran);
    }
    // A null block is refused, and the timer count below shows that nothing was left behind for
    // it.
    EXPECT_FALSE(KXTimerUtility::performBlockOnCallThread(nullptr, 1.0));
    EXPECT_EQ(loop.timerCount(), strayTimers);
    // A huge delay is capped at the longest one, since 1e300 seconds can't be converted to a clock
    // duration.
    EXPECT_EQ(KXTimerUtility::delayFromSeconds(1e300), platform::kLongestDelay);
}

TEST(KXTimerUtilityTest, NamedThreadBlockRunsOnThatThread) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    KXDispatchThreadHelp* help = KXDispatchThreadHelp::sharedInstance();
    const std::string name = "kx.test.timerutility";
    auto thread = help->dispatchNewThread(name);
    ASSERT_NE(thread, nullptr);

    std::atomic<bool> scheduled{false}, ran{false}, onThread{false};
    help->callBlockInThread(
        [&] {
            scheduled.store(KXTimerUtility::performBlockOnCallThread(
                [&] {
                    // Stored before ran, because the test reads onThread as soon as it sees ran.
                    onThread.store(help->isCallOnThreadByName(name));
                    ran.store(true);
                },
                0.02));
        },
        name, true);
    // Relies on callBlockInThread, given true, returning only after its block has run.
    EXPECT_TRUE(scheduled.load());
    EXPECT_TRUE(eventually(loop, [&] { return ran.load(); }));
    EXPECT_TRUE(onThread.load());

    help->exitThreadWithName(name);
    loop.advance(1s);
    EXPECT_TRUE(thread->waitUntilFinished(10s));
}

TEST(KXTimerUtilityTest, SerialQueueBlockRunsOnThatQueue) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    auto queue = platform::DispatchQueue::create("kx.test.timerutility.queue");
    std::atomic<bool> ran{false}, onQueue{false};
    // Needs no atomic: sync() returns only after the block has written it.
    bool scheduled = false;
    queue->sync([&] {
        scheduled = KXTimerUtility::performBlockOnCallThread(
            [&] {
                onQueue.store(queue->isCurrent());
                ran.store(true);
            },
            0.01);
    });
    EXPECT_TRUE(scheduled);
    EXPECT_TRUE(eventually(loop, [&] { return ran.load(); }));
    EXPECT_TRUE(onQueue.load());
    queue->stop();
}

TEST(KXTimerUtilityTest, ThreadWithoutQueueOrRunLoopRefusesAndReleasesTheBlock) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop, true);
    const std::size_t strayTimers = kxStrayTimersOf(loop);
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    std::atomic<bool> ran{false};
    // Starts as true, so that only an actual refusal turns it false.
    bool scheduled = true;
    bool releasedBeforeReturn = false;
    // Makes the block the only owner: the pointer moves into this lambda, is copied into block and
    // then reset, and block itself is moved into the call. So watch can have expired at the next
    // statement only if the call has let the block go.
    std::thread bare([&, captured = std::move(captured)]() mutable {
        auto block = [&ran, captured] { ran.store(true); };
        captured.reset();
        scheduled = KXTimerUtility::performBlockOnCallThread(std::move(block), 0.0);
        releasedBeforeReturn = watch.expired();
    });
    bare.join();
    EXPECT_FALSE(scheduled);
    EXPECT_TRUE(releasedBeforeReturn);
    // Would bring the block to light if it had been put on the main loop instead.
    loop.advance(1s);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(loop.timerCount(), strayTimers);
}

TEST(KXTimerUtilityTest, BlockDroppedWithItsThreadIsReleased) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    KXDispatchThreadHelp* help = KXDispatchThreadHelp::sharedInstance();
    const std::string name = "kx.test.timerutility.dropped";
    auto thread = help->dispatchNewThread(name);
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    help->callBlockInThread(
        [&] {
            // The block does nothing but own a copy, and its hour does not pass within the test.
            // The reset then drops the test's own pointer, which leaves the scheduled block as the
            // last owner.
            KXTimerUtility::performBlockOnCallThread([captured] {}, 3600.0);
            captured.reset();
        },
        name, true);
    EXPECT_FALSE(watch.expired()) << "held while scheduled";
    help->exitThreadWithName(name);
    loop.advance(1s);
    EXPECT_TRUE(thread->waitUntilFinished(10s));
    // Polled, not checked once, so the release may come a little after the thread reports its end.
    EXPECT_TRUE(eventually(loop, [&] { return watch.expired(); }));
}

}  // namespace test_kxtimerutility
