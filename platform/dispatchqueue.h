#pragma once
// Serial work queues: the program's stand-in for the system's dispatch queues.
//
// A queue runs closures one at a time in posting order. `async` never runs the
// closure inline, also when the caller already runs on the queue. Three kinds:
//  - SerialQueue: its own thread (named after a short form of the label);
//  - ManualQueue: runs nothing until the test thread calls runPending();
//  - DispatchQueue::main(): the main thread's queue, whose closures go to the
//    installed MainLoop (mainloop.h).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Task = std::function<void()>;

    virtual ~DispatchQueue() = default;

    // Later, on the queue, after everything posted before. Empty tasks are ignored.
    virtual void async(Task task) = 0;
    // After the delay, on the queue.
    virtual void after(std::chrono::milliseconds delay, Task task) = 0;
    // Runs the task on the queue and waits for it; inline when the caller
    // already runs on this queue.
    virtual void sync(Task task) = 0;
    // True when the calling code runs on this queue.
    virtual bool isCurrent() const = 0;
    virtual const std::string& label() const = 0;
    // Orderly stop: runs what was posted before, refuses later posts, joins
    // its thread. Called by the destructor; tests call it to end a queue.
    virtual void stop() = 0;

    // The main thread's queue (process-wide).
    static std::shared_ptr<DispatchQueue> main();
    // A new serial queue with its own thread.
    static std::shared_ptr<DispatchQueue> create(const std::string& label);
    // The queue the calling code runs on, or null on a thread of no queue.
    static std::shared_ptr<DispatchQueue> current();
};

// A queue driven by hand: nothing runs until runPending() (tests).
class ManualQueue : public DispatchQueue {
public:
    static std::shared_ptr<ManualQueue> create(const std::string& label);
    // Runs the tasks posted so far and those they post, until none is left;
    // returns how many ran. Due delayed tasks (by the platform clock) run too.
    virtual std::size_t runPending() = 0;
    virtual std::size_t pendingCount() const = 0;
};

}  // namespace platform
