#pragma once
// A main loop that tests drive by hand, with a virtual clock.
//
// The thread that constructs it is its main thread; only that thread runs
// it (runPending, runUntil, advance throw std::logic_error elsewhere). Posts
// come from any thread. Delayed posts and timers go by the loop's virtual
// time, which moves only with advance(); install the loop as the platform
// clock (Scope with useVirtualClock) when the code under test should read
// the same time. Running is re-entrant: a task may run the loop again (as a
// modal panel does), and posts and timers keep running inside.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/mainloop.h"

namespace platform {

class TestMainLoop final : public MainLoop, public Clock {
public:
    TestMainLoop();
    // Uninstalls itself (loop and clock) when still installed; work not run
    // is dropped.
    ~TestMainLoop() override;
    TestMainLoop(const TestMainLoop&) = delete;
    TestMainLoop& operator=(const TestMainLoop&) = delete;

    void post(Task task) override;
    void postDelayed(std::chrono::milliseconds delay, Task task) override;
    TimerId addTimer(std::chrono::milliseconds interval, bool repeats, Task task) override;
    void cancelTimer(TimerId id) override;
    bool isMainThread() const override;

    // Virtual time: starts at a fixed point, moves only with advance().
    time_point now() const override;

    // Runs the posts queued so far and those they post, and the timers that
    // are due; returns how many tasks ran.
    std::size_t runPending();
    // Runs posts and due timers, waiting for posts from other threads, until
    // the condition holds (true) or the real timeout passes (false). The
    // condition is checked before each task and while waiting, so it may
    // also be set by other threads without a post.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Moves virtual time forward by `by`, firing due timers and delayed posts
    // in deadline order with the clock set to each deadline, and running the
    // posts they make before time moves on. Returns how many tasks ran.
    std::size_t advance(std::chrono::milliseconds by);

    // Posts waiting to run (delayed posts not counted).
    std::size_t pendingCount() const;
    // Timers and delayed posts not yet fired or cancelled.
    std::size_t timerCount() const;

    // Installs the loop (and, when asked, its virtual clock) for the scope.
    class Scope {
    public:
        explicit Scope(TestMainLoop& loop, bool useVirtualClock = false);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TestMainLoop& m_loop;
        bool m_clock;
    };

private:
    struct Timer {
        time_point deadline;
        std::uint64_t order = 0;  // ties of equal deadlines go in scheduling order
        std::chrono::milliseconds interval{0};
        bool repeats = false;
        bool visible = true;  // false for a delayed post (no id handed out)
        std::shared_ptr<Task> task;
    };

    void requireMainThread(const char* what) const;
    // Runs one post, else one timer due by `limit` (moving the clock to its
    // deadline); false when there was nothing to run.
    bool runOne(time_point limit);
    TimerId schedule(std::chrono::milliseconds delay, std::chrono::milliseconds interval, bool repeats, bool visible,
                     Task task);

    const std::thread::id m_owner;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_posts;
    std::map<TimerId, Timer> m_timers;
    TimerId m_nextId = 1;
    std::uint64_t m_nextOrder = 0;
    std::atomic<time_point::rep> m_now;
};

}  // namespace platform
