#pragma once
// The peer's main thread: a real-time main loop that also reads the command
// lines. One poll() waits for a line on the input, for a post from another
// thread (an eventfd wakes it) and for the next timer, so commands, the core
// manager's heartbeat and the event centre's deliveries all run on this one
// thread, as the application's main thread runs them.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/mainloop.h"

namespace corepeer {

class PeerMainLoop final : public platform::MainLoop {
public:
    // What the loop hands to its owner, on the main thread.
    struct Input {
        std::function<void(std::string)> line;  // one line, without its end
        std::function<void()> overlong;         // a line longer than kMaxLine, dropped
        std::function<void()> end;              // the input reached its end
    };
    static constexpr std::size_t kMaxLine = 8 * 1024 * 1024;

    // The constructing thread is the main thread. Throws std::system_error
    // when the wake-up descriptor cannot be made.
    explicit PeerMainLoop(int inputFd);
    ~PeerMainLoop() override;
    PeerMainLoop(const PeerMainLoop&) = delete;
    PeerMainLoop& operator=(const PeerMainLoop&) = delete;

    void post(Task task) override;
    void postDelayed(std::chrono::milliseconds delay, Task task) override;
    TimerId addTimer(std::chrono::milliseconds interval, bool repeats, Task task) override;
    void cancelTimer(TimerId id) override;
    bool isMainThread() const override;

    // Runs until quit(); main thread only. After the input's end no further
    // line is read, but posts and timers keep running.
    void run(const Input& input);
    // Ends run() once the task that calls it returns; any thread.
    void quit();
    // Runs the posts queued so far and those they post, without waiting
    // (the shutdown's last deliveries).
    void runPending();

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        Clock::time_point deadline;
        std::chrono::milliseconds interval{0};
        bool repeats = false;
        std::shared_ptr<Task> task;
    };

    void wake();
    TimerId schedule(std::chrono::milliseconds delay, bool repeats, Task task);
    bool runOnePost();
    bool runOneDueTimer();
    int pollTimeoutMs();
    void readInput(const Input& input);

    const std::thread::id m_owner;
    const int m_inputFd;
    int m_wakeFd = -1;
    bool m_inputOpen = true;
    bool m_skippingLine = false;
    std::string m_pending;

    mutable std::mutex m_mutex;
    std::deque<Task> m_posts;
    std::map<TimerId, Timer> m_timers;
    TimerId m_nextId = 1;
    bool m_quit = false;
};

}  // namespace corepeer
