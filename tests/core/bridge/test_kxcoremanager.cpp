/*
 * Tests a manager that sets up five labelled serial queues, a heartbeat timer, login values and id
 * helpers. In the heartbeat tests a tick starts on a main loop the test drives by hand and hands
 * the step to the proxy queue, so control crosses two queues before a count changes. That is why
 * these tests install the loop before creating the manager, run pending work to start or stop the
 * timer, advance the loop, and then drain the proxy queue before comparing exact counts.
 */
#include "core/bridge/kxcoremanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/model/nodecontract.h"
#include "platform/testmainloop.h"

namespace {

using namespace std::chrono_literals;

// Counts heartbeat steps as they run on the proxy queue.
class StepCounter {
public:
    // The step stores a plain pointer to this counter, so the counter must outlive every queued
    // step; the tests drain the proxy queue after their last advance for that reason.
    void install(KXCoreManager& manager) {
        // Held weakly so that the step stored in the manager does not itself keep the queue alive.
        manager.setHeartBeatStep([this, queue = std::weak_ptr<KXDispatchQueue>(manager.proxyQueue())] {
            auto proxy = queue.lock();
            std::lock_guard lock(m_mutex);
            // A queue that is already gone counts as a step off the queue, so it shows up as a
            // failure too.
            if (!proxy || !proxy->isCallOnDispatchQueue()) ++m_offQueue;
            ++m_steps;
            m_cv.notify_all();
        });
    }
    // Returns false if the count is not reached within ten seconds. Extra steps also satisfy it,
    // so an exact count needs a drain and a separate check of steps().
    bool waitFor(int steps) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 10s, [&] { return m_steps >= steps; });
    }
    int steps() {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }
    int offQueue() {
        std::lock_guard lock(m_mutex);
        return m_offQueue;
    }

private:
    // Guards both counts, which the proxy queue writes while the test thread reads them.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_steps = 0;
    int m_offQueue = 0;
};

// Everything posted to the proxy queue so far has run.
void drainProxyQueue(KXCoreManager& manager) {
    // The queue is serial, so an empty synchronous block returns only once the blocks queued
    // before it have finished.
    manager.proxyQueue()->dispatchCallbackQueue()->sync([] {});
}

TEST(KXCoreManagerTest, FiveQueuesLabelledInOrderWithOneAddress) {
    auto manager = KXCoreManager::init();
    const std::string address = KXCoreManager::objectcKey(manager.get());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(address.rfind("0x", 0), 0u) << address;

    // The three arrays share one index: entry i of each must describe the same queue, in the order
    // the labels are numbered.
    const std::optional<std::string> labels[] = {manager->stringProxyThreadName(), manager->stringPinyinThreadName(),
                                                 manager->stringInvokeThreadName(), manager->stringSocketThreadName(),
                                                 manager->stringDefualtThreadName()};
    const std::shared_ptr<KXDispatchQueue> queues[] = {manager->proxyQueue(), manager->pinyinQueue(),
                                                       manager->invokeQueue(), manager->socketQueue(),
                                                       manager->defualtQueue()};
    const char* kinds[] = {"xmpp", "pinyin", "invoke", "socket", "defualt"};
    // Group 1 is the kind, group 2 the manager's address in lower-case hex, group 3 the counter.
    const std::regex form(R"(com\.netvela\.KXMac\.(\w+)\((0x[0-9a-f]+)\)\.(\d+))");
    int first = -1;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(labels[i].has_value());
        std::smatch match;
        ASSERT_TRUE(std::regex_match(*labels[i], match, form)) << *labels[i];
        EXPECT_EQ(match[1], kinds[i]);
        EXPECT_EQ(match[2], address);
        const int counter = std::stoi(match[3]);
        if (i == 0) first = counter;
        // If the first label ends in 12, the five must end in 12 to 16, and the next manager's
        // proxy label in 17. Creating another manager in between would break these numbers.
        EXPECT_EQ(counter, first + i) << "one counter step per label, in queue order";
        ASSERT_NE(queues[i], nullptr);
        EXPECT_EQ(queues[i]->queueName(), labels[i]);
        ASSERT_NE(queues[i]->dispatchCallbackQueue(), nullptr) << "bound at creation";
        EXPECT_EQ(queues[i]->dispatchCallbackQueue()->label(), *labels[i]);
    }
    // Five distinct serial queues.
    std::set<platform::DispatchQueue*> distinct;
    // Compares the underlying queues by pointer, so two wrappers sharing one queue would leave
    // fewer than five entries.
    for (const auto& q : queues) distinct.insert(q->dispatchCallbackQueue().get());
    EXPECT_EQ(distinct.size(), 5u);

    // The next manager continues the process-wide counter.
    auto next = KXCoreManager::init();
    // Kept in a named string because the match results point into it. A missing label becomes
    // empty text and fails the pattern.
    const std::string nextLabel = next->stringProxyThreadName().value_or("");
    std::smatch nextMatch;
    ASSERT_TRUE(std::regex_match(nextLabel, nextMatch, form)) << nextLabel;
    EXPECT_EQ(std::stoi(nextMatch[3]), first + 5);
}

