#pragma once
// SIGTERM and SIGINT as quit requests on the main loop: the handler writes a
// byte into a socket pair, and a notifier on the main thread reads it and
// calls the handler, so a signal takes the same quit path as the menu.
//
// The backstop: a main thread that does not answer (it lays out a huge text,
// it waits on something that never comes) must not keep the process alive.
// A timer on the main loop ticks every quarter of the backstop; from the
// first quit signal on, a thread of its own watches the ticks, and when none
// has come for a whole backstop (also once the main loop has ended and the
// process does not), the thread runs the last words (bounded to one backstop:
// they must be safe on any thread, like flushing the line journal) and ends
// the process by the signal's default action. Nothing is torn down under the
// main thread's feet, and what the stores have committed is in their WAL
// files already. A main loop that answers keeps the clean quit path, however
// long it takes, also when the person cancels it.
#include <QObject>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;
class QTimer;

class KXQuitSignals : public QObject {
public:
    static constexpr std::chrono::milliseconds kBackstop{4000};
    // What the way out may take once the main loop has ended (the stores'
    // last writes, the teardown of a large organisation's models).
    static constexpr std::chrono::milliseconds kTeardown{20000};

    // A zero backstop leaves it out (tests that go on after the signal).
    explicit KXQuitSignals(std::function<void()> onQuit, QObject* parent = nullptr,
                           std::chrono::milliseconds backstop = kBackstop, std::function<void()> lastWords = {});
    // Leaves both signals caught and ignored: the program is ending, and a
    // repeated signal must not end it before it has written its stores. The
    // backstop, once a signal came, stays armed until the process ends.
    ~KXQuitSignals() override;

    // The main thread answers as a turn of the loop does, from inside a
    // step of the quit that keeps it from the loop for a while (the roster
    // cache's write).
    static void stillAnswering();
    // The main loop has ended: the rest of the way out may take `teardown`
    // before the backstop ends the process.
    void loopEnded(std::chrono::milliseconds teardown = kTeardown);

private:
    std::function<void()> m_onQuit;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_answer;
    std::chrono::milliseconds m_backstop;
};

// A step of the way out that another thread does while the main thread waits
// for it (the roster cache's write on the core's queue). While that thread
// keeps running, the main thread answers the backstop: a step that takes
// long on a busy machine is busy, not stuck. One whose thread has not run
// for `stuckAfter` (it waits on something that does not come), or that has
// not begun within kNotBegun or ended within kLongest, is stuck, and the
// backstop then ends the process in its time.
class KXQuitStep {
public:
    static constexpr std::chrono::seconds kNotBegun{20};
    static constexpr std::chrono::seconds kLongest{120};

    // On the working thread, first and last.
    void begin();
    void end();
    // On the main thread: returns once end() has run.
    void wait(std::chrono::milliseconds stuckAfter = std::chrono::seconds(1));

private:
    std::atomic<bool> m_begun{false};
    std::mutex m_mutex;
    std::condition_variable m_endedChanged;
    bool m_ended = false;  // guarded by m_mutex
    clockid_t m_clock{};
};
