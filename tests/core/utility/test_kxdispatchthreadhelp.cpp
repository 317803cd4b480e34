/*
 * Tests the helper that runs blocks, selectors and notifications on the main thread or on threads
 * known by name. A post either waits for its run or returns at once, and a waiting post to the
 * caller's own thread runs on the spot, ahead of those already queued. The main thread is played
 * by a TestMainLoop, whose tasks run when the test pumps it and whose clock moves with advance().
 * The helper is one shared instance that keeps named threads between tests, so each test uses its
 * own names and ends the threads it started.
 */
#include "core/utility/kxdispatchthreadhelp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"

namespace {

using namespace std::chrono_literals;
using Help = KXDispatchThreadHelp;

// Ends a named thread the way the helper does (one second on the main loop)
// and waits until it is gone.
void endNamedThread(platform::TestMainLoop& loop, const std::string& name) {
    // Taken before the exit, because the lookup by name finds nothing once the thread has ended.
    auto thread = Help::sharedInstance()->getThreadWithName(name);
    ASSERT_NE(thread, nullptr);
    Help::sharedInstance()->exitThreadWithName(name);
    // 999 ms and then 1 ms bracket the one-second delay: still running just before it, ending as
    // soon as it is reached.
    loop.advance(999ms);
    EXPECT_TRUE(Help::sharedInstance()->isRunningByName(name)) << "ends only after a second";
    loop.advance(1ms);
    // The loop's clock only triggers the end. The thread itself needs real time to finish, so this
    // wait comes before the checks that its name and run loop are gone.
    EXPECT_TRUE(thread->waitUntilFinished(10s));
    EXPECT_TRUE(thread->isCancelled());
    EXPECT_EQ(Help::sharedInstance()->getThreadWithName(name), nullptr);
    EXPECT_EQ(Help::sharedInstance()->runloopWithThreadName(name), nullptr);
}

TEST(KXDispatchThreadHelpTest, MainThreadPostsRunAfterTheCallReturns) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    EXPECT_EQ(Help::sharedInstance(), Help::share());
    EXPECT_EQ(Help::callArrayModes(), (std::vector<std::string>{"NSRunLoopCommonModes", "NSModalPanelRunLoopMode",
                                                                "NSEventTrackingRunLoopMode"}));

    std::vector<std::string> events;
    EXPECT_TRUE(Help::callInMainThread([&] { events.push_back("first"); }));
    EXPECT_TRUE(Help::callInMainThread([&] { events.push_back("second"); }, false));
    events.push_back("returned");
    EXPECT_TRUE(Help::callInMainThread([&] { events.push_back("waited"); }, true)) << "runs at once on the main thread";
    loop.runPending();
    // "waited" overtakes the two earlier posts because it runs inside its call, while "first" and
    // "second" stay queued until the loop runs.
    EXPECT_EQ(events, (std::vector<std::string>{"returned", "waited", "first", "second"}));
    EXPECT_FALSE(Help::callInMainThread(nullptr));
    // A null block is refused even when the caller asks to wait, so there is nothing to block on.
    EXPECT_FALSE(Help::callInMainThread(nullptr, true));

    // Waiting from another thread blocks until the main thread has run it.
    std::atomic<bool> ran{false}, returned{false};
    std::thread waiter([&] {
        Help::callInMainThread([&] { ran.store(true); }, true);
        EXPECT_TRUE(ran.load());
        returned.store(true);
    });
    // The waiter is blocked until this thread runs its block, so the loop has to be pumped before
    // the join; the other way round both would wait forever.
    EXPECT_TRUE(loop.runUntil([&] { return returned.load(); }, 10s));
    waiter.join();
}

