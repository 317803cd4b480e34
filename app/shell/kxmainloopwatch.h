#pragma once
// A watchdog on the main loop for measuring kx from outside: a precise timer
// of a few milliseconds whose late beats tell how long the main thread was
// kept from its events. kx makes one only when KX_WATCH_MAIN_LOOP names a
// number of seconds; without it nothing here runs.
//
// It writes lines through the given writer (kx: standard output, flushed),
// times in milliseconds of the steady clock (CLOCK_MONOTONIC, so a program
// watching kx compares them with its own):
//
//     main-loop-stall <longest ms> <ms when that gap ended>   once a report period, for the gaps of that period
//     main-loop-heap <bytes in use> <bytes free> <ms>          once a report period, when asked: the allocator's heap
//     main-window-made <ms>                                    the window to watch is made (the sign-in is done)
//     main-window-shown <ms>                                   once, when the watched window itself is shown
//     main-window-painted <ms>                                 once, after the watched window's first paint
//     main-loop-watch-end <ms>                                 the watch is over; its timers are stopped
//
// The heap's line is written only when asked for (KX_WATCH_MAIN_LOOP_HEAP):
// reading the allocator's figures walks its free lists, which with the heap
// of 50,000 people held the main thread for some hundreds of milliseconds
// a time, so it would be the largest stall measured.
//
// A stall is a gap between two beats less the beat interval. The watch ends
// `after` the watched window's first paint (the sign-in and the time after
// it); it runs before that for as long as it takes. Main thread only.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class KXMainLoopWatch final : public QObject {
public:
    using Writer = std::function<void(const std::string& line)>;

    struct Timing {
        std::chrono::milliseconds beat{5};
        std::chrono::milliseconds report{1000};
        bool heap = false;  // main-loop-heap lines too
    };

    // The watch's length after the first paint from the variable's text: a
    // whole number of seconds from 1 to a day; nothing otherwise.
    static std::optional<std::chrono::seconds> lengthFromText(const char* text);

    KXMainLoopWatch(std::chrono::milliseconds after, Writer writer);
    KXMainLoopWatch(std::chrono::milliseconds after, Writer writer, Timing timing);
    ~KXMainLoopWatch() override;
    KXMainLoopWatch(const KXMainLoopWatch&) = delete;
    KXMainLoopWatch& operator=(const KXMainLoopWatch&) = delete;

    // Starts the beats; call once the application object exists.
    void start();
    // Reports that `window` is made, then its being shown and the first
    // paint of it or of any widget inside it, and counts the watch's length
    // from that paint.
    void watchFirstPaint(QObject* window);

    bool running() const { return m_beat.isActive(); }

    // Milliseconds of the steady clock now, as the lines write them.
    static long long nowMs();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void beat();
    void report();
    void finish();
    void write(const std::string& line) const;

    std::chrono::milliseconds m_after;
    Writer m_writer;
    Timing m_timing;
    QTimer m_beat;
    QTimer m_report;
    QTimer m_end;
    std::chrono::steady_clock::time_point m_lastBeat{};
    long long m_longestGapMs = -1;  // of the current report period; -1: no gap yet
    long long m_longestEndedAt = 0;
    QPointer<QObject> m_window;
    bool m_filtering = false;
    bool m_shown = false;
    bool m_painted = false;
};