// Repeated twenty times to give a timing-dependent failure more chances to appear. The socket and
// default flags are read with no sync first, since init() itself must have waited for them.
TEST(KXCoreManagerTest, CreationReturnsAfterSocketAndDefaultQueuesRan) {
    for (int i = 0; i < 20; ++i) {
        auto manager = KXCoreManager::init();
        ASSERT_TRUE(manager->isSocketQueueOK());
        ASSERT_TRUE(manager->isDefualtQueueOK());
        // The other three become ready once their queues have had a turn.
        manager->proxyQueue()->dispatchCallbackQueue()->sync([] {});
        manager->pinyinQueue()->dispatchCallbackQueue()->sync([] {});
        manager->invokeQueue()->dispatchCallbackQueue()->sync([] {});
        EXPECT_TRUE(manager->isProxyQueueOK());
        EXPECT_TRUE(manager->isPinyinQueueOK());
        EXPECT_TRUE(manager->isInvokeQueueOK());
    }
}

TEST(KXCoreManagerTest, HeartbeatTicksTwentyTimesASecondOnTheProxyQueue) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    auto manager = KXCoreManager::init();
    StepCounter counter;
    counter.install(*manager);
    EXPECT_TRUE(manager->isInvalidate()) << "stopped until the main loop runs the start";
    EXPECT_EQ(manager->mTimer(), 0u);

    loop.runPending();
    EXPECT_FALSE(manager->isInvalidate());
    const auto timer = manager->mTimer();
    ASSERT_NE(timer, 0u);
    const auto timers = loop.timerCount();

    manager->startHeartBeating();  // as the proxy does when it is made
    loop.runPending();
    EXPECT_EQ(manager->mTimer(), timer);
    EXPECT_EQ(loop.timerCount(), timers) << "a second start leaves one timer";

    // Twenty ticks a second is one per 50 ms, so 1000 ms gives 20.
    loop.advance(1000ms);
    EXPECT_TRUE(counter.waitFor(20));
    // Waiting for 20 would not notice a 21st step; draining first lets any surplus run before the
    // exact comparison.
    drainProxyQueue(*manager);
    EXPECT_EQ(counter.steps(), 20);
    EXPECT_EQ(counter.offQueue(), 0);
}

TEST(KXCoreManagerTest, StoppedHeartbeatPostsNothingAndRestarts) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    auto manager = KXCoreManager::init();
    StepCounter counter;
    counter.install(*manager);
    loop.runPending();
    const auto oldTimer = manager->mTimer();
    const auto timers = loop.timerCount();

    manager->stopHeartBeating();
    loop.runPending();
    EXPECT_TRUE(manager->isInvalidate());
    EXPECT_EQ(manager->mTimer(), 0u);
    // One timer fewer shows that the timer was removed from the loop, not merely ignored.
    EXPECT_EQ(loop.timerCount(), timers - 1);
    // Calls the tick by hand with the old handle, which must not queue a step now that the
    // heartbeat is stopped.
    manager->heartBeat(oldTimer);  // a tick while stopped
    loop.advance(1000ms);
    drainProxyQueue(*manager);
    EXPECT_EQ(counter.steps(), 0);
    manager->stopHeartBeating(nullptr);  // stopping a stopped heartbeat changes nothing
    EXPECT_TRUE(manager->isInvalidate());

    manager->startHeartBeating();
    loop.runPending();
    EXPECT_NE(manager->mTimer(), 0u);
    // 500 ms at 50 ms per tick gives 10 steps, and the count is still 0 from the stopped period.
    loop.advance(500ms);
    EXPECT_TRUE(counter.waitFor(10));
    drainProxyQueue(*manager);
    EXPECT_EQ(counter.steps(), 10);
}

