// The self-pipe of SIGTERM and SIGINT, and the backstop thread.
#include "app/shell/kxquitsignals.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <thread>

namespace {
int gKXQuitSignalFds[2] = {-1, -1};
// The backstop's own pair, opened once and never closed: its thread may be
// waiting on it until the process ends.
int gKXBackstopFds[2] = {-1, -1};

void kxTellBackstop(int signal) {
    if (gKXBackstopFds[0] < 0) return;
    const char byte = static_cast<char>(signal);
    const ssize_t written = ::write(gKXBackstopFds[0], &byte, 1);
    (void)written;
}

extern "C" void kxQuitSignalHandler(int signal) {
    const char byte = 1;
    const ssize_t written = ::write(gKXQuitSignalFds[0], &byte, 1);
    (void)written;
    kxTellBackstop(signal);
}

// Once the main loop has ended, the quit is under way: a repeated signal
// (a service manager or a shell sends several) must not cut short what is
// still being written. A caught signal goes back to its default at exec, so
// a relaunched program starts with the usual dispositions.
extern "C" void kxQuitUnderWayHandler(int signal) { kxTellBackstop(signal); }

// TERM and INT both to `handler`, restarting interrupted calls.
void kxCatchQuitSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

using KXClock = std::chrono::steady_clock;

std::int64_t kxNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(KXClock::now().time_since_epoch()).count();
}

// When the main loop last answered the backstop, in kxNowMs (later than now
// while the way out after the loop has its longer bound).
std::atomic<std::int64_t> gKXMainLoopAnswered{0};

// Moves the answer to `at` unless it is later already.
void kxAnsweredAt(std::int64_t at) {
    std::int64_t seen = gKXMainLoopAnswered.load();
    while (seen < at && !gKXMainLoopAnswered.compare_exchange_weak(seen, at)) {
    }
}

// Runs `lastWords` on a thread of its own and waits for it at most `bound`.
void kxSayLastWords(const std::function<void()>& lastWords, std::chrono::milliseconds bound) {
    if (!lastWords) return;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([lastWords, done] {
        lastWords();
        done->store(true);
    }).detach();
    const auto until = KXClock::now() + bound;
    while (!done->load() && KXClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The backstop thread: waits for the first signal, then watches the main
// loop's answers; ends the process when they stop for a whole backstop.
void kxRunBackstop(std::chrono::milliseconds backstop, std::function<void()> lastWords) {
    int signal = 0;
    for (;;) {
        char byte = 0;
        pollfd wait{gKXBackstopFds[1], POLLIN, 0};
        if (::poll(&wait, 1, signal ? int(backstop.count() / 4) : -1) > 0 && ::read(gKXBackstopFds[1], &byte, 1) == 1 &&
            !signal) {
            signal = byte;
            kxAnsweredAt(kxNowMs());
        }
        if (signal && kxNowMs() - gKXMainLoopAnswered.load() >= backstop.count()) break;
    }
    std::fprintf(stderr, "kx: the main loop has not answered for %lld ms after a quit signal; ending now\n",
                 static_cast<long long>(backstop.count()));
    kxSayLastWords(lastWords, backstop);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::kill(::getpid(), signal);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::_exit(128 + signal);
}

}  // namespace

KXQuitSignals::KXQuitSignals(std::function<void()> onQuit, QObject* parent, std::chrono::milliseconds backstop,
                             std::function<void()> lastWords)
    : QObject(parent), m_onQuit(std::move(onQuit)), m_backstop(backstop) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gKXQuitSignalFds) != 0) return;
    if (backstop.count() > 0 && gKXBackstopFds[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gKXBackstopFds) == 0) {
        // Writes from the handler never block: a full pair only loses
        // repeated signals, and the backstop needs only the first.
        ::fcntl(gKXBackstopFds[0], F_SETFL, ::fcntl(gKXBackstopFds[0], F_GETFL) | O_NONBLOCK);
        std::thread(kxRunBackstop, backstop, std::move(lastWords)).detach();
    }
    if (backstop.count() > 0) {
        // The main loop's answer: a tick while it turns, from the first quit
        // signal it reads on (an idle kx is not woken before).
        kxAnsweredAt(kxNowMs());
        m_answer = std::make_unique<QTimer>();
        m_answer->setInterval(std::max<std::chrono::milliseconds>(backstop / 4, std::chrono::milliseconds(1)));
        connect(m_answer.get(), &QTimer::timeout, this, [] { stillAnswering(); });
    }
    m_notifier = std::make_unique<QSocketNotifier>(gKXQuitSignalFds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(gKXQuitSignalFds[1], buffer, sizeof buffer) > 0) {
        }
        if (m_answer && !m_answer->isActive()) {
            stillAnswering();
            m_answer->start();
        }
        if (m_onQuit) m_onQuit();
    });
    kxCatchQuitSignals(kxQuitSignalHandler);
}

void KXQuitSignals::stillAnswering() { kxAnsweredAt(kxNowMs()); }

void KXQuitSignals::loopEnded(std::chrono::milliseconds teardown) {
    m_answer.reset();
    if (m_backstop.count() > 0) kxAnsweredAt(kxNowMs() + (teardown - m_backstop).count());
}

KXQuitSignals::~KXQuitSignals() {
    m_answer.reset();
    if (gKXQuitSignalFds[0] < 0) return;
    kxCatchQuitSignals(kxQuitUnderWayHandler);
    m_notifier.reset();
    ::close(gKXQuitSignalFds[0]);
    ::close(gKXQuitSignalFds[1]);
    gKXQuitSignalFds[0] = gKXQuitSignalFds[1] = -1;
}

void KXQuitStep::begin() {
    clockid_t clock{};
    if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) m_clock = clock;
    m_begun.store(true, std::memory_order_release);
}

void KXQuitStep::end() {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_endedChanged.notify_all();
}

void KXQuitStep::wait(std::chrono::milliseconds stuckAfter) {
    const auto start = KXClock::now();
    // The working thread's processor time (ns) at each look, over the last
    // `stuckAfter`: it is running when it had at least a fiftieth of that
    // span (a thread that only wakes to poll for what never comes has far
    // less; one doing the work on a busy machine has far more).
    std::deque<std::pair<KXClock::time_point, std::int64_t>> looks;
    std::unique_lock lock(m_mutex);
    // Its end is seen as it comes (a write of a few milliseconds cost every
    // quit a tenth of a second when it was looked for that often); whether
    // it is still running is looked at every tenth of a second.
    while (!m_endedChanged.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_ended; })) {
        const auto now = KXClock::now();
        bool busy = false;
        if (!m_begun.load(std::memory_order_acquire)) {
            busy = now - start < kNotBegun;  // queued behind other work
        } else {
            timespec clock{};
            if (::clock_gettime(m_clock, &clock) == 0) {
                looks.emplace_back(now, std::int64_t(clock.tv_sec) * 1000000000 + clock.tv_nsec);
                while (looks.size() > 1 && now - looks[1].first >= stuckAfter) looks.pop_front();
                const auto span = now - looks.front().first;
                const auto ran = std::chrono::nanoseconds(looks.back().second - looks.front().second);
                busy = span < stuckAfter || ran * 50 >= span;
            }
        }
        if (busy && now - start < kLongest) KXQuitSignals::stillAnswering();
    }
}
