#pragma once
// The main thread's run loop, as the core sees it. The application backs it
// with the toolkit's event loop; tests use TestMainLoop (testmainloop.h).
#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

class MainLoop {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    virtual ~MainLoop() = default;

    // From any thread: runs later on the main thread, in posting order; never
    // inside the caller's stack, also when posted from the main thread. Posted
    // work also runs inside a nested run (a modal panel).
    virtual void post(Task task) = 0;
    virtual void postDelayed(std::chrono::milliseconds delay, Task task) = 0;
    // A one-shot or repeating timer on the main thread; returns a non-zero id
    // (0 for an empty task, which adds nothing).
    virtual TimerId addTimer(std::chrono::milliseconds interval, bool repeats, Task task) = 0;
    // Safe from any thread and from inside the timer's own task; unknown ids
    // are ignored.
    virtual void cancelTimer(TimerId id) = 0;
    virtual bool isMainThread() const = 0;

    // The process's main loop. Posts made before one is installed wait and
    // move to the loop when it is installed. install(nullptr) uninstalls.
    //
    // instance() is a stable front that forwards to the installed loop under
    // a lock, so a loop can be uninstalled while other threads post. Work
    // already handed to a loop stays with it. Timers added through
    // instance() belong to the process rather than to one loop: uninstalling
    // moves them back to the front (cancelled in the old loop) and the next
    // installed loop runs them, their interval starting anew. Delayed posts
    // made while no loop is installed keep their deadline by the platform
    // clock. Without an installed loop the main thread is the process's
    // initial thread. An installed loop must not call instance() from its own
    // post, postDelayed, addTimer, cancelTimer or isMainThread.
    static MainLoop& instance();
    static void install(MainLoop* loop);
    // Uninstalls the loop only when it is the installed one (for destructors).
    static void uninstall(MainLoop* loop);
};

}  // namespace platform
