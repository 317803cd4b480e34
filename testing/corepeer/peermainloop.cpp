/*
 * Runs an event loop over poll() that serves posted tasks, timers and lines read from an input
 * descriptor. Other threads change the queue, the timers or the quit flag under m_mutex and then
 * write to the eventfd, which ends a poll in progress. Tasks run with the mutex released, so they
 * may post or set timers themselves. The input state has no lock and belongs to the thread inside
 * run().
 */
#include "testing/corepeer/peermainloop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

namespace corepeer {

PeerMainLoop::PeerMainLoop(int inputFd) : m_owner(std::this_thread::get_id()), m_inputFd(inputFd) {
    // The eventfd adds up writes, so several wakes are cleared by one read. Being non-blocking, it
    // never stalls a thread that posts.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

// Closes the wake descriptor but leaves the input descriptor open.
PeerMainLoop::~PeerMainLoop() {
    platform::MainLoop::uninstall(this);
    ::close(m_wakeFd);
}

void PeerMainLoop::wake() {
    const std::uint64_t one = 1;
    // A full counter already means "awake"; nothing to do on failure.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void PeerMainLoop::post(Task task) {
    if (!task) return;
    {
        std::lock_guard lock(m_mutex);
        m_posts.push_back(std::move(task));
    }
    wake();
}

void PeerMainLoop::postDelayed(std::chrono::milliseconds delay, Task task) { schedule(delay, false, std::move(task)); }

platform::MainLoop::TimerId PeerMainLoop::addTimer(std::chrono::milliseconds interval, bool repeats, Task task) {
    return schedule(interval, repeats, std::move(task));
}

platform::MainLoop::TimerId PeerMainLoop::schedule(std::chrono::milliseconds delay, bool repeats, Task task) {
    if (!task) return 0;
    TimerId id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        // A repeating timer of no interval would starve everything else.
        const auto interval = repeats ? std::max(delay, std::chrono::milliseconds(1)) : delay;
        m_timers.emplace(id, Timer{Clock::now() + delay, interval, repeats, std::make_shared<Task>(std::move(task))});
    }
    // The loop may be asleep with a timeout worked out before this timer existed.
    wake();
    return id;
}

// A task that runOneDueTimer has already picked still runs. No wake is needed: at worst the loop
// wakes early and finds nothing due.
void PeerMainLoop::cancelTimer(TimerId id) {
    std::lock_guard lock(m_mutex);
    m_timers.erase(id);
}

bool PeerMainLoop::isMainThread() const { return std::this_thread::get_id() == m_owner; }

void PeerMainLoop::quit() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    wake();
}

bool PeerMainLoop::runOnePost() {
    Task task;
    {
        std::lock_guard lock(m_mutex);
        if (m_posts.empty()) return false;
        task = std::move(m_posts.front());
        m_posts.pop_front();
    }
    task();
    return true;
}

bool PeerMainLoop::runOneDueTimer() {
    std::shared_ptr<Task> task;
    {
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        auto due = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->second.deadline <= now && (due == m_timers.end() || it->second.deadline < due->second.deadline))
                due = it;
        if (due == m_timers.end()) return false;
        // Sharing the task keeps it alive during the call, even if it cancels its own timer.
        task = due->second.task;
        if (due->second.repeats) {
            // A late tick is not made up for: the next one is an interval away.
            due->second.deadline = std::max(due->second.deadline + due->second.interval, now);
        } else {
            m_timers.erase(due);
        }
    }
    (*task)();
    return true;
}

// Also runs what these tasks post in turn, so it returns once the queue is empty; timers are left
// alone.
void PeerMainLoop::runPending() {
    while (runOnePost()) {
    }
}

int PeerMainLoop::pollTimeoutMs() {
    std::lock_guard lock(m_mutex);
    if (!m_posts.empty() || m_quit) return 0;
    if (m_timers.empty()) return -1;
    auto next = m_timers.begin()->second.deadline;
    for (const auto& [id, timer] : m_timers) next = std::min(next, timer.deadline);
    // Rounds up: with 0.4 ms left, a timeout of 0 would make the loop spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

void PeerMainLoop::readInput(const Input& input) {
    char chunk[65536];
    const ssize_t n = ::read(m_inputFd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // End of input and a lasting read error are treated alike.
    if (n <= 0) {
        m_inputOpen = false;
        // A last line without its end still counts.
        if (!m_pending.empty() && !m_skippingLine) input.line(std::move(m_pending));
        m_pending.clear();
        input.end();
        return;
    }
    m_pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Hands over the complete lines and keeps the rest: from "ab\r\ncd" the line "ab" goes out and
    // "cd" waits for the next read.
    for (std::size_t nl; (nl = m_pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        // This line break ends the overlong line, so the text before it is that line's tail and is
        // dropped.
        if (m_skippingLine) {
            m_skippingLine = false;
            continue;
        }
        std::string line = m_pending.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        input.line(std::move(line));
    }
    m_pending.erase(0, start);
    if (m_pending.size() > kMaxLine) {
        // Reports an overlong line once, however many more reads it takes to reach its end.
        if (!m_skippingLine) input.overlong();
        m_skippingLine = true;
        m_pending.clear();
    }
}

void PeerMainLoop::run(const Input& input) {
    for (;;) {
        // The posts queued at the start of the turn, then at most one due
        // timer: posts made meanwhile wait a turn, so neither a busy poster
        // nor a busy timer holds back the other.
        std::size_t queued;
        {
            std::lock_guard lock(m_mutex);
            queued = m_posts.size();
        }
        for (std::size_t i = 0; i < queued && runOnePost(); ++i) {
        }
        {
            std::lock_guard lock(m_mutex);
            // Posts counted at the start of this turn have run by now; later ones stay in the
            // queue.
            if (m_quit) return;
        }
        runOneDueTimer();

        // poll() ignores a negative descriptor, so an ended input no longer wakes the loop. A post
        // made just before the poll is not missed, because the eventfd stays readable until it is
        // read below.
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_inputOpen ? m_inputFd : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, pollTimeoutMs());
        if (ready < 0) continue;  // EINTR
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        }
        if (m_inputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) readInput(input);
    }
}

}  // namespace corepeer