TEST(KXDispatchThreadHelpTest, NamedThreadStartPerformAndStop) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    Help* help = Help::sharedInstance();
    const std::string name = "kx.test.named";

    auto thread = help->dispatchNewThread(name);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(help->dispatchNewThread(name), thread) << "an existing thread is returned unchanged";
    EXPECT_EQ(help->getThreadWithName(name), thread);
    EXPECT_FALSE(help->isCallOnThreadByName(name));

    // Posts run on that thread, in order; a waiting post returns after its run.
    std::vector<int> order;  // written on the named thread only
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(help->callBlockInThread([&order, i] { order.push_back(i); }, name));
    bool onThread = false, nestedAtOnce = false;
    // Waits behind the 100 posts above. Its return means that they have run too, so order and the
    // two flags can be read from this thread.
    EXPECT_TRUE(help->callBlockInThread(
        [&] {
            onThread = help->isCallOnThreadByName(name) && thread->isCurrent();
            // Already on the thread: runs at once.
            help->callBlockInThread([&] { nestedAtOnce = true; }, name, true);
        },
        name, true));
    EXPECT_TRUE(onThread);
    // The nested call also asks to wait. Had it been queued, the thread would have been waiting
    // for itself.
    EXPECT_TRUE(nestedAtOnce);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(order[i], i);
    EXPECT_TRUE(help->isRunningByName(name));
    EXPECT_EQ(help->runloopWithThreadName(name), thread->runLoop());
    EXPECT_EQ(Help::Thread::currentThread(), Help::Thread::mainThread());

    // A thread object works as a target too.
    bool byObject = false;
    EXPECT_TRUE(help->callBlockInThread([&] { byObject = thread->isCurrent(); }, thread, true));
    EXPECT_TRUE(byObject);

    endNamedThread(loop, name);

    // Posting to the name of an ended thread starts a new one under it.
    std::atomic<bool> ranAgain{false};
    // The name has no thread at this point, so the call must start one before it can wait for the
    // block.
    EXPECT_TRUE(help->performBlockOnThread([&] { ranAgain.store(true); }, name, true));
    EXPECT_TRUE(ranAgain.load());
    auto second = help->getThreadWithName(name);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, thread);
    // Ends the second thread as well, so none stays registered in the shared helper after the
    // test.
    endNamedThread(loop, name);
}

TEST(KXDispatchThreadHelpTest, RefusalsPostNothing) {
    Help* help = Help::sharedInstance();
    EXPECT_FALSE(help->callBlockInThread(nullptr, "kx.test.refusals"));
    EXPECT_FALSE(help->callBlockInThread([] {}, ""));
    EXPECT_FALSE(help->performBlockOnThread(nullptr, "kx.test.refusals", false));
    EXPECT_FALSE(help->performBlockOnThread([] {}, nullptr, "", false));
    EXPECT_FALSE(help->callBlockInThread(nullptr, Help::ThreadRef{}, false));
    EXPECT_EQ(help->dispatchNewThread(""), nullptr);
    // The name is used nowhere else in these tests, so a thread found under it could only come
    // from one of the refused calls.
    EXPECT_EQ(help->getThreadWithName("kx.test.refusals"), nullptr) << "no refusal starts a thread";
    EXPECT_FALSE(help->isRunningByName("kx.test.refusals"));

    // A plain thread has no run loop: posts to it are refused, not lost silently.
    Help::ThreadRef plain;
    // The handle is kept past the join, so it names a thread that has already ended when the posts
    // below are made.
    std::thread([&] { plain = Help::Thread::currentThread(); }).join();
    EXPECT_FALSE(help->performBlockOnThread([] {}, nullptr, plain, false));
    // A refusal has to come back at once here as well; waiting for a thread without a run loop
    // would never end.
    EXPECT_FALSE(help->performBlockOnThread([] {}, nullptr, plain, true));
}

// A target that answers only "record:" and notes each call as selector plus argument, so "record:"
// with "a" becomes "record:a". The argument must hold a string, since its pointer is dereferenced
// unchecked.
class RecordingTarget : public Help::SelectorTarget {
public:
    bool respondsToSelector(const std::string& selector) const override { return selector == "record:"; }
    void performSelector(const std::string& selector, const platform::Value& argument) override {
        // Calls arrive on the named thread as well as on the main one.
        std::lock_guard lock(mutex);
        calls.push_back(selector + *argument.asString());
        onNamed = Help::sharedInstance()->isCallOnThreadByName("kx.test.selectors");
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    // Overwritten by each call, so it tells about the latest one only.
    bool onNamed = false;
};

TEST(KXDispatchThreadHelpTest, SelectorsGoToTargetsThatAnswerThem) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    Help* help = Help::sharedInstance();
    auto target = std::make_shared<RecordingTarget>();

    // An unanswered selector, an empty one and a null target are all turned down before the named
    // thread is started, as the lookup after them shows.
    EXPECT_FALSE(help->callSelectorInThread("other:", target, "kx.test.selectors", "x", true));
    EXPECT_FALSE(help->callSelectorInThread("", target, "kx.test.selectors", "x", true));
    EXPECT_FALSE(help->callSelectorInThread("record:", nullptr, "kx.test.selectors", "x", true));
    EXPECT_EQ(help->getThreadWithName("kx.test.selectors"), nullptr);

