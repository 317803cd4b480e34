/*
 * Pins the order, thread and lifetime rules of the three kinds of dispatch queue: serial queues
 * with a thread of their own, manual queues that run when told to, and the main queue that goes
 * through the main loop. Tasks write into a shared Trace or counters, and the test compares the
 * result once a Flag, a join or a sync shows that the tasks are done. Tests that touch the main
 * queue or virtual time first put a TestMainLoop in scope. Flags, not sleeps, decide when a test
 * goes on; the short sleeps only give a wrong order time to show.
 */
#include "platform/dispatchqueue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/testmainloop.h"
#include "platform/thread.h"

using namespace std::chrono_literals;
using platform::DispatchQueue;
using platform::ManualQueue;
using platform::TestMainLoop;

namespace {

// Waits for another thread's "done" with a generous timeout instead of sleeping.
class Flag {
public:
    void set() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    // The flag stays set and the predicate is tested before sleeping, so a set that comes before
    // the wait is not lost. Returns false when the time runs out.
    bool wait(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

// Thread-safe record of what ran, in order.
class Trace {
public:
    void add(std::string s) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so the caller can compare it while tasks may still be
    // adding.
    std::vector<std::string> items() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_items;
};

}  // namespace

TEST(SerialQueue, KeepsEachProducersOrderUnderEightProducers) {
    constexpr int kProducers = 8;
    constexpr int kPosts = 10000;
    auto queue = DispatchQueue::create("test.fifo");
    // Touched only by tasks on the queue.
    std::array<int, kProducers> next{};
    std::atomic<int> outOfOrder{0};
    std::atomic<int> offQueue{0};

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPosts; ++i) {
                queue->async([&, p, i] {
                    if (!queue->isCurrent()) ++offQueue;
                    // Each producer's numbers must arrive as 0, 1, 2 and so on. Nothing is claimed
                    // about the order between producers, since that depends on thread scheduling.
                    if (next[p] != i) ++outOfOrder;
                    next[p] = i + 1;
                });
            }
        });
    }
    for (auto& t : producers) t.join();
    std::array<int, kProducers> seen{};
    // After the joins all 80000 tasks are queued, so this sync runs behind them and sees the final
    // counts. Copying on the queue also keeps next free of access from two threads.
    queue->sync([&] { seen = next; });

    EXPECT_EQ(outOfOrder.load(), 0);
    EXPECT_EQ(offQueue.load(), 0);
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(seen[p], kPosts) << "producer " << p;
}

TEST(SerialQueue, PostFromInsideATaskRunsAfterItReturnsAndSyncRunsInline) {
    auto queue = DispatchQueue::create("test.nested");
    Trace trace;
    Flag done;
    queue->async([&] {
        trace.add("outer begin");
        queue->async([&] {
            trace.add("posted");
            done.set();
        });
        // Waiting for the queue from its own task would never end, so sync must run the task on
        // the spot, ahead of "posted", which is already queued.
        queue->sync([&] { trace.add(queue->isCurrent() ? "sync inline on queue" : "sync elsewhere"); });
        trace.add("outer end");
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(trace.items(), (std::vector<std::string>{"outer begin", "sync inline on queue", "outer end", "posted"}));
}

TEST(SerialQueue, SyncFromAnotherThreadWaitsAndPassesExceptionsBack) {
    auto queue = DispatchQueue::create("test.sync");
    std::thread::id ranOn;
    int value = 0;
    queue->sync([&] {
        ranOn = std::this_thread::get_id();
        value = 7;
    });
    EXPECT_EQ(value, 7);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    // The exception is thrown on the queue's thread but has to surface in the caller, who is
    // blocked in sync.
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("task failed"); }), std::runtime_error);
    // The queue still works after a failed sync task.
    queue->sync([&] { value = 8; });
    EXPECT_EQ(value, 8);
}

