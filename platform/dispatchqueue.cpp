#include "platform/dispatchqueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/mainloop.h"
#include "platform/thread.h"

namespace platform {

namespace {

using Task = DispatchQueue::Task;

// What "the queue I run on" means for the calling thread. The identity is an
// address that stays valid while tasks of that queue run (a serial queue's
// shared state, a manual queue itself), so a queue released inside its own
// task is never mistaken for a new one made at the same address.
struct CurrentQueue {
    const void* identity = nullptr;
    std::weak_ptr<DispatchQueue> queue;
};

thread_local CurrentQueue t_current;

class CurrentScope {
public:
    CurrentScope(const void* identity, std::weak_ptr<DispatchQueue> queue) : m_saved(std::move(t_current)) {
        t_current = CurrentQueue{identity, std::move(queue)};
    }
    ~CurrentScope() { t_current = std::move(m_saved); }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

private:
    CurrentQueue m_saved;
};

// Runs the task through `post` and blocks until it ran; the task's exception
// is rethrown here. Returns without running when `post` refuses.
template <class Post>
void postAndWait(Task task, Post&& post) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
    const bool accepted = post([&] {
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        // Notify under the lock: the waiter may return and destroy the
        // condition variable as soon as it sees the flag.
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_one();
    });
    if (!accepted) return;
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return finished; });
    if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------------------

class SerialQueue final : public DispatchQueue {
public:
    SerialQueue(const std::string& label, SyncRuns syncRuns)
        : m_state(std::make_shared<State>()), m_syncRuns(syncRuns) {
        m_state->label = label;
    }

    ~SerialQueue() override {
        stop();
        // Released inside one of its own tasks: the thread cannot join
        // itself; it keeps the shared state alive and ends by itself.
        std::lock_guard<std::mutex> lock(m_joinMutex);
        if (m_thread.joinable()) m_thread.detach();
    }

    void start() {
        m_state->self = weak_from_this();
        m_thread = std::thread(&SerialQueue::run, m_state);
        m_workerId = m_thread.get_id();
    }

    void async(Task task) override { enqueue(std::move(task)); }

    void after(std::chrono::milliseconds delay, Task task) override {
        if (!task) return;
        if (delay <= std::chrono::milliseconds::zero()) {
            enqueue(std::move(task));
            return;
        }
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopping) return;
        m_state->delayed.emplace(std::chrono::steady_clock::now() + boundedDelay(delay), std::move(task));
        m_state->wake.notify_one();
    }

    void sync(Task task) override {
        if (!task) return;
        if (isCurrent()) {
            task();
            return;
        }
        if (m_syncRuns == SyncRuns::OnCallerWhenIdle) {
            std::unique_lock<std::mutex> lock(m_state->mutex);
            if (m_state->stopping) return;
            if (!m_state->busy && m_state->ready.empty()) {
                m_state->busy = true;
                lock.unlock();
                InlineRun run(*m_state);
                CurrentScope current(m_state.get(), m_state->self);
                task();
                return;
            }
        }
        postAndWait(std::move(task), [this](Task t) { return enqueue(std::move(t)); });
    }

    bool isCurrent() const override { return t_current.identity == m_state.get(); }
    const std::string& label() const override { return m_state->label; }

    void stop() override {
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (!m_state->stopping) {
                m_state->stopping = true;
                m_state->wake.notify_one();
            }
        }
        // On the queue (its thread, or a caller running a sync task inline)
        // the thread cannot be joined: it ends by itself once that task has.
        if (std::this_thread::get_id() == m_workerId || isCurrent()) return;
        std::lock_guard<std::mutex> lock(m_joinMutex);
        if (m_thread.joinable()) m_thread.join();
    }

private:
    struct State {
        std::string label;
        std::weak_ptr<DispatchQueue> self;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> ready;
        std::multimap<std::chrono::steady_clock::time_point, Task> delayed;
        bool stopping = false;
        // A task runs, on the queue's thread or inline in a caller's sync.
        bool busy = false;
    };

    // Ends a caller's inline run: the queue is free again, and what arrived
    // meanwhile goes to the queue's thread.
    class InlineRun {
    public:
        explicit InlineRun(State& state) : m_state(state) {}
        ~InlineRun() {
            std::lock_guard<std::mutex> lock(m_state.mutex);
            m_state.busy = false;
            m_state.wake.notify_one();
        }
        InlineRun(const InlineRun&) = delete;
        InlineRun& operator=(const InlineRun&) = delete;

    private:
        State& m_state;
    };

    bool enqueue(Task task) {
        if (!task) return false;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (m_state->stopping) return false;  // the refused task is destroyed after the unlock
            m_state->ready.push_back(std::move(task));
        }
        // Woken after the unlock, the worker finds the mutex free instead of
        // waking only to wait for it once more: one switch less per post (the
        // heartbeat posts twenty a second). The state outlives the call: this
        // queue holds it.
        m_state->wake.notify_one();
        return true;
    }

    static void run(std::shared_ptr<State> state) {
        setCurrentThreadName(state->label);
        CurrentScope current(state.get(), state->self);
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            while (!state->delayed.empty() && state->delayed.begin()->first <= now) {
                state->ready.push_back(std::move(state->delayed.begin()->second));
                state->delayed.erase(state->delayed.begin());
            }
            if (!state->ready.empty() && !state->busy) {
                Task task = std::move(state->ready.front());
                state->ready.pop_front();
                state->busy = true;
                lock.unlock();
                task();
                // The captures go before the lock is taken again: releasing
                // them may release the queue, whose destructor locks.
                task = nullptr;
                lock.lock();
                state->busy = false;
                continue;
            }
            // A caller's inline run may still post: wait for its end.
            if (state->stopping && !state->busy) break;
            if (state->busy || state->delayed.empty())
                state->wake.wait(lock);
            else
                state->wake.wait_until(lock, state->delayed.begin()->first);
        }
        auto dropped = std::move(state->delayed);
        lock.unlock();
    }

    std::shared_ptr<State> m_state;
    const SyncRuns m_syncRuns;
    std::mutex m_joinMutex;
    std::thread m_thread;
    std::thread::id m_workerId;
};