    // The first accepted call starts the named thread by itself and returns after the selector has
    // run there.
    EXPECT_TRUE(help->callSelectorInThread("record:", target, "kx.test.selectors", "a", true));
    EXPECT_TRUE(target->onNamed);
    // On the main thread (a null thread) a waiting post runs at once.
    EXPECT_TRUE(help->callSelectorInThread("record:", target, Help::ThreadRef{}, "b", true));
    EXPECT_FALSE(target->onNamed);
    EXPECT_TRUE(help->performSelectorOnThread("record:", target, Help::ThreadRef{}, "c", false));
    // "c" was posted without waiting, so it is missing until the loop runs.
    EXPECT_EQ(target->calls, (std::vector<std::string>{"record:a", "record:b"}));
    loop.runPending();
    EXPECT_EQ(target->calls, (std::vector<std::string>{"record:a", "record:b", "record:c"}));
    endNamedThread(loop, "kx.test.selectors");
}

TEST(KXDispatchThreadHelpTest, NotificationPosts) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    Help* help = Help::sharedInstance();
    auto& center = platform::NotificationCenter::defaultCenter();
    std::vector<std::string> seen;  // observers run on the main thread in this test
    std::atomic<int> count{0};
    // The observer refers to locals of this test, while the default center outlives it. The token
    // is kept so that the observer can be removed at the end.
    auto token = center.addObserver("kx.test.note", [&](const platform::Notification& note) {
        // Looks the key up with count() first because at() throws on a missing one. A missing key,
        // or a value that is not a string, is recorded as "-".
        const auto* value = note.userInfo.count("k") ? note.userInfo.at("k").asString() : nullptr;
        seen.push_back(value ? *value : "-");
        EXPECT_TRUE(loop.isMainThread());
        count.fetch_add(1);
    });

    // The current thread: posted before the call returns; no name: nothing.
    help->postNotificationWithName("kx.test.note", Help::Thread::currentThread(), nullptr,
                                   platform::Dictionary{{"k", "now"}}, false);
    // The loop has not run since the post, so the delivery took place inside the call.
    EXPECT_EQ(seen, (std::vector<std::string>{"now"}));
    help->postNotificationWithName("", Help::Thread::currentThread(), nullptr, std::nullopt, false);
    help->postNotificationOnMainThread("", nullptr, std::nullopt, false);
    EXPECT_EQ(count.load(), 1);

    // From another thread: delivered on the main thread later.
    std::thread poster([&] {
        help->postNotificationOnMainThread("kx.test.note", nullptr, platform::Dictionary{{"k", "later"}}, false);
        help->postNotificationOnMainThread(platform::Notification{"kx.test.note", nullptr, {}}, false);
    });
    // Joining before the loop runs is fine here: both posts were made without waiting, so the
    // poster does not depend on the main thread.
    poster.join();
    EXPECT_EQ(count.load(), 1);
    // One delivery from before plus the two queued by the poster make three.
    EXPECT_TRUE(loop.runUntil([&] { return count.load() == 3; }, 10s));
    EXPECT_EQ(seen, (std::vector<std::string>{"now", "later", "-"}));

    // The notification form to the caller's own thread without waiting goes
    // through the loop.
    help->postNotificationWithName(platform::Notification{"kx.test.note", nullptr, {{"k", "queued"}}},
                                   Help::ThreadRef{}, false);
    EXPECT_EQ(count.load(), 3);
    loop.runPending();
    EXPECT_EQ(seen.back(), "queued");
    // Must happen before the locals captured by the observer go out of scope.
    center.removeObserver(token);
}

TEST(KXDispatchThreadHelpTest, PointerTexts) {
    int object = 0;
    auto text = Help::stringWithPointer(&object);
    ASSERT_TRUE(text.has_value());
    // The text is plain decimal, with no 0x prefix or hex letters.
    EXPECT_EQ(text->find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(Help::pointerFromString(text), &object);
    EXPECT_EQ(Help::stringWithPointer(nullptr), std::nullopt);
    EXPECT_EQ(Help::pointerFromString(std::nullopt), nullptr);
    // Text that is not a number gives a null pointer, just as no text does.
    EXPECT_EQ(Help::pointerFromString(std::string("not a number")), nullptr);
}

}  // namespace