TEST(SerialQueue, AnIdleQueueLetsTheSyncCallerRunTheTaskAsTheQueue) {
    auto queue = DispatchQueue::create("test.inline", DispatchQueue::SyncRuns::OnCallerWhenIdle);
    std::thread::id ranOn;
    bool current = false;
    queue->sync([&] {
        ranOn = std::this_thread::get_id();
        current = queue->isCurrent() && DispatchQueue::current() == queue;
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(current);
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("task failed"); }), std::runtime_error);

    // While the caller runs a task inline, queue tasks wait for it, and they
    // run on the queue's thread afterwards, in order.
    Trace trace;
    Flag inlineStarted, posted;
    // This thread posts while the main test thread is inside its inline task. If the queue's own
    // thread did not respect that, "async" would come first in the trace.
    std::thread other([&] {
        ASSERT_TRUE(inlineStarted.wait());
        queue->async([&] { trace.add("async"); });
        posted.set();
    });
    queue->sync([&] {
        inlineStarted.set();
        // Waiting for the post, then sleeping, gives the queue's thread a real chance to start the
        // task too early.
        ASSERT_TRUE(posted.wait());
        std::this_thread::sleep_for(20ms);
        trace.add("inline");
    });
    other.join();
    queue->sync([&] { trace.add("sync"); });
    EXPECT_EQ(trace.items(), (std::vector<std::string>{"inline", "async", "sync"}));

    // A busy queue takes the sync task on its own thread, after what is queued.
    Flag release;
    // Holds the queue busy, so the sync below cannot take the inline path and has to line up
    // behind this task.
    queue->async([&] { release.wait(); });
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release.set();
    });
    queue->sync([&] { ranOn = std::this_thread::get_id(); });
    releaser.join();
    EXPECT_NE(ranOn, std::this_thread::get_id());
    queue->stop();
}

TEST(SerialQueue, DelayedTasksRunInDeadlineOrderAfterReadyOnes) {
    auto queue = DispatchQueue::create("test.after");
    Trace trace;
    Flag done;
    // Posted in the reverse of the expected order, so only sorting by deadline gives the right
    // trace. It is also the last to run, so waiting for it covers the other two.
    queue->after(30ms, [&] {
        trace.add("30ms");
        done.set();
    });
    queue->after(10ms, [&] { trace.add("10ms"); });
    queue->async([&] { trace.add("now"); });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(trace.items(), (std::vector<std::string>{"now", "10ms", "30ms"}));
}

TEST(SerialQueue, StopRunsWhatWasPostedThenRefusesAndDropsWhatIsNotDue) {
    auto queue = DispatchQueue::create("test.stop");
    std::atomic<int> ran{0};
    std::atomic<bool> lateRan{false};
    Flag release;
    queue->async([&] { release.wait(); });  // holds the queue while more is posted
    for (int i = 0; i < 100; ++i) queue->async([&] { ++ran; });
    // Adding this delay to the current time without a limit would overflow and could land in the
    // past; lateRan would then show the task running.
    queue->after(std::chrono::milliseconds::max(), [&] { lateRan = true; });
    // stop has to run on another thread: the queue is held until release is set below, and a stop
    // that waits for the posted tasks would block this thread before it got there.
    std::thread stopper([&] { queue->stop(); });
    release.set();
    stopper.join();
    EXPECT_EQ(ran.load(), 100);

    queue->async([&] { ++ran; });
    queue->sync([&] { ++ran; });  // refused: returns without running
    queue->stop();                // a second stop is harmless
    EXPECT_EQ(ran.load(), 100);
    EXPECT_FALSE(lateRan.load());
}

TEST(SerialQueue, ReleasedInsideItsOwnTaskFinishesWithoutDeadlock) {
    Flag done;
    Flag dropped;
    Trace trace;
    {
        auto queue = DispatchQueue::create("test.selfrelease");
        // The task owns a second reference, and mutable lets it reset that copy. The other task
        // must not capture the queue by value, or the reset would no longer drop the last
        // reference.
        queue->async([&, keep = queue]() mutable {
            dropped.wait();  // until the test's reference is gone
            trace.add("releasing");
            keep.reset();  // the last reference: destroyed on its own thread
            // Once the queue object is gone, current() has to return null even though the task is
            // still running on that thread; the task posted earlier must still run after it.
            trace.add(DispatchQueue::current() ? "still current" : "gone");
        });
        queue->async([&] {
            trace.add("posted before release");
            done.set();
        });
    }
    // Set only after the block has ended and released the test's reference, so that keep is
    // certain to be the last one.
    dropped.set();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(trace.items(), (std::vector<std::string>{"releasing", "gone", "posted before release"}));
}