// ---------------------------------------------------------------------------

class ManualQueueImpl final : public ManualQueue {
public:
    explicit ManualQueueImpl(const std::string& label) : m_label(label) {}

    void async(Task task) override {
        if (!task) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) return;
        m_ready.push_back(std::move(task));
    }

    void after(std::chrono::milliseconds delay, Task task) override {
        if (!task) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) return;
        m_delayed.emplace(steadyNow() + boundedDelay(delay), std::move(task));
    }

    void sync(Task task) override {
        if (!task) return;
        if (isCurrent()) {
            task();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopped) return;
        }
        auto keep = weak_from_this().lock();
        std::lock_guard<std::recursive_mutex> runner(m_runMutex);
        CurrentScope current(this, weak_from_this());
        drain();
        task();
    }

    bool isCurrent() const override { return t_current.identity == this; }
    const std::string& label() const override { return m_label; }

    void stop() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopped) return;
            m_stopped = true;
        }
        if (isCurrent()) return;  // the running drain finishes the posted tasks
        auto keep = weak_from_this().lock();
        std::lock_guard<std::recursive_mutex> runner(m_runMutex);
        CurrentScope current(this, weak_from_this());
        drain();
    }

    std::size_t runPending() override {
        auto keep = weak_from_this().lock();
        std::lock_guard<std::recursive_mutex> runner(m_runMutex);
        CurrentScope current(this, weak_from_this());
        return drain();
    }

    std::size_t pendingCount() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ready.size() + m_delayed.size();
    }

private:
    std::size_t drain() {
        std::size_t count = 0;
        for (;;) {
            Task task;
            decltype(m_delayed) dropped;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopped && !m_delayed.empty()) {
                    dropped.swap(m_delayed);  // destroyed after the unlock
                }
                const auto now = steadyNow();
                while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
                    m_ready.push_back(std::move(m_delayed.begin()->second));
                    m_delayed.erase(m_delayed.begin());
                }
                if (m_ready.empty()) break;
                task = std::move(m_ready.front());
                m_ready.pop_front();
            }
            task();
            ++count;
        }
        return count;
    }

    const std::string m_label;
    mutable std::mutex m_mutex;
    std::recursive_mutex m_runMutex;  // one thread acts as the queue at a time
    std::deque<Task> m_ready;
    std::multimap<Clock::time_point, Task> m_delayed;
    bool m_stopped = false;
};

// ---------------------------------------------------------------------------

class MainQueue final : public DispatchQueue {
public:
    void async(Task task) override {
        if (task) MainLoop::instance().post(std::move(task));
    }
    void after(std::chrono::milliseconds delay, Task task) override {
        if (task) MainLoop::instance().postDelayed(delay, std::move(task));
    }
    void sync(Task task) override {
        if (!task) return;
        if (isCurrent()) {
            task();
            return;
        }
        postAndWait(std::move(task), [](Task t) {
            MainLoop::instance().post(std::move(t));
            return true;
        });
    }
    bool isCurrent() const override { return MainLoop::instance().isMainThread(); }
    const std::string& label() const override { return m_label; }
    void stop() override {}

private:
    const std::string m_label = "main";
};

}  // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static const std::shared_ptr<DispatchQueue> queue = std::make_shared<MainQueue>();
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(const std::string& label, SyncRuns syncRuns) {
    auto queue = std::make_shared<SerialQueue>(label, syncRuns);
    queue->start();
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    if (t_current.identity) return t_current.queue.lock();
    if (MainLoop::instance().isMainThread()) return main();
    return nullptr;
}

std::shared_ptr<ManualQueue> ManualQueue::create(const std::string& label) {
    return std::make_shared<ManualQueueImpl>(label);
}

}  // namespace platform
