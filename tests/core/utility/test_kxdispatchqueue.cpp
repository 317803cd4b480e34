/*
 * Tests the wrapper that binds a dispatch queue and posts work to it: the order of posts, the
 * question whether the caller is on the queue, the wait while binding, the queue made by default,
 * and finish steps. Three kinds of queue are used: serial ones from create(), a manual one whose
 * tasks wait for runPending() or a synchronous pass, and the main queue, driven by a TestMainLoop
 * inside a Scope. Tasks write to plain locals, so a test first waits through Counter, sync(),
 * join() or the loop and only then reads them.
 */
#include "core/utility/kxdispatchqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatchqueue.h"
#include "platform/testmainloop.h"

namespace {

using namespace std::chrono_literals;

// Waits (real time, generous) until `count` reaches `expected`.
class Counter {
public:
    void add() {
        // Notified under the lock: the waiter may destroy the counter as soon
        // as it sees the count.
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_cv.notify_all();
    }
    bool waitFor(int expected) {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before sleeping and after each wakeup, so an add() made before
        // the wait is not missed and a stray wakeup does no harm. After ten seconds without the
        // count the result is false.
        return m_cv.wait_for(lock, 10s, [&] { return m_count >= expected; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

TEST(KXDispatchQueueTest, PostsRunInOrderAndNeverInsideThePoster) {
    auto wrapper = KXDispatchQueue::initWithQueueName("test.order");
    wrapper->setDispatchQueue(platform::DispatchQueue::create("test.order"));

    std::vector<int> order;  // written only on the queue
    std::vector<std::string> nesting;
    Counter done;
    // The loop variable is captured by value, because the tasks may run after the loop has moved
    // on.
    for (int i = 0; i < 1000; ++i) wrapper->callInDispatchQueue([&order, i] { order.push_back(i); });
    // Posted behind the 1000 tasks, and its inner task behind itself. Once the inner task has
    // signalled, all the others have run and order can be read here without a lock.
    wrapper->callInDispatchQueue([&] {
        nesting.push_back("outer begin");
        wrapper->callInDispatchQueue([&] {
            nesting.push_back("inner");
            done.add();
        });
        nesting.push_back("outer end");
    });
    // Stops the test on a timeout, since the queue could still be writing to the vectors read
    // below.
    ASSERT_TRUE(done.waitFor(1));

    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
    // The inner post was made before "outer end" was recorded and still comes after it, so a post
    // made on the queue itself is deferred too.
    EXPECT_EQ(nesting, (std::vector<std::string>{"outer begin", "outer end", "inner"}));
    wrapper->callInDispatchQueue(nullptr);  // ignored
}

TEST(KXDispatchQueueTest, OnQueueTruthTable) {
    auto unbound = KXDispatchQueue::init();
    EXPECT_FALSE(unbound->isCallOnDispatchQueue());
    EXPECT_FALSE(unbound->isDispatchQueueIsNotNULL()) << "asking must not bind";
    // The key stays null as long as no queue is bound; the bound wrapper below has one.
    EXPECT_EQ(unbound->IsCallOnDispatchOrTargetQueueKey(), nullptr);

    auto wrapper = KXDispatchQueue::initWithQueueName("test.truth");
    wrapper->setDispatchQueue(platform::DispatchQueue::create("test.truth"));
    auto other = platform::DispatchQueue::create("test.truth.other");
    EXPECT_NE(wrapper->IsCallOnDispatchOrTargetQueueKey(), nullptr);

    // Each starts as the opposite of the expected answer, so a callback that did not run fails the
    // check.
    bool onOwn = false, onOther = true, onPlainThread = true;
    // sync() returns after the block has run, so a plain bool is enough.
    wrapper->dispatchCallbackQueue()->sync([&] { onOwn = wrapper->isCallOnDispatchQueue(); });
    other->sync([&] { onOther = wrapper->isCallOnDispatchQueue(); });
    std::thread([&] { onPlainThread = wrapper->isCallOnDispatchQueue(); }).join();
    EXPECT_TRUE(onOwn);
    EXPECT_FALSE(onOther);
    EXPECT_FALSE(onPlainThread);
    EXPECT_FALSE(wrapper->isCallOnDispatchQueue()) << "test thread";

    // Bound to the main queue: true on the main thread only.
    platform::TestMainLoop loop;
    // Declared after the loop and therefore destroyed before it. Scopes in the other tests keep
    // the same order.
    platform::TestMainLoop::Scope scope(loop);
    auto mainWrapper = KXDispatchQueue::init();
    mainWrapper->setDispatchQueue(platform::DispatchQueue::main());
    EXPECT_TRUE(mainWrapper->isCallOnDispatchQueue());
    bool mainOnOther = true;
    other->sync([&] { mainOnOther = mainWrapper->isCallOnDispatchQueue(); });
    EXPECT_FALSE(mainOnOther);

    // Bound to a manual queue: true only while its tasks run.
    auto manual = platform::ManualQueue::create("test.truth.manual");
    auto manualWrapper = KXDispatchQueue::init();
    manualWrapper->setDispatchQueue(manual);
    bool insideRun = false;
    manualWrapper->callInDispatchQueue([&] { insideRun = manualWrapper->isCallOnDispatchQueue(); });
    // The task is posted but has not run yet, so the wrapper is not on its queue. insideRun can
    // turn true only during the runPending() below.
    EXPECT_FALSE(manualWrapper->isCallOnDispatchQueue());
    manual->runPending();
    EXPECT_TRUE(insideRun);
}

TEST(KXDispatchQueueTest, BindingWaitsForWhatWasPostedBefore) {
    // A manual queue: the bind's synchronous pass runs the pending tasks
    // inline on the caller.
    auto manual = platform::ManualQueue::create("test.bind.manual");
    // A plain int will do, because the manual queue runs these tasks on this thread.
    int ran = 0;
    for (int i = 0; i < 3; ++i) manual->async([&] { ++ran; });
    auto wrapper = KXDispatchQueue::init();
    wrapper->setDispatchQueue(manual);
    EXPECT_EQ(ran, 3);
    // Zero also means that binding leaves no task of its own behind.
    EXPECT_EQ(manual->pendingCount(), 0u);

    // A serial queue held up by its first task: binding returns only after
    // that task and the one behind it have run.
    auto serial = platform::DispatchQueue::create("test.bind.serial");
    // Keeps the first task blocked until set_value(). The task holds its own copy of the shared
    // future.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> behind{0};
    serial->async([opened] { opened.wait(); });
    serial->async([&] { behind.store(1); });
    // The gate is opened from another thread because setDispatchQueue() blocks this one. A
    // set_value() placed after the bind would never be reached.
    std::thread opener([&] { gate.set_value(); });
    auto serialWrapper = KXDispatchQueue::init();
    serialWrapper->setDispatchQueue(serial);
    // Only the second task sets this, so waiting for the blocked task alone would not be enough.
    EXPECT_EQ(behind.load(), 1);
    opener.join();

    // Rebinding the same queue is a no-op; binding null gives the queue up.
    serialWrapper->setDispatchQueue(serial);
    EXPECT_EQ(serialWrapper->dispatchCallbackQueue(), serial);
    serialWrapper->setDispatchQueue(nullptr);
    EXPECT_FALSE(serialWrapper->isDispatchQueueIsNotNULL());
    EXPECT_FALSE(serialWrapper->isCallOnDispatchQueue());
}

TEST(KXDispatchQueueTest, UnboundWrapperMakesItsOwnLabelledQueue) {
    auto wrapper = KXDispatchQueue::init();
    EXPECT_FALSE(wrapper->queueName().has_value());
    // Asking for the queue is what creates and binds it. The name, empty until now, becomes the
    // new queue's label.
    auto queue = wrapper->theDispatchCallbackQueue();
    ASSERT_NE(queue, nullptr);
    char expected[64];
    // The label holds the wrapper's own address. The fixed text before it has 31 characters, a
    // 64-bit pointer printed as 0x and 16 digits adds 18, and the bracket and end byte add 2, so
    // at most 51 of the 64 bytes are used.
    std::snprintf(expected, sizeof expected, "com.netvela.user.dispatch.call(%p)", static_cast<void*>(wrapper.get()));
    EXPECT_EQ(queue->label(), expected);
    EXPECT_EQ(wrapper->queueName(), std::optional<std::string>(expected));
    // Both accessors must hand back the queue already made, not a second one.
    EXPECT_EQ(wrapper->defualtCallbackQueue(), queue);
    EXPECT_EQ(wrapper->theDispatchCallbackQueue(), queue);

    auto named = KXDispatchQueue::initWithQueueName("test.named");
    Counter ran;
    named->callInDispatchQueue([&] { ran.add(); });  // binds the default queue first
    EXPECT_TRUE(ran.waitFor(1));
    // A name given at creation becomes the label, in place of the one built from the address.
    EXPECT_EQ(named->dispatchCallbackQueue()->label(), "test.named");
}

TEST(KXDispatchQueueTest, MainQueuePostsGoThroughTheMainLoop) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    auto wrapper = KXDispatchQueue::init();
    wrapper->setDispatchQueue(platform::DispatchQueue::main());  // on the main thread: no wait

    std::vector<std::string> events;
    wrapper->callInDispatchQueue([&] { events.push_back("posted"); });
    events.push_back("returned");
    // Even a post from the main thread to the main queue waits for the loop and does not run
    // inside the call.
    EXPECT_EQ(events, (std::vector<std::string>{"returned"}));
    loop.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"returned", "posted"}));