TEST(SerialQueue, ThreadCarriesTheShortLabel) {
    // The thread name keeps the last word and the number, and loses the dotted prefix and the
    // address in parentheses. Linux allows 15 characters for a thread name, far fewer than this
    // label has.
    const std::string label = "com.example.app.xmpp(0x55d0c0ffee).3";
    auto queue = DispatchQueue::create(label);
    EXPECT_EQ(queue->label(), label);
    std::string name;
    queue->sync([&] { name = platform::currentThreadName(); });
    EXPECT_EQ(name, "xmpp.3");
}

// Which queue the calling code runs on, asked from every kind of context.
TEST(DispatchQueue, OnQueueTruthTable) {
    TestMainLoop loop;
    TestMainLoop::Scope scope(loop);
    auto a = DispatchQueue::create("test.a");
    auto b = DispatchQueue::create("test.b");
    auto manual = ManualQueue::create("test.manual");
    auto mainQueue = DispatchQueue::main();

    // The raw pointer is only compared, so an answer does not keep a queue alive.
    struct Answer {
        bool a, b, manual, main;
        DispatchQueue* current;
    };
    auto ask = [&] {
        return Answer{a->isCurrent(), b->isCurrent(), manual->isCurrent(), mainQueue->isCurrent(),
                      DispatchQueue::current().get()};
    };
    auto expectAnswer = [](const char* where, Answer got, Answer want) {
        SCOPED_TRACE(where);
        EXPECT_EQ(got.a, want.a);
        EXPECT_EQ(got.b, want.b);
        EXPECT_EQ(got.manual, want.manual);
        EXPECT_EQ(got.main, want.main);
        EXPECT_EQ(got.current, want.current);
    };

    Answer onA{}, onB{}, onAInsideBSync{}, plain{}, inManual{}, inManualFromPlain{}, onMainLoop{};
    a->sync([&] { onA = ask(); });
    b->sync([&] { onB = ask(); });
    // Only the innermost queue counts: inside b's task a is not current, although a's thread is
    // waiting for it.
    a->sync([&] { b->sync([&] { onAInsideBSync = ask(); }); });
    std::thread([&] {
        plain = ask();
        manual->async([&] { inManualFromPlain = ask(); });
        // A manual queue has no thread; its tasks run on whichever thread calls runPending, here
        // one that is not the main thread.
        manual->runPending();
    }).join();
    manual->async([&] { inManual = ask(); });
    EXPECT_EQ(manual->runPending(), 1u);
    mainQueue->async([&] { onMainLoop = ask(); });
    loop.runPending();

    expectAnswer("serial a", onA, {true, false, false, false, a.get()});
    expectAnswer("serial b", onB, {false, true, false, false, b.get()});
    expectAnswer("b synced from a", onAInsideBSync, {false, true, false, false, b.get()});
    expectAnswer("plain thread", plain, {false, false, false, false, nullptr});
    expectAnswer("manual on a plain thread", inManualFromPlain, {false, false, true, false, manual.get()});
    // Both answers are true here: the main queue goes by the thread, while current() names the
    // queue whose task is running.
    expectAnswer("manual on the main thread", inManual, {false, false, true, true, manual.get()});
    expectAnswer("main loop task", onMainLoop, {false, false, false, true, mainQueue.get()});
    expectAnswer("main thread outside tasks", ask(), {false, false, false, true, mainQueue.get()});
}

TEST(ManualQueue, RunsNothingUntilRunPendingThenEverythingIncludingFollowUps) {
    auto queue = ManualQueue::create("test.manual");
    Trace trace;
    queue->async([&] {
        trace.add("first");
        queue->async([&] { trace.add("follow-up"); });
    });
    queue->async([&] { trace.add("second"); });
    // An empty task is dropped when posted, which is why the pending count below is 2.
    queue->async(nullptr);  // ignored
    EXPECT_TRUE(trace.items().empty());
    EXPECT_EQ(queue->pendingCount(), 2u);
    // The count is 3 because runPending goes on until the queue is empty, including the follow-up
    // that the first task posts while running.
    EXPECT_EQ(queue->runPending(), 3u);
    EXPECT_EQ(trace.items(), (std::vector<std::string>{"first", "second", "follow-up"}));
    EXPECT_EQ(queue->runPending(), 0u);
}

