/*
 * Runs queued posts and timers on the constructing thread, against a clock that stands still
 * unless advance() moves it. Posts go into a queue; timers and delayed posts share one map, filled
 * by schedule(). runPending(), runUntil() and advance() all work through runOne(), which takes one
 * task under the mutex and runs it after the unlock. A task can therefore post, schedule, cancel
 * or run the loop again.
 */
#include "platform/testmainloop.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace platform {

namespace {
// An arbitrary fixed start, far from zero so code that subtracts intervals
// from "now" stays positive.
constexpr Clock::time_point kVirtualStart{std::chrono::hours(24 * 365)};
// A repeating timer of no interval would keep a run from ever ending.
constexpr std::chrono::milliseconds kMinRepeat{1};
// How often a waiting runUntil looks at its condition again.
constexpr std::chrono::milliseconds kConditionPoll{2};
}  // namespace

TestMainLoop::TestMainLoop() : m_owner(std::this_thread::get_id()), m_now(kVirtualStart.time_since_epoch().count()) {}

TestMainLoop::~TestMainLoop() {
    MainLoop::uninstall(this);
    if (&Clock::instance() == this) Clock::install(nullptr);
}

void TestMainLoop::post(Task task) {
    if (!task) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posts.push_back(std::move(task));
    m_wake.notify_all();
}

void TestMainLoop::postDelayed(std::chrono::milliseconds delay, Task task) {
    // Stored as an invisible one-shot timer, which cancelTimer() refuses to remove.
    schedule(delay, std::chrono::milliseconds::zero(), false, false, std::move(task));
}

MainLoop::TimerId TestMainLoop::addTimer(std::chrono::milliseconds interval, bool repeats, Task task) {
    return schedule(interval, interval, repeats, true, std::move(task));
}

MainLoop::TimerId TestMainLoop::schedule(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                         bool repeats, bool visible, Task task) {
    if (!task) return 0;
    delay = boundedDelay(delay);
    if (repeats) {
        // A repeating interval of 0 becomes 1 ms, and so does its first delay; one-shot timers may
        // be due at once.
        interval = std::clamp(interval, kMinRepeat, kLongestDelay);
        delay = std::max(delay, kMinRepeat);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids start at 1, so the 0 returned for an empty task never names a timer.
    const TimerId id = m_nextId++;
    Timer& timer = m_timers[id];
    timer.deadline = now() + delay;
    timer.order = m_nextOrder++;
    timer.interval = interval;
    timer.repeats = repeats;
    timer.visible = visible;
    timer.task = std::make_shared<Task>(std::move(task));
    m_wake.notify_all();
    return id;
}

void TestMainLoop::cancelTimer(TimerId id) {
    // Declared before the lock so that it is destroyed after it: destroying a task can run
    // destructors that call back into the loop, which would deadlock on the mutex.
    std::shared_ptr<Task> released;  // destroyed after the unlock
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_timers.find(id);
    if (it == m_timers.end() || !it->second.visible) return;
    released = std::move(it->second.task);
    m_timers.erase(it);
}

bool TestMainLoop::isMainThread() const { return std::this_thread::get_id() == m_owner; }

Clock::time_point TestMainLoop::now() const {
    // The time is atomic because it is also read while m_mutex is held, as in schedule(), where
    // locking again would deadlock.
    return time_point(time_point::duration(m_now.load(std::memory_order_acquire)));
}

void TestMainLoop::requireMainThread(const char* what) const {
    if (!isMainThread()) throw std::logic_error(std::string("TestMainLoop::") + what + " called off its main thread");
}

bool TestMainLoop::runOne(time_point limit) {
    Task post;
    std::shared_ptr<Task> timerTask;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_posts.empty()) {
            post = std::move(m_posts.front());
            m_posts.pop_front();
        } else {
            auto due = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                const Timer& t = it->second;
                // Picks the earliest deadline within the limit, then the lowest order. Two timers
                // due at the same time thus fire in the order they were scheduled.
                if (t.deadline > limit) continue;
                if (due == m_timers.end() || t.deadline < due->second.deadline ||
                    (t.deadline == due->second.deadline && t.order < due->second.order))
                    due = it;
            }
            if (due == m_timers.end()) return false;
            // Time only moves forward; an overdue timer runs at the current time.
            if (due->second.deadline > now())
                m_now.store(due->second.deadline.time_since_epoch().count(), std::memory_order_release);
            if (due->second.repeats) {
                // Rescheduled before it runs, so the task may cancel itself.
                timerTask = due->second.task;
                // Counts from the old deadline, not from now, so no firing is lost: a 10 ms timer
                // under advance(35) fires at 10, 20 and 30 and is next due at 40. The shared task
                // pointer keeps the function alive if the task cancels its own timer.
                due->second.deadline += due->second.interval;
                due->second.order = m_nextOrder++;
            } else {
                timerTask = std::move(due->second.task);
                m_timers.erase(due);
            }
        }
    }
    if (post)
        post();
    else
        (*timerTask)();
    return true;
}

std::size_t TestMainLoop::runPending() {
    requireMainThread("runPending");
    std::size_t count = 0;
    while (runOne(now())) ++count;
    return count;
}

bool TestMainLoop::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    requireMainThread("runUntil");
    // The timeout uses the real clock, since virtual time does not move while waiting here.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition && condition()) return true;
        if (runOne(now())) continue;
        if (std::chrono::steady_clock::now() >= deadline) return condition && condition();
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits at most 2 ms at a time, because another thread may make the condition true without
        // waking the loop.
        const auto wakeAt = std::min(deadline, std::chrono::steady_clock::now() + kConditionPoll);
        m_wake.wait_until(lock, wakeAt, [this] {
            if (!m_posts.empty()) return true;
            const auto current = now();
            for (const auto& [id, timer] : m_timers)
                if (timer.deadline <= current) return true;
            return false;
        });
    }
}

std::size_t TestMainLoop::advance(std::chrono::milliseconds by) {
    requireMainThread("advance");
    const time_point target = now() + boundedDelay(by);
    std::size_t count = 0;
    // runOne prefers posts, so what a timer posts runs before time moves on.
    while (runOne(target)) ++count;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A task may itself have called advance() and gone past the target, so the clock is never
        // set back. With timers at 10 and 30, advance(20) fires the first at 10 and leaves the
        // clock at 20.
        if (now() < target) m_now.store(target.time_since_epoch().count(), std::memory_order_release);
    }
    count += runPending();
    return count;
}

std::size_t TestMainLoop::pendingCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_posts.size();
}

std::size_t TestMainLoop::timerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timers.size();
}

TestMainLoop::Scope::Scope(TestMainLoop& loop, bool useVirtualClock) : m_loop(loop), m_clock(useVirtualClock) {
    MainLoop::install(&m_loop);
    if (m_clock) Clock::install(&m_loop);
}

TestMainLoop::Scope::~Scope() {
    MainLoop::uninstall(&m_loop);
    // Leaves the clock alone when another one was installed during the scope.
    if (m_clock && &Clock::instance() == &m_loop) Clock::install(nullptr);
}

}  // namespace platform