TEST(KXCoreManagerTest, FailingStepDoesNotStopLaterTicks) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    auto manager = KXCoreManager::init();
    // Atomic because the step increments it on the proxy queue while the test thread reads it.
    std::atomic<int> calls{0};
    manager->setHeartBeatStep([&] {
        // fetch_add returns the value before the increment, so the calls numbered 0 and 2 throw
        // while 1 and 3 return normally. Reaching 4 proves that ticks go on after a throw.
        if (calls.fetch_add(1) % 2 == 0) throw std::runtime_error("step failed");
    });
    loop.runPending();
    loop.advance(200ms);
    drainProxyQueue(*manager);
    EXPECT_EQ(calls.load(), 4);

    manager->setHeartBeatStep(nullptr);  // back to doing nothing
    // Time for two more ticks; the count stays at 4 because the counting step has been replaced.
    loop.advance(100ms);
    drainProxyQueue(*manager);
    EXPECT_EQ(calls.load(), 4);
}

TEST(KXCoreManagerTest, LoginValuesStartEmpty) {
    auto manager = KXCoreManager::init();
    EXPECT_EQ(manager->userName(), std::nullopt);
    EXPECT_EQ(manager->wantsPresence(), 0);
    EXPECT_FALSE(manager->isLoginUser());
    EXPECT_FALSE(manager->canUpdateRoster());
    EXPECT_FALSE(manager->firstUpdateRoster());
    EXPECT_EQ(manager->m_userNode(), nullptr);
    EXPECT_EQ(manager->scoketMaps(), std::nullopt);
    // An empty name is a set value and must stay distinct from the unset state checked above.
    manager->setUserName(std::string());
    EXPECT_EQ(manager->userName(), std::optional<std::string>(""));
}

TEST(KXCoreManagerTest, SharedInstanceIsMadeOnce) {
    std::vector<std::shared_ptr<KXCoreManager>> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own slot, so the vector needs no lock; the joins come before the
    // slots are read.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = KXCoreManager::sharedInstance(); });
    for (auto& t : threads) t.join();
    for (const auto& m : seen) EXPECT_EQ(m, seen[0]);
    EXPECT_TRUE(seen[0]->isSocketQueueOK());
    EXPECT_TRUE(seen[0]->isDefualtQueueOK());
    // The free function must return the same queue object that the shared manager holds.
    EXPECT_EQ(nodePinyinQueue(), seen[0]->pinyinQueue()->dispatchCallbackQueue());
}

TEST(KXCoreManagerTest, GeneratedUuidsAreUniqueAndWellFormed) {
    std::set<std::string> seen;
    for (int i = 0; i < 100000; ++i) {
        std::string id = KXCoreManager::generateUUID();
        ASSERT_TRUE(KXCoreManager::stringIsGenerateUUID(id)) << id;
        // The insert reports false for an id already present. The id is moved away here, so the
        // format check has to come first.
        ASSERT_TRUE(seen.insert(std::move(id)).second) << "duplicate id";
    }
    const std::string shortId = KXCoreManager::generateShortUUID();
    ASSERT_EQ(shortId.size(), 6u);
    // Short ids use upper-case hex digits, unlike the long form, whose check rejects upper case.
    EXPECT_EQ(shortId.find_first_not_of("0123456789ABCDEF"), std::string::npos) << shortId;
}

TEST(KXCoreManagerTest, UuidTextTest) {
    // Several rejected texts are still 36 characters long, so length alone cannot decide: one
    // lacks its first hyphen but has an extra digit at the end, others hold an underscore, a
    // non-ASCII byte or a NUL. The NUL case passes its length explicitly, as the string would
    // otherwise end at 35 characters.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"123e4567-e89b-42d3-a456-426614174000", true},
        {"zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz", true},  // any lower-case letter passes
        {"123E4567-E89B-42D3-A456-426614174000", false},
        {"123e4567-e89b-42d3-a456-42661417400", false},
        {"123e4567-e89b-42d3-a456-4266141740000", false},
        {"123e4567e89b-42d3-a456-4266141740000", false},
        {"123e4567-e89b-42d3-a456_426614174000", false},
        {"123e4567-e89b-42d3-a456-42661417400\xc3", false},
        {std::string("123e4567-e89b-42d3-a456-42661417400\0", 36), false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(KXCoreManager::stringIsGenerateUUID(text), expected) << text.value_or("(none)");
}

}  // namespace
