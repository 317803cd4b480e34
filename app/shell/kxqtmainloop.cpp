#include "app/shell/kxqtmainloop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

namespace {

// The event that drains the post queue.
QEvent::Type kxQtLoopWakeEvent() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// A repeating timer of no interval would keep the loop from ever waiting.
constexpr std::chrono::milliseconds kKxQtLoopMinRepeat{1};
// One drain stops after this long and leaves the rest of the queue to the
// next turn, so a burst posted from other threads (the core's events) does
// not hold back timers, input and painting until all of it has run.
constexpr std::chrono::milliseconds kKxQtLoopDrainSlice{8};
// Qt's timers count in int milliseconds; a longer wait ends early, finds nothing
// due and waits again.
constexpr std::chrono::milliseconds kKxQtLoopLongestWait = std::chrono::hours(24);
// A repeating timer of at least this interval may fire up to a twentieth of
// it late, with whatever else is due by then, instead of waking the loop for
// itself: the one-second timers then ride on the heartbeat's wake-ups.
constexpr std::chrono::milliseconds kKxQtLoopSlackFrom{1000};
constexpr int kKxQtLoopSlackDivisor = 20;

}  // namespace

KXQtMainLoop::KXQtMainLoop(QObject* parent) : QObject(parent), m_owner(std::this_thread::get_id()) {
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { aboutToWait(); });
        m_nestingSeen = true;
    }
}

KXQtMainLoop::~KXQtMainLoop() {
    platform::MainLoop::uninstall(this);
    m_timer.stop();
    // Dropped work goes after the unlock: its captures may post again.
    std::deque<Task> posts;
    std::map<Key, Entry> deadlines;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        posts.swap(m_posts);
        deadlines.swap(m_deadlines);
        m_timerKeys.clear();
    }
}

void KXQtMainLoop::post(Task task) {
    if (!task) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posts.push_back(std::move(task));
        if (m_wakePending) return;
        m_wakePending = true;
    }
    QCoreApplication::postEvent(this, new QEvent(kxQtLoopWakeEvent()));
}

void KXQtMainLoop::postDelayed(std::chrono::milliseconds delay, Task task) {
    schedule(delay, std::chrono::milliseconds::zero(), false, false, std::move(task));
}

platform::MainLoop::TimerId KXQtMainLoop::addTimer(std::chrono::milliseconds interval, bool repeats, Task task) {
    return schedule(interval, interval, repeats, true, std::move(task));
}

platform::MainLoop::TimerId KXQtMainLoop::schedule(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                                   bool repeats, bool visible, Task task) {
    if (!task) return 0;
    delay = platform::boundedDelay(delay);
    if (repeats) {
        interval = std::clamp(interval, kKxQtLoopMinRepeat, platform::kLongestDelay);
        delay = std::max(delay, kKxQtLoopMinRepeat);
    }
    const bool onMainThread = isMainThread();
    TimerId id = 0;
    bool wakeNeeded = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Key key{platform::steadyNow() + delay, m_nextOrder++};
        if (visible) {
            id = m_nextId++;
            m_timerKeys.emplace(id, key);
        }
        Entry& entry = m_deadlines[key];
        entry.id = id;
        entry.interval = interval;
        entry.repeats = repeats;
        entry.task = std::make_shared<Task>(std::move(task));
        // Another thread cannot touch the Qt timer: a drain re-arms it, and
        // only a new earliest deadline needs that.
        if (!onMainThread && m_deadlines.begin()->first.order == key.order && !m_rearmPending) {
            m_rearmPending = true;
            wakeNeeded = !m_wakePending;
            m_wakePending = true;
        }
    }
    if (onMainThread)
        rearm();
    else if (wakeNeeded)
        QCoreApplication::postEvent(this, new QEvent(kxQtLoopWakeEvent()));
    return id;
}

void KXQtMainLoop::cancelTimer(TimerId id) {
    // A cancelled timer may leave the Qt timer armed for its deadline: it then
    // fires, finds nothing due and waits for the next one.
    std::shared_ptr<Task> released;  // the task's captures go after the unlock
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_timerKeys.find(id);
    if (it == m_timerKeys.end()) return;
    auto entry = m_deadlines.find(it->second);
    if (entry != m_deadlines.end()) {
        released = std::move(entry->second.task);
        m_deadlines.erase(entry);
    }
    m_timerKeys.erase(it);
}

bool KXQtMainLoop::isMainThread() const { return std::this_thread::get_id() == m_owner; }

