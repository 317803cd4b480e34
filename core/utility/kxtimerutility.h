#pragma once
// Runs a closure once, after a delay, where the caller runs: on the caller's
// dispatch queue (the main thread's is the main loop), or on the run loop of
// the caller's named thread (KXDispatchThreadHelp). A thread that has
// neither (a bare std::thread) cannot be called back: the request is refused
// and the closure released at once on the caller's thread.
//
// The closure is held by the scheduled work only; work that its queue or
// run loop drops unrun (a stopped thread) releases it there.
//
// Delays: in seconds; negative and NaN mean "on a later turn", never inside
// the caller's stack. The main loop measures them by the platform clock
// (virtual under TestMainLoop), serial queues and named threads in real
// time.
#include <chrono>
#include <functional>

class KXTimerUtility {
public:
    using Block = std::function<void()>;

    // Made on first use, also under concurrent first calls; lives for the
    // process.
    static KXTimerUtility* sharedInstance();

    // The same on the shared instance.
    static bool performBlockOnCallThread(Block block, double afterDelay);
    // True when the closure was scheduled; false for an empty closure and on
    // a thread without queue or run loop.
    bool performBlockOnCallThreadAfterDelay(Block block, double afterDelay);
    // The scheduled work: runs the closure once and releases it; an empty
    // closure does nothing.
    void performBlockTimer(Block& runningBlock);

    // The delay as whole milliseconds, rounded up, clamped to
    // [0, platform::kLongestDelay] so that adding it to a clock reading cannot
    // overflow.
    static std::chrono::milliseconds delayFromSeconds(double seconds);

    KXTimerUtility(const KXTimerUtility&) = delete;
    KXTimerUtility& operator=(const KXTimerUtility&) = delete;

private:
    KXTimerUtility() = default;
    ~KXTimerUtility() = default;
};
