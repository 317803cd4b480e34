#pragma once
// The application's main loop: platform::MainLoop on Qt's event loop.
//
// Construct it on the thread that runs the QCoreApplication (that thread is
// its main thread; never move it to another) after the application object
// and destroy it there before the application goes. Its destructor
// uninstalls it; work not run yet is dropped.
//
// Posts from any thread join one queue under m_mutex; a single posted event
// (m_wakePending) drains it on the main thread, a task at a time, so posts
// keep their order and anything posted meanwhile waits for a later turn.
// Before each task runs, a new drain event is posted when more work waits:
// a nested loop the task runs (a modal panel) then goes on with the queue.
// One drain handles at most the tasks that were queued when it began, and
// stops after 8 ms, so neither tasks that keep posting nor a burst posted
// from other threads starve timers and the window system's events.
//
// Timers and delayed posts are entries of one deadline map read by the
// platform clock, driven by a single precise Qt timer that waits for the
// earliest deadline: equal deadlines fire in scheduling order, and other
// threads touch only the map (a drain re-arms the timer for them). The Qt
// timer repeats: while the next deadline falls on its next beat, as a lone
// heartbeat's does, it is left running instead of registered again on
// every beat, which is most of an idle loop's work. Qt does not fire a
// timer again while its event is being handled, so when a timer's task
// waits in a nested loop (a modal dialog), the timer is registered anew as
// that loop is about to wait, and the beats go on inside it. A
// repeating timer is rescheduled before its task runs, so the task may
// cancel it; when the loop falls behind it skips the beats it missed. A
// repeating timer of a second or more may fire up to a twentieth of its
// interval late, together with the next entry due by then, rather than wake
// the loop on its own (never early, and its beats keep their schedule): beside
// a 50 ms heartbeat the one-second timers add no wake-ups.
//
// A task that throws is reported on stderr and dropped; the loop goes on.
//
// Lock: m_mutex guards the queue, the deadline map and the flags; no task,
// no task destructor and no Qt call runs under it.
#include <QBasicTimer>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/mainloop.h"

class KXQtMainLoop final : public QObject, public platform::MainLoop {
public:
    explicit KXQtMainLoop(QObject* parent = nullptr);
    ~KXQtMainLoop() override;
    KXQtMainLoop(const KXQtMainLoop&) = delete;
    KXQtMainLoop& operator=(const KXQtMainLoop&) = delete;

    void post(Task task) override;
    void postDelayed(std::chrono::milliseconds delay, Task task) override;
    TimerId addTimer(std::chrono::milliseconds interval, bool repeats, Task task) override;
    void cancelTimer(TimerId id) override;
    bool isMainThread() const override;

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Deadline map key: ties of equal deadlines go in scheduling order.
    struct Key {
        platform::Clock::time_point deadline;
        std::uint64_t order = 0;
        bool operator<(const Key& other) const {
            return deadline != other.deadline ? deadline < other.deadline : order < other.order;
        }
    };
    struct Entry {
        TimerId id = 0;  // 0 for a delayed post (no id handed out)
        std::chrono::milliseconds interval{0};
        bool repeats = false;
        std::shared_ptr<Task> task;
    };

    TimerId schedule(std::chrono::milliseconds delay, std::chrono::milliseconds interval, bool repeats, bool visible,
                     Task task);
    // Makes sure a drain event is on its way; call without m_mutex held.
    void wake();
    void drain();
    void fireDueTimers();
    // Points the Qt timer at the earliest deadline (main thread only).
    void rearm();
    // The loop is about to wait for events: inside the timer's own task,
    // a nested loop, where its registration would not fire.
    void aboutToWait();
    static void runGuarded(const Task& task);

    const std::thread::id m_owner;
    QBasicTimer m_timer;
    std::chrono::milliseconds m_beat{0};       // m_timer's interval
    platform::Clock::time_point m_nextBeat{};  // when m_timer fires next
    bool m_timerHandled = false;               // m_timer's present registration is in its timerEvent
    bool m_nestingSeen = false;                // aboutToWait is called; otherwise m_timer starts again each time
    mutable std::mutex m_mutex;
    std::deque<Task> m_posts;
    std::map<Key, Entry> m_deadlines;
    std::unordered_map<TimerId, Key> m_timerKeys;  // the timers handed out
    TimerId m_nextId = 1;
    std::uint64_t m_nextOrder = 0;
    bool m_wakePending = false;
    bool m_rearmPending = false;
};
