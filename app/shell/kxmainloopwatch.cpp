#include "app/shell/kxmainloopwatch.h"

#include <QCoreApplication>
#include <QEvent>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

std::optional<std::chrono::seconds> KXMainLoopWatch::lengthFromText(const char* text) {
    if (!text || *text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 1 || seconds > 24 * 3600) return std::nullopt;
    return std::chrono::seconds(seconds);
}

long long KXMainLoopWatch::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

KXMainLoopWatch::KXMainLoopWatch(std::chrono::milliseconds after, Writer writer)
    : KXMainLoopWatch(after, std::move(writer), Timing()) {}

KXMainLoopWatch::KXMainLoopWatch(std::chrono::milliseconds after, Writer writer, Timing timing)
    : m_after(after), m_writer(std::move(writer)), m_timing(timing) {
    m_beat.setTimerType(Qt::PreciseTimer);
    m_beat.setInterval(m_timing.beat);
    connect(&m_beat, &QTimer::timeout, this, [this] { beat(); });
    m_report.setInterval(m_timing.report);
    connect(&m_report, &QTimer::timeout, this, [this] { report(); });
    m_end.setSingleShot(true);
    connect(&m_end, &QTimer::timeout, this, [this] { finish(); });
}

KXMainLoopWatch::~KXMainLoopWatch() {
    if (m_filtering && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void KXMainLoopWatch::start() {
    m_lastBeat = std::chrono::steady_clock::now();
    m_beat.start();
    m_report.start();
}

void KXMainLoopWatch::watchFirstPaint(QObject* window) {
    if (m_painted || !window || m_filtering) return;
    write("main-window-made " + std::to_string(nowMs()));
    m_window = window;
    // Any widget of the window may be the first to paint; the filter goes
    // once one has.
    QCoreApplication::instance()->installEventFilter(this);
    m_filtering = true;
}

bool KXMainLoopWatch::eventFilter(QObject* watched, QEvent* event) {
    // When kx shows the window, before the display server and the window
    // manager map it: a test reads kx's own step, not their pace.
    if (event->type() == QEvent::Show && watched == m_window && !m_shown) {
        m_shown = true;
        write("main-window-shown " + std::to_string(nowMs()));
        return false;
    }
    if (event->type() != QEvent::Paint || m_painted || !m_window) return false;
    QObject* inside = watched;
    while (inside && inside != m_window) inside = inside->parent();
    if (!inside) return false;
    m_painted = true;
    QCoreApplication::instance()->removeEventFilter(this);
    m_filtering = false;
    // Written once the paint in hand (and the others of this update) is done.
    QMetaObject::invokeMethod(
        this,
        [this] {
            write("main-window-painted " + std::to_string(nowMs()));
            if (running()) m_end.start(m_after);
        },
        Qt::QueuedConnection);
    return false;
}

void KXMainLoopWatch::beat() {
    const auto now = std::chrono::steady_clock::now();
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastBeat);
    m_lastBeat = now;
    const long long stall = std::max<long long>(0, (gap - m_timing.beat).count());
    if (stall > m_longestGapMs) {
        m_longestGapMs = stall;
        m_longestEndedAt = nowMs();
    }
}

void KXMainLoopWatch::report() {
    if (m_timing.heap) {
        // The heap's figures over all arenas: what is allocated, and what is
        // free but still held (given back to the system only by a trim).
        const struct mallinfo2 heap = ::mallinfo2();
        write("main-loop-heap " + std::to_string(heap.uordblks + heap.hblkhd) + " " + std::to_string(heap.fordblks) +
              " " + std::to_string(nowMs()));
    }
    if (m_longestGapMs < 0) return;
    write("main-loop-stall " + std::to_string(m_longestGapMs) + " " + std::to_string(m_longestEndedAt));
    m_longestGapMs = -1;
}

void KXMainLoopWatch::finish() {
    // The beat in flight closes the last period.
    beat();
    report();
    m_beat.stop();
    m_report.stop();
    write("main-loop-watch-end " + std::to_string(nowMs()));
}

void KXMainLoopWatch::write(const std::string& line) const {
    if (m_writer) m_writer(line);
}
