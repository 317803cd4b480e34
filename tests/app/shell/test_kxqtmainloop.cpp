#include "app/shell/kxqtmainloop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/utility/kxdispatchthreadhelp.h"
#include "platform/mainloop.h"

using namespace std::chrono_literals;
using platform::MainLoop;

namespace {

using QtLoopEntries = std::vector<std::string>;

// Runs Qt's event loop (a nested one when called from a task) until the
// condition holds or the real timeout passes.
bool qtLoopSpinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    if (condition()) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QEventLoop nested;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &nested, [&] {
        if (condition() || std::chrono::steady_clock::now() >= deadline) nested.quit();
    });
    poll.start(1ms);
    nested.exec();
    return condition();
}

void qtLoopSpinFor(std::chrono::milliseconds duration) {
    qtLoopSpinUntil([] { return false; }, duration);
}

class KXQtMainLoopTest : public ::testing::Test {
protected:
    KXQtMainLoop loop;
};

}  // namespace

TEST_F(KXQtMainLoopTest, PostFromTheMainThreadRunsAfterTheCallReturnsInPostingOrder) {
    QtLoopEntries ran;
    loop.post([&] {
        ran.push_back("first");
        loop.post([&] { ran.push_back("posted by first"); });
        ran.push_back("first returns");
    });
    loop.post([&] { ran.push_back("second"); });
    loop.post({});  // an empty task adds nothing
    EXPECT_TRUE(ran.empty());
    ran.push_back("caller");
    ASSERT_TRUE(qtLoopSpinUntil([&] { return ran.size() == 5; }));
    EXPECT_EQ(ran, (QtLoopEntries{"caller", "first", "first returns", "second", "posted by first"}));
}

TEST_F(KXQtMainLoopTest, PostsFromSeveralThreadsRunOnTheMainThreadInEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    const auto mainId = std::this_thread::get_id();
    std::vector<int> next(kThreads + 1, 0);  // the last slot is the main thread's
    int outOfOrder = 0, offMainThread = 0, total = 0;
    auto record = [&](int poster, int sequence) {
        if (std::this_thread::get_id() != mainId || !loop.isMainThread()) ++offMainThread;
        if (next[poster] != sequence) ++outOfOrder;
        next[poster] = sequence + 1;
        ++total;
    };
    std::atomic<bool> go{false};
    std::atomic<bool> sawMainThread{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            if (loop.isMainThread()) sawMainThread = true;
            for (int i = 0; i < kPerThread; ++i) loop.post([&record, t, i] { record(t, i); });
        });
    }
    go = true;
    // The main thread posts and runs the loop while the others post.
    for (int i = 0; i < kPerThread; ++i) {
        loop.post([&record, i] { record(kThreads, i); });
        if (i % 100 == 0) QCoreApplication::processEvents();
    }
    for (auto& poster : posters) poster.join();
    ASSERT_TRUE(qtLoopSpinUntil([&] { return total == (kThreads + 1) * kPerThread; }));
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(offMainThread, 0);
    EXPECT_FALSE(sawMainThread);
}

