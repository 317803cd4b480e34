#pragma once
// Serial work queues: the program's stand-in for the system's dispatch queues.
//
// A queue runs closures one at a time in posting order. `async` never runs the
// closure inline, also when the caller already runs on the queue. Three kinds:
//  - SerialQueue: its own thread (named after a short form of the label);
//  - ManualQueue: runs nothing until the test thread calls runPending();
//  - DispatchQueue::main(): the main thread's queue, whose closures go to the
//    installed MainLoop (mainloop.h).
//
// Delays of a SerialQueue are measured in real time (its thread cannot see a
// test clock move); a ManualQueue and the main queue's loop go by the
// platform clock, so tests drive their delays with a virtual clock.
// A queue whose last reference goes inside one of its own tasks finishes
// what was posted on its own thread and then ends (it is not joined).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Task = std::function<void()>;

    // Where a sync task from another thread runs. OnCallerWhenIdle: when
    // nothing runs on the queue and nothing waits, the caller runs the task
    // itself, as the queue (isCurrent() holds, queue tasks wait for it), and
    // is spared the two thread switches of a hand-over; otherwise the task
    // goes to the queue's thread. For queues whose tasks keep no
    // thread-local state of their own.
    enum class SyncRuns { OnQueueThread, OnCallerWhenIdle };

    virtual ~DispatchQueue() = default;

    // Later, on the queue, after everything posted before. Empty tasks are ignored.
    virtual void async(Task task) = 0;
    // After the delay, on the queue.
    virtual void after(std::chrono::milliseconds delay, Task task) = 0;
    // Runs the task on the queue and waits for it; inline when the caller
    // already runs on this queue. An exception thrown by the task reaches the
    // caller. On a stopped queue the task is dropped and sync returns at once.
    virtual void sync(Task task) = 0;
    // True when the calling code runs on this queue.
    virtual bool isCurrent() const = 0;
    virtual const std::string& label() const = 0;
    // Orderly stop: runs what was posted before, refuses later posts, joins
    // its thread. Called by the destructor; tests call it to end a queue.
    // Delayed tasks that are not yet due are dropped. Called on the queue
    // (its own thread, or a sync task run inline) it returns at once and the
    // thread ends after the tasks posted before have run.
    virtual void stop() = 0;

    // The main thread's queue (process-wide).
    static std::shared_ptr<DispatchQueue> main();
    // A new serial queue with its own thread.
    static std::shared_ptr<DispatchQueue> create(const std::string& label, SyncRuns syncRuns = SyncRuns::OnQueueThread);
    // The queue the calling code runs on, or null on a thread of no queue.
    // On the main thread outside any other queue's task: main().
    static std::shared_ptr<DispatchQueue> current();
};

// A queue driven by hand: nothing runs until runPending() (tests).
// The thread that runs its tasks counts as being on the queue while they run:
// runPending(), and sync() from outside, which first runs what is pending and
// then the task, with the caller acting as the queue. stop() runs the pending
// tasks the same way; the destructor drops what was never run.
class ManualQueue : public DispatchQueue {
public:
    static std::shared_ptr<ManualQueue> create(const std::string& label);
    // Runs the tasks posted so far and those they post, until none is left;
    // returns how many ran. Due delayed tasks (by the platform clock) run too.
    virtual std::size_t runPending() = 0;
    // Tasks not yet run, delayed ones included.
    virtual std::size_t pendingCount() const = 0;
};

}  // namespace platform