TEST(ManualQueue, SyncFromOutsideRunsPendingThenTheTaskAsTheQueue) {
    auto queue = ManualQueue::create("test.manualsync");
    Trace trace;
    queue->async([&] { trace.add("pending"); });
    // Pending tasks go first, so sync keeps the posting order here too.
    queue->sync([&] { trace.add(queue->isCurrent() ? "sync on queue" : "sync elsewhere"); });
    EXPECT_EQ(trace.items(), (std::vector<std::string>{"pending", "sync on queue"}));
    EXPECT_FALSE(queue->isCurrent());
}

TEST(ManualQueue, DelayedTasksFollowThePlatformClock) {
    TestMainLoop loop;
    TestMainLoop::Scope scope(loop, /*useVirtualClock=*/true);
    auto queue = ManualQueue::create("test.manualafter");
    Trace trace;
    queue->after(100ms, [&] { trace.add("100ms"); });
    queue->after(50ms, [&] { trace.add("50ms"); });
    // Tasks that are not yet due count as pending but do not run.
    EXPECT_EQ(queue->runPending(), 0u);
    EXPECT_EQ(queue->pendingCount(), 2u);
    loop.advance(60ms);
    EXPECT_EQ(queue->runPending(), 1u);
    // The two steps add up to exactly 100ms, so a task is due at its deadline and not only after
    // it.
    loop.advance(40ms);
    EXPECT_EQ(queue->runPending(), 1u);
    EXPECT_EQ(trace.items(), (std::vector<std::string>{"50ms", "100ms"}));
}

TEST(ManualQueue, StopRunsPendingRefusesLaterAndReleaseInsideATaskIsSafe) {
    auto queue = ManualQueue::create("test.manualstop");
    int ran = 0;
    queue->async([&] { ++ran; });
    // With no thread to hand over to, stop itself runs the pending task before it returns.
    queue->stop();
    EXPECT_EQ(ran, 1);
    queue->async([&] { ++ran; });
    queue->sync([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(queue->pendingCount(), 0u);

    auto other = ManualQueue::create("test.manualrelease");
    ManualQueue* raw = other.get();
    // The raw pointer is used to post because the queue must end up owned by its own task alone.
    // runPending therefore has to keep the queue alive until it returns, and raw must not be used
    // after that call.
    raw->async([&, keep = other]() mutable {
        keep.reset();
        ++ran;
    });
    other.reset();
    // The queue's only reference sits in its own pending task.
    EXPECT_EQ(raw->runPending(), 1u);
    EXPECT_EQ(ran, 2);
}

TEST(MainQueue, PostsGoToTheMainLoopAndSyncFromAnotherThreadWaitsForIt) {
    TestMainLoop loop;
    TestMainLoop::Scope scope(loop);
    auto mainQueue = DispatchQueue::main();
    Trace trace;
    mainQueue->async([&] { trace.add("async"); });
    trace.add("returned");
    mainQueue->after(20ms, [&] { trace.add("after"); });
    // On the main thread sync runs at once and overtakes the async task still waiting in the loop,
    // unlike a manual queue's sync.
    mainQueue->sync([&] { trace.add("sync inline"); });
    loop.runPending();

    std::atomic<bool> synced{false};
    std::thread worker([&] {
        mainQueue->sync([&] { trace.add(loop.isMainThread() ? "sync on main" : "sync elsewhere"); });
        synced = true;
    });
    // The worker is blocked until the main loop runs its task, so the loop has to be driven before
    // the join; joining first would deadlock.
    EXPECT_TRUE(loop.runUntil([&] { return synced.load(); }));
    worker.join();
    loop.advance(20ms);
    EXPECT_EQ(trace.items(), (std::vector<std::string>{"returned", "sync inline", "async", "sync on main", "after"}));
}