TEST_F(KXQtMainLoopTest, ABurstOfPostsLetsTimersRunBetweenItsTasks) {
    // 60 tasks of 1 ms each, queued before the loop runs: a timer due
    // meanwhile fires before the burst is over, and the order holds. So does
    // a delayed post of no delay that the first task makes (the step that
    // shows the main window, made while the sign-in's events wait).
    constexpr int kTasks = 60;
    std::vector<int> order;
    int ranWhenTimerFired = -1;
    int ranWhenZeroDelayRan = -1;
    for (int i = 0; i < kTasks; ++i) {
        loop.post([this, &order, &ranWhenZeroDelayRan, i] {
            if (i == 0) loop.postDelayed(0ms, [&] { ranWhenZeroDelayRan = static_cast<int>(order.size()); });
            const auto until = std::chrono::steady_clock::now() + 1ms;
            while (std::chrono::steady_clock::now() < until) {
            }
            order.push_back(i);
        });
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] { ranWhenTimerFired = static_cast<int>(order.size()); });
    timer.start(0ms);
    ASSERT_TRUE(qtLoopSpinUntil([&] {
        return static_cast<int>(order.size()) == kTasks && ranWhenTimerFired >= 0 && ranWhenZeroDelayRan >= 0;
    }));
    EXPECT_LT(ranWhenTimerFired, kTasks);
    EXPECT_GE(ranWhenZeroDelayRan, 1);
    EXPECT_LT(ranWhenZeroDelayRan, kTasks);
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(KXQtMainLoopTest, NestedLoopKeepsRunningQueuedWorkPostsTimersAndOtherThreadsWork) {
    for (const bool fromTimer : {false, true}) {
        SCOPED_TRACE(fromTimer ? "nested loop inside a timer" : "nested loop inside a post");
        QtLoopEntries ran;
        bool nestedResult = false;
        auto modal = [&] {
            ran.push_back("modal begin");
            // First with nothing new posted: what was queued behind this task
            // must still reach the nested loop.
            const bool queuedWorkRan = qtLoopSpinUntil([&] { return ran.size() == 2; }, 2s);
            loop.post([&] { ran.push_back("post"); });
            loop.addTimer(0ms, false, [&] { ran.push_back("timer"); });
            loop.postDelayed(5ms, [&] { ran.push_back("delayed"); });
            std::thread([&] { loop.post([&] { ran.push_back("from worker"); }); }).join();
            nestedResult = queuedWorkRan && qtLoopSpinUntil([&] { return ran.size() == 6; });
            ran.push_back("modal end");
        };
        // Work queued behind the modal task must not wait for it to end.
        if (fromTimer) {
            loop.addTimer(1ms, false, modal);
            loop.addTimer(1ms, false, [&] { ran.push_back("queued behind"); });
        } else {
            loop.post(modal);
            loop.post([&] { ran.push_back("queued behind"); });
        }
        ASSERT_TRUE(qtLoopSpinUntil([&] { return std::count(ran.begin(), ran.end(), "modal end") == 1; }));
        qtLoopSpinFor(10ms);  // anything that did not run inside would run now
        EXPECT_TRUE(nestedResult);
        ASSERT_EQ(ran.size(), 7u);
        EXPECT_EQ(ran.front(), "modal begin");
        EXPECT_EQ(ran.back(), "modal end");
        QtLoopEntries inside(ran.begin() + 1, ran.end() - 1);
        std::sort(inside.begin(), inside.end());
        EXPECT_EQ(inside, (QtLoopEntries{"delayed", "from worker", "post", "queued behind", "timer"}));
        EXPECT_EQ(ran[1], "queued behind");
    }
}

TEST_F(KXQtMainLoopTest, DelayedPostsRunInDeadlineOrderNotBeforeTheirDelay) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    QtLoopEntries ran;
    std::vector<std::chrono::milliseconds> late;  // how far short of its delay each ran
    // Each post's deadline lies between its delay after the clock read just
    // before the post and the one just after it: a post made late (a worker
    // started slowly on a busy machine) has a later deadline, not a wrong one.
    std::map<std::string, std::pair<Clock::time_point, Clock::time_point>> deadline;
    auto delayed = [&](std::chrono::milliseconds delay, const std::string& name) {
        const auto before = Clock::now();
        loop.postDelayed(delay, [&, delay, name] {
            ran.push_back(name);
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            if (elapsed < delay) late.push_back(delay - elapsed);
        });
        deadline[name] = {before + delay, Clock::now() + delay};
    };
    delayed(160ms, "160");
    delayed(40ms, "40 a");
    delayed(120ms, "120");
    delayed(0ms, "0");
    delayed(40ms, "40 b");
    delayed(-5ms, "negative");
    std::thread([&] {
        const auto before = Clock::now();
        loop.postDelayed(80ms, [&] { ran.push_back("80 from worker"); });
        deadline["80 from worker"] = {before + 80ms, Clock::now() + 80ms};
    }).join();
    loop.post([&] { ran.push_back("post"); });
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(qtLoopSpinUntil([&] { return ran.size() == 8; }));
    // A delay of zero or less is a post that may meet the plain post either way.
    QtLoopEntries early(ran.begin(), ran.begin() + 3);
    std::sort(early.begin(), early.end());
    EXPECT_EQ(early, (QtLoopEntries{"0", "negative", "post"}));
    // The rest in the order of their deadlines, equal ones in the order posted.
    const QtLoopEntries rest(ran.begin() + 3, ran.end());
    for (std::size_t i = 0; i < rest.size(); ++i)
        for (std::size_t j = i + 1; j < rest.size(); ++j)
            EXPECT_LE(deadline.at(rest[i]).first, deadline.at(rest[j]).second)
                << rest[i] << " ran before " << rest[j] << ", whose deadline was earlier";
    const auto a = std::find(rest.begin(), rest.end(), "40 a");
    const auto b = std::find(rest.begin(), rest.end(), "40 b");
    EXPECT_LT(a, b) << "two equal delays posted on one thread run in the order posted";
    if (deadline.at("80 from worker").second < deadline.at("120").first) {
        EXPECT_EQ(rest, (QtLoopEntries{"40 a", "40 b", "80 from worker", "120", "160"}));
    }
    EXPECT_TRUE(late.empty());
}

