#pragma once
// Process-wide helper that performs closures and notification posts on the
// main thread or on another thread's run loop, and keeps named threads that
// each run their own small run loop (started on demand, addressed by name).
//
// "Posting" to a thread below means: the work joins the thread's run loop in
// posting order; with the wait flag the caller blocks until it has run (at
// once when the caller is that thread). Our main loop has no modes: every
// post to the main thread goes through platform::MainLoop, which runs posted
// work also inside nested runs.
//
// Names and texts: an empty name counts as no name.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/object.h"
#include "platform/value.h"

class KXDispatchThreadHelp {
public:
    using Task = std::function<void()>;

    class RunLoop;

    // A thread work can be performed on: the main thread, a named run-loop
    // thread, or (currentThread() anywhere else) a thread without a run loop,
    // to which nothing can be posted.
    class Thread {
    public:
        virtual ~Thread() = default;
        virtual bool isCurrent() const = 0;
        virtual std::string name() const = 0;
        virtual bool isExecuting() const = 0;
        virtual bool isFinished() const = 0;
        virtual bool isCancelled() const { return false; }
        // The run loop work is posted to; null for a thread without one.
        virtual std::shared_ptr<RunLoop> runLoop() const { return nullptr; }
        // Adds the task to the thread's run loop; false when the thread runs
        // none (or no longer does), in which case the task is dropped.
        virtual bool enqueue(Task task) = 0;
        // Waits (real time) until the thread has ended; true when it has.
        virtual bool waitUntilFinished(std::chrono::milliseconds timeout) const;

        static std::shared_ptr<Thread> mainThread();
        static std::shared_ptr<Thread> currentThread();
    };
    using ThreadRef = std::shared_ptr<Thread>;

    // The run loop of a named thread: a FIFO of closures plus delayed ones
    // (real steady time), run by the thread until it is told to end.
    class RunLoop {
    public:
        bool perform(Task task);
        bool performAfter(std::chrono::milliseconds delay, Task task);
        // Drops every pending perform.
        void cancelPending();
        // Drops pending work, refuses later posts and makes run() return
        // after the closure running now.
        void stop();
        bool isStopped() const;
        void run();

    private:
        struct Delayed {
            std::chrono::steady_clock::time_point due;
            std::uint64_t order;
            Task task;
        };
        mutable std::mutex m_mutex;
        std::condition_variable m_wake;
        std::deque<Task> m_tasks;
        std::vector<Delayed> m_delayed;
        std::uint64_t m_nextOrder = 0;
        bool m_stopped = false;
    };

    // The receiver of a selector post: a selector is a name the target
    // answers to, with one argument.
    class SelectorTarget {
    public:
        virtual ~SelectorTarget() = default;
        virtual bool respondsToSelector(const std::string& selector) const = 0;
        virtual void performSelector(const std::string& selector, const platform::Value& argument) = 0;
    };
    using TargetRef = std::shared_ptr<SelectorTarget>;

    KXDispatchThreadHelp(const KXDispatchThreadHelp&) = delete;
    KXDispatchThreadHelp& operator=(const KXDispatchThreadHelp&) = delete;

    // The singleton, made once (also under concurrent first calls); lives for
    // the process.
    static KXDispatchThreadHelp* sharedInstance();
    static KXDispatchThreadHelp* share();
    // The three run-loop modes every post names, in order.
    static std::vector<std::string> callArrayModes();
    static bool callInMainThread(Task task);
    static bool callInMainThread(Task task, bool waitUntilDone);

    void initThreadObjects();

    // Main thread and notifications.
    bool callBlockInMainThread(Task task);
    bool callBlockInMainThread(Task task, bool waitUntilDone);
    void performThreadBlock(const Task& task);
    void postNotification(const platform::Notification& notification);
    void postNotificationWithName(const platform::Notification& notification, ThreadRef thread, bool waitUntilDone);
    void postNotificationOnMainThread(const platform::Notification& notification, bool waitUntilDone);
    void postNotificationInfo(const platform::Dictionary& info);
    void postNotificationName(const std::string& name, platform::ObjectRef object,
                              std::optional<platform::Dictionary> userInfo);
    void postNotificationWithName(const std::string& name, ThreadRef thread, platform::ObjectRef object,
                                  std::optional<platform::Dictionary> userInfo, bool waitUntilDone);
    void postNotificationOnMainThread(const std::string& name, platform::ObjectRef object,
                                      std::optional<platform::Dictionary> userInfo, bool waitUntilDone);

    // Closures on named threads and on thread objects (a null thread is the
    // main thread). `target` is not consulted.
    bool callBlockInThread(Task task, const std::string& threadName);
    bool callBlockInThread(Task task, const std::string& threadName, bool waitUntilDone);
    bool performBlockOnThread(Task task, const std::string& threadName, bool waitUntilDone);
    bool performBlockOnThread(Task task, const void* target, const std::string& threadName, bool waitUntilDone);
    bool callBlockInThread(Task task, ThreadRef thread, bool waitUntilDone);
    bool performBlockOnThread(Task task, const void* target, ThreadRef thread, bool waitUntilDone);

    // Selectors on named threads and on thread objects.
    bool callSelectorInThread(const std::string& selector, TargetRef target, const std::string& threadName,
                              platform::Value object);
    bool callSelectorInThread(const std::string& selector, TargetRef target, const std::string& threadName,
                              platform::Value object, bool waitUntilDone);
    bool performSelectorOnThread(const std::string& selector, TargetRef target, const std::string& threadName,
                                 platform::Value object, bool waitUntilDone);
    bool callSelectorInThread(const std::string& selector, TargetRef target, ThreadRef thread, platform::Value object,
                              bool waitUntilDone);
    bool performSelectorOnThread(const std::string& selector, TargetRef target, ThreadRef thread,
                                 platform::Value object, bool waitUntilDone);

    // Named threads.
    ThreadRef dispatchNewThread(const std::string& name);
    ThreadRef getThreadWithName(const std::string& name);
    std::shared_ptr<RunLoop> runloopWithThreadName(const std::string& name);
    bool isRunningByName(const std::string& name);
    bool isCallOnThreadByName(const std::string& name);
    // Ends the named thread one second later: the delay runs on the caller's
    // run loop when the caller is a named thread, else on the main loop.
    void exitThreadWithName(const std::string& name);
    void exitThreadWithTimer(ThreadRef thread);
    // On a named thread: drops its pending work, unregisters it and ends it.
    void terminateThread();
    // Body of every named thread.
    void runningThreadProc(const void* ignored);
    void ignoreCallback(platform::MainLoop::TimerId timer);

    static void* pointerFromString(const std::optional<std::string>& text);
    static std::optional<std::string> stringWithPointer(const void* pointer);

private:
    KXDispatchThreadHelp() = default;
    ~KXDispatchThreadHelp() = default;

    // Posts onto the thread, waiting when asked (never for a closure that the
    // thread drops: the wait ends then too).
    static bool postToThread(const ThreadRef& thread, Task task, bool waitUntilDone);
    // Posts to the thread of that name, starting it when it does not exist.
    bool postToNamedThread(const std::string& threadName, const Task& work, bool waitUntilDone);
    ThreadRef lookupLocked(const std::string& name);
};