void KXQtMainLoop::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) return QObject::timerEvent(event);
    // Where Qt puts the timer's next beat: one interval on, or one interval
    // from now when the loop fell behind.
    const auto now = platform::steadyNow();
    m_nextBeat += m_beat;
    if (m_nextBeat < now) m_nextBeat = now + m_beat;
    const bool outer = std::exchange(m_timerHandled, true);
    fireDueTimers();
    m_timerHandled = outer;
}

void KXQtMainLoop::aboutToWait() {
    if (!m_timerHandled) return;
    m_timerHandled = false;
    m_timer.stop();
    rearm();
}

bool KXQtMainLoop::event(QEvent* event) {
    if (event->type() != kxQtLoopWakeEvent()) return QObject::event(event);
    drain();
    return true;
}

void KXQtMainLoop::wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_wakePending) return;
        m_wakePending = true;
    }
    QCoreApplication::postEvent(this, new QEvent(kxQtLoopWakeEvent()));
}

void KXQtMainLoop::drain() {
    std::size_t budget = 0;
    bool rearmNeeded = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wakePending = false;
        budget = m_posts.size();
        rearmNeeded = std::exchange(m_rearmPending, false);
    }
    if (rearmNeeded) rearm();
    const auto sliceEnd = std::chrono::steady_clock::now() + kKxQtLoopDrainSlice;
    for (bool first = true; budget > 0; --budget, first = false) {
        if (!first && std::chrono::steady_clock::now() >= sliceEnd) {
            // The drain event posted before the last task carries on.
            wake();
            return;
        }
        Task task;
        bool more = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_posts.empty()) return;
            task = std::move(m_posts.front());
            m_posts.pop_front();
            more = !m_posts.empty();
        }
        // The rest of the queue must also run inside a nested loop this task
        // may start, and after the budget runs out.
        if (more) wake();
        runGuarded(task);
    }
}

void KXQtMainLoop::fireDueTimers() {
    const auto now = platform::steadyNow();
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_deadlines.empty() || now < m_deadlines.begin()->first.deadline) break;
            auto node = m_deadlines.extract(m_deadlines.begin());
            Entry& entry = node.mapped();
            if (entry.repeats) {
                // Rescheduled before it runs, so the task may cancel itself;
                // beats missed while the loop was busy are skipped.
                task = entry.task;
                auto next = node.key().deadline + entry.interval;
                if (next <= now) next = now + entry.interval;
                node.key() = Key{next, m_nextOrder++};
                m_timerKeys[entry.id] = node.key();
                m_deadlines.insert(std::move(node));
            } else {
                task = std::move(entry.task);
                if (entry.id) m_timerKeys.erase(entry.id);
            }
        }
        // Armed for what is left before the task runs, so timers also fire
        // inside a nested loop it may start.
        rearm();
        runGuarded(*task);
    }
    rearm();
}

void KXQtMainLoop::rearm() {
    std::chrono::milliseconds wait{-1};
    auto wake = platform::Clock::time_point::max();
    const auto now = platform::steadyNow();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The earliest latest-moment of any entry: later deadlines cannot
        // lower it, so the walk stops at the first one past it.
        for (const auto& [key, entry] : m_deadlines) {
            if (key.deadline >= wake) break;
            const bool slack = entry.repeats && entry.interval >= kKxQtLoopSlackFrom;
            wake = std::min(wake, slack ? key.deadline + entry.interval / kKxQtLoopSlackDivisor : key.deadline);
        }
        if (!m_deadlines.empty()) {
            const auto left = wake - now;
            wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds::zero(),
                              kKxQtLoopLongestWait);
        }
    }
    if (wait.count() < 0) {
        m_timer.stop();
        return;
    }
    // Its next beat is this wake, within the millisecond the timer counts
    // in: a repeating entry's next beat, or a task that changed nothing.
    // Starting it again would only register it again.
    if (m_nestingSeen && m_timer.isActive() && m_nextBeat >= wake && m_nextBeat - wake < std::chrono::milliseconds(1))
        return;
    m_beat = wait;
    m_nextBeat = now + wait;
    m_timer.start(int(wait.count()), Qt::PreciseTimer, this);
    m_timerHandled = false;  // a new registration, free to fire in a nested loop
}

void KXQtMainLoop::runGuarded(const Task& task) {
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "KXQtMainLoop: a task threw and was dropped: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "KXQtMainLoop: a task threw and was dropped (not a std::exception)\n");
    }
}