TEST_F(KXQtMainLoopTest, TimersFireAsAskedAndCancelOnlyWhatTheyName) {
    EXPECT_EQ(loop.addTimer(1ms, true, {}), 0u);
    int oneShot = 0, beats = 0, selfCancelling = 0, cancelledEarly = 0;
    const auto oneShotId = loop.addTimer(2ms, false, [&] { ++oneShot; });
    const auto beatId = loop.addTimer(2ms, true, [&] { ++beats; });
    MainLoop::TimerId selfId = 0;
    selfId = loop.addTimer(1ms, true, [&] {
        if (++selfCancelling == 3) loop.cancelTimer(selfId);
    });
    const auto earlyId = loop.addTimer(5ms, false, [&] { ++cancelledEarly; });
    const std::vector<MainLoop::TimerId> ids{oneShotId, beatId, selfId, earlyId};
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
    EXPECT_EQ(std::set<MainLoop::TimerId>(ids.begin(), ids.end()).size(), ids.size());

    loop.cancelTimer(earlyId);
    ASSERT_TRUE(qtLoopSpinUntil([&] { return beats >= 5 && selfCancelling >= 3; }));
    loop.cancelTimer(beatId);
    loop.cancelTimer(beatId);     // twice: ignored
    loop.cancelTimer(oneShotId);  // already fired: ignored
    loop.cancelTimer(987654);     // unknown: ignored
    const int beatsAtCancel = beats;
    qtLoopSpinFor(30ms);
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(beats, beatsAtCancel);
    EXPECT_EQ(selfCancelling, 3);
    EXPECT_EQ(cancelledEarly, 0);
}

TEST_F(KXQtMainLoopTest, ASecondsTimerFiresWithTheNextBeatInsteadOfWakingTheLoopAlone) {
    // Beside a 50 ms beat, a one-second timer whose deadlines fall between
    // beats waits for the next beat (never firing early) rather than waking
    // the loop by itself: every wake of the loop but the end's fires a beat.
    struct TimerEventCount : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Timer) ++count;
            return false;
        }
    } wakes;
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> beats, seconds;
    const auto beat = loop.addTimer(50ms, true, [&] { beats.push_back(Clock::now()); });
    std::this_thread::sleep_for(25ms);
    const auto start = Clock::now();
    const auto second = loop.addTimer(1s, true, [&] { seconds.push_back(Clock::now()); });
    QCoreApplication::instance()->installEventFilter(&wakes);
    QEventLoop run;
    loop.postDelayed(2500ms, [&] { run.quit(); });
    run.exec();
    QCoreApplication::instance()->removeEventFilter(&wakes);
    loop.cancelTimer(beat);
    loop.cancelTimer(second);

    ASSERT_GE(seconds.size(), 2u);
    for (std::size_t i = 0; i < seconds.size(); ++i)
        EXPECT_GE(seconds[i] - start, static_cast<int>(i + 1) * 1s)
            << "beat " << i << " of the one-second timer came early";
    EXPECT_LE(wakes.count, static_cast<int>(beats.size()) + 1)
        << beats.size() << " beats and " << seconds.size() << " seconds took " << wakes.count << " wakes";
}

TEST_F(KXQtMainLoopTest, ALoneBeatRidesOneRepeatingQtTimerAndNeverComesEarly) {
    // An idle loop's whole work is its beat: the Qt timer under it repeats
    // at the beat's interval instead of being registered again each time.
    // (That a beat costs one wake is checked beside the one-second timer.)
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> beats;
    QList<QAbstractEventDispatcher::TimerInfo> registered;
    const auto start = Clock::now();
    const auto beat = loop.addTimer(20ms, true, [&] {
        beats.push_back(Clock::now());
        if (beats.size() == 10) registered = QAbstractEventDispatcher::instance()->registeredTimers(&loop);
    });
    ASSERT_TRUE(qtLoopSpinUntil([&] { return beats.size() >= 15; }));
    loop.cancelTimer(beat);

    for (std::size_t i = 0; i < beats.size(); ++i)
        EXPECT_GE(beats[i] - start, static_cast<int>(i + 1) * 20ms) << "beat " << i << " came early";
    // One timer of the loop's own; a beat that came late (a busy machine)
    // starts it again for what is left of the interval.
    ASSERT_EQ(registered.size(), 1) << "the loop's Qt timers at the tenth beat";
    EXPECT_GT(registered.front().interval, 0);
    EXPECT_LE(registered.front().interval, 20);
}

TEST_F(KXQtMainLoopTest, ExtremeIntervalsNeitherOverflowNorSpin) {
    int far = 0, fast = 0;
    loop.postDelayed(std::chrono::milliseconds::max(), [&] { ++far; });
    const auto farTimer = loop.addTimer(std::chrono::milliseconds::max(), true, [&] { ++far; });
    const auto start = std::chrono::steady_clock::now();
    const auto fastTimer = loop.addTimer(std::chrono::milliseconds::min(), true, [&] { ++fast; });
    qtLoopSpinFor(30ms);
    loop.cancelTimer(fastTimer);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(fast, 1);
    EXPECT_LE(fast, elapsed.count() + 1);  // at most once per millisecond
    EXPECT_EQ(far, 0);
    loop.cancelTimer(farTimer);
}

