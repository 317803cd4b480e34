/*
 * Puts one process-wide object between callers and whichever main loop is installed. A post goes
 * straight to that loop or into a held list, which setLoopLocked empties into the next loop in the
 * order it was filled. Timers stay in a table here and reach the loop through a wrapper task, so
 * they can be cancelled in one loop and added to another. One mutex guards the loop pointer, the
 * held posts and the timers, and it stays locked during calls into the loop, so the loop must not
 * run a task within such a call.
 */
#include "platform/mainloop.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

namespace platform {

namespace {

// The front that instance() returns. It holds work while no loop is
// installed and forwards to the installed loop under its lock, so that
// install(nullptr) cannot pull a loop away from under a poster.
class Front final : public MainLoop {
public:
    void post(Task task) override {
        if (!task) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loop)
            m_loop->post(std::move(task));
        else
            m_held.push_back(Held{std::move(task), std::nullopt});
    }

    void postDelayed(std::chrono::milliseconds delay, Task task) override {
        if (!task) return;
        delay = boundedDelay(delay);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loop)
            m_loop->postDelayed(delay, std::move(task));
        else
            m_held.push_back(Held{std::move(task), steadyNow() + delay});
    }

    TimerId addTimer(std::chrono::milliseconds interval, bool repeats, Task task) override {
        if (!task) return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Callers get an id from this object's own counter, not the loop's, so it stays valid when
        // the timer moves to another loop under a new inner id.
        const TimerId id = m_nextId++;
        Timer& timer = m_timers[id];
        timer.interval = interval;
        timer.repeats = repeats;
        timer.task = std::make_shared<Task>(std::move(task));
        if (m_loop) bind(id, timer);
        return id;
    }

    void cancelTimer(TimerId id) override {
        std::shared_ptr<Task> released;  // the task's captures go after the unlock
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        if (it->second.bound && m_loop) m_loop->cancelTimer(it->second.inner);
        released = std::move(it->second.task);
        m_timers.erase(it);
    }

    bool isMainThread() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_loop ? m_loop->isMainThread() : isProcessMainThread();
    }

    void setLoop(MainLoop* loop) {
        std::lock_guard<std::mutex> lock(m_mutex);
        setLoopLocked(loop);
    }

    void removeLoop(MainLoop* loop) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A loop that has already been replaced must not take its successor down.
        if (loop && m_loop == loop) setLoopLocked(nullptr);
    }

private:
    struct Held {
        Task task;
        std::optional<Clock::time_point> deadline;  // set for a delayed post
    };
    struct Timer {
        std::chrono::milliseconds interval{0};
        bool repeats = false;
        std::shared_ptr<Task> task;
        TimerId inner = 0;  // the installed loop's id while bound
        bool bound = false;
    };

    void setLoopLocked(MainLoop* loop) {
        // Forwarding to itself would lock the mutex twice on one thread, and reinstalling the
        // current loop would restart the timers for nothing.
        if (loop == this || loop == m_loop) return;
        if (m_loop) {
            for (auto& [id, timer] : m_timers) {
                if (!timer.bound) continue;
                m_loop->cancelTimer(timer.inner);
                timer.bound = false;
                timer.inner = 0;
            }
        }
        m_loop = loop;
        if (!m_loop) return;
        const auto now = steadyNow();
        for (Held& held : m_held) {
            if (held.deadline) {
                // Rounding up keeps a held post from running early: 1.2 ms left becomes 2 ms. A
                // deadline already past gives a negative value, which becomes zero.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*held.deadline - now);
                m_loop->postDelayed(std::max(left, std::chrono::milliseconds::zero()), std::move(held.task));
            } else {
                m_loop->post(std::move(held.task));
            }
        }
        m_held.clear();
        for (auto& [id, timer] : m_timers) bind(id, timer);
    }

    void bind(TimerId id, Timer& timer) {
        const std::shared_ptr<Task> task = timer.task;
        const bool repeats = timer.repeats;
        // The wrapper holds its own reference to the task, so erasing the timer's record does not
        // destroy the function while it runs.
        timer.inner = m_loop->addTimer(timer.interval, repeats, [this, id, task, repeats] {
            // The record goes first, and forget has released the lock by the time the task runs,
            // so the task may itself add or cancel timers.
            if (!repeats) forget(id);
            (*task)();
        });
        timer.bound = true;
    }

    // A one-shot timer that fired is done; its record goes.
    void forget(TimerId id) {
        std::shared_ptr<Task> released;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        released = std::move(it->second.task);
        m_timers.erase(it);
    }

    mutable std::mutex m_mutex;
    MainLoop* m_loop = nullptr;
    std::vector<Held> m_held;
    std::map<TimerId, Timer> m_timers;
    TimerId m_nextId = 1;
};

// Never destroyed: detached threads may still post while the process exits.
Front& front() {
    static Front* const instance = new Front;
    return *instance;
}

}  // namespace

MainLoop& MainLoop::instance() { return front(); }

void MainLoop::install(MainLoop* loop) { front().setLoop(loop); }

void MainLoop::uninstall(MainLoop* loop) { front().removeLoop(loop); }

}  // namespace platform