    // A nested run (a modal panel) still runs posts made while it is up.
    events.clear();
    bool innerRan = false;
    wrapper->callInDispatchQueue([&] {
        events.push_back("modal begin");
        wrapper->callInDispatchQueue([&] { innerRan = true; });
        // Runs the loop from within one of its own tasks. The inner post must run although the
        // outer task has not returned, or this wait would time out.
        EXPECT_TRUE(loop.runUntil([&] { return innerRan; }, 10s));
        events.push_back("modal end");
    });
    loop.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"modal begin", "modal end"}));
    EXPECT_TRUE(innerRan);

    // From another thread, in order, on the main thread.
    std::vector<int> order;
    // Set on the poster thread, hence atomic. The vector needs no lock, as both the tasks and the
    // predicate that reads its size run on the main thread.
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            wrapper->callInDispatchQueue([&, i] {
                EXPECT_TRUE(loop.isMainThread());
                order.push_back(i);
            });
        posted.store(true);
    });
    EXPECT_TRUE(loop.runUntil([&] { return posted.load() && order.size() == 100; }, 10s));
    poster.join();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(order[i], i);
}

TEST(KXDispatchQueueTest, FinishStepFollowsTheWork) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    auto wrapper = KXDispatchQueue::initWithQueueName("test.finish");
    wrapper->setDispatchQueue(platform::DispatchQueue::create("test.finish"));

    std::atomic<bool> workDone{false};
    // finishRan copies workDone, so it turns true only if the finish step runs after the work.
    bool finishOnMain = false, finishRan = false;
    wrapper->callInDispatchQueue([&] { workDone.store(true); },
                                 [&] {
                                     finishOnMain = loop.isMainThread();
                                     finishRan = workDone.load();
                                 },
                                 platform::DispatchQueue::main());
    EXPECT_TRUE(loop.runUntil([&] { return finishRan; }, 10s));
    EXPECT_TRUE(finishOnMain);

    auto other = platform::DispatchQueue::create("test.finish.other");
    Counter finished;
    bool finishOnOther = false;
    wrapper->callInDispatchQueue([] {},
                                 [&] {
                                     // Written before add(), so the waiter sees it once the count
                                     // arrives.
                                     finishOnOther = other->isCurrent();
                                     finished.add();
                                 },
                                 other);
    ASSERT_TRUE(finished.waitFor(1));
    EXPECT_TRUE(finishOnOther);

    // Without a finish queue the work still runs.
    Counter work;
    // With a null finish queue the finish step must be dropped; running it would fail the test.
    wrapper->callInDispatchQueue([&] { work.add(); }, [] { ADD_FAILURE() << "no finish queue given"; }, nullptr);
    EXPECT_TRUE(work.waitFor(1));
    // An empty pass through the serial queue returns after the work task has ended, so nothing on
    // that queue still uses the local counter when the test leaves.
    wrapper->dispatchCallbackQueue()->sync([] {});
}

TEST(KXDispatchQueueTest, RecordsTheSystemReleaseWhenMade) {
    EXPECT_EQ(KXDispatchQueue::init()->ver(), ProcessInfo::operatingSystemVersion());
    // Rules out a version left at zero, which the comparison above would accept if both sides
    // were.
    EXPECT_GT(KXDispatchQueue::init()->ver().majorVersion, 0) << "this machine's uname release";
}

}  // namespace