TEST_F(KXQtMainLoopTest, TimersAddedAndCancelledFromOtherThreads) {
    // The loop waits for a far deadline; a nearer one added by another thread
    // must wake it.
    int far = 0;
    const auto farId = loop.addTimer(1h, false, [&] { ++far; });
    std::atomic<int> near{0}, dropped{0}, beats{0};
    MainLoop::TimerId beatId = 0;
    std::thread([&] {
        loop.addTimer(5ms, false, [&] { ++near; });
        const auto id = loop.addTimer(20ms, false, [&] { ++dropped; });
        loop.cancelTimer(id);
        beatId = loop.addTimer(1ms, true, [&] { ++beats; });
    }).join();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(qtLoopSpinUntil([&] { return near == 1 && beats >= 3; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // Cancelled while the main thread keeps running the loop: at most the
    // beat already under way runs after the cancel returns.
    std::atomic<int> beatsAtCancel{-1};
    std::thread canceller([&] {
        std::this_thread::sleep_for(5ms);
        loop.cancelTimer(beatId);
        beatsAtCancel = beats.load();
    });
    qtLoopSpinUntil([&] { return beatsAtCancel >= 0; });
    canceller.join();
    qtLoopSpinFor(40ms);
    EXPECT_LE(beats.load(), beatsAtCancel + 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(far, 0);
    loop.cancelTimer(farId);
}

TEST_F(KXQtMainLoopTest, ThrowingTaskIsReportedAndDroppedAndTheLoopGoesOn) {
    ::testing::internal::CaptureStderr();
    QtLoopEntries ran;
    int throwingBeats = 0;
    loop.post([] { throw std::runtime_error("post went wrong"); });
    loop.post([] { throw 42; });
    loop.post([&] { ran.push_back("after the throws"); });
    const auto beatId = loop.addTimer(1ms, true, [&] {
        if (++throwingBeats == 1) throw std::runtime_error("timer went wrong");
    });
    const bool done = qtLoopSpinUntil([&] { return !ran.empty() && throwingBeats >= 3; });
    loop.cancelTimer(beatId);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);  // the repeating timer kept firing after it threw
    EXPECT_EQ(ran, (QtLoopEntries{"after the throws"}));
    EXPECT_NE(log.find("post went wrong"), std::string::npos) << log;
    EXPECT_NE(log.find("timer went wrong"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

TEST(KXQtMainLoopInstalled, CoreMainThreadWorkRunsOnTheQtLoopWhileInstalled) {
    const auto mainId = std::this_thread::get_id();
    std::atomic<int> onMainThread{0}, offMainThread{0};
    auto where = [&] { (std::this_thread::get_id() == mainId ? onMainThread : offMainThread)++; };
    MainLoop::install(nullptr);
    MainLoop::instance().post(where);  // held until a loop is installed
    {
        KXQtMainLoop loop;
        MainLoop::install(&loop);
        ASSERT_TRUE(qtLoopSpinUntil([&] { return onMainThread == 1; }));

        bool mainThreadSeenFromWorker = true;
        std::atomic<bool> waitedFor{false}, workerDone{false};
        std::atomic<int> beats{0};
        MainLoop::TimerId beatId = 0;
        std::thread worker([&] {
            mainThreadSeenFromWorker = MainLoop::instance().isMainThread();
            KXDispatchThreadHelp::callInMainThread(where);
            KXDispatchThreadHelp::callInMainThread(
                [&] {
                    where();
                    waitedFor = true;
                },
                true);
            // The wait ended only after the closure ran.
            if (!waitedFor) offMainThread += 100;
            beatId = MainLoop::instance().addTimer(1ms, true, [&] { ++beats; });
            workerDone = true;
        });
        ASSERT_TRUE(qtLoopSpinUntil([&] { return workerDone && beats >= 2; }));
        worker.join();
        EXPECT_TRUE(MainLoop::instance().isMainThread());
        EXPECT_FALSE(mainThreadSeenFromWorker);
        EXPECT_EQ(onMainThread, 3);
        MainLoop::instance().cancelTimer(beatId);
        // Destroying the loop uninstalls it.
    }
    MainLoop::instance().post(where);
    qtLoopSpinFor(20ms);
    EXPECT_EQ(onMainThread, 3);  // held by the front, not sent to the gone loop
    KXQtMainLoop next;
    MainLoop::install(&next);
    EXPECT_TRUE(qtLoopSpinUntil([&] { return onMainThread == 4; }));
    MainLoop::uninstall(&next);
    EXPECT_EQ(offMainThread, 0);
}
