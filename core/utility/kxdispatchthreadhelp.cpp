/*
 * Runs closures, notifications and selector calls on the main thread or on worker threads found by
 * name. The public calls check their input and lead to postToThread, which either runs the work
 * inline or enqueues it: main-thread work in the platform's main loop, named-thread work in that
 * thread's own RunLoop. A named thread is created by the first post to its name and listed in two
 * maps under one process-wide lock. It ends when terminateThread runs on it, which removes its
 * entries and stops its loop, so a later post to the name starts a new thread.
 */
#include "core/utility/kxdispatchthreadhelp.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "core/utility/trace.h"
#include "platform/thread.h"

namespace {

using Task = KXDispatchThreadHelp::Task;
using Thread = KXDispatchThreadHelp::Thread;
using ThreadRef = KXDispatchThreadHelp::ThreadRef;
using RunLoop = KXDispatchThreadHelp::RunLoop;

// The helper's process-wide state: one plain lock over the two name maps.
struct ThreadObjects {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<RunLoop>> runLoops;
    std::map<std::string, ThreadRef> threads;
};

// Allocated once and not deleted, so the maps and their lock outlast static destruction.
ThreadObjects* g_threadObjects = nullptr;
std::once_flag g_threadObjectsOnce;

ThreadObjects& threadObjects() {
    std::call_once(g_threadObjectsOnce, [] { g_threadObjects = new ThreadObjects; });
    return *g_threadObjects;
}

// Stands for the main thread, which counts as running for the whole process. Its enqueue reports
// success every time, because the main loop has no stopped state here that could refuse a closure.
class MainThread final : public Thread {
public:
    bool isCurrent() const override { return platform::MainLoop::instance().isMainThread(); }
    std::string name() const override { return "main"; }
    bool isExecuting() const override { return true; }
    bool isFinished() const override { return false; }
    bool enqueue(Task task) override {
        platform::MainLoop::instance().post(std::move(task));
        return true;
    }
};

// Any other thread: known by its id, runs no run loop of ours.
class PlainThread final : public Thread {
public:
    bool isCurrent() const override { return std::this_thread::get_id() == m_id; }
    std::string name() const override { return {}; }
    bool isExecuting() const override { return true; }
    bool isFinished() const override { return false; }
    // There is no loop to hand the closure to, so a post reports false. Such a thread can still
    // run work inline when it is itself the caller, as postToThread and the call methods do before
    // they enqueue.
    bool enqueue(Task) override { return false; }

private:
    // Taken at construction, so the object has to be created on the thread it stands for, as
    // currentThread does.
    std::thread::id m_id = std::this_thread::get_id();
};

class NamedThread;
// Set by body() for as long as the thread runs its loop, null on all other threads. The raw
// pointer stays valid because the thread's start closure holds a shared reference until body()
// returns.
thread_local NamedThread* t_currentNamedThread = nullptr;

// A worker thread with its own loop. It has to be owned by a shared_ptr before start(), because
// the thread keeps itself alive through shared_from_this. Its states run from created, through
// executing, to finished, and it is never restarted.
class NamedThread final : public Thread, public std::enable_shared_from_this<NamedThread> {
public:
    // The loop exists before the thread does, so closures posted between the map entry and start()
    // wait in it and run once the loop begins.
    explicit NamedThread(std::string name) : m_name(std::move(name)), m_runLoop(std::make_shared<RunLoop>()) {}

    ~NamedThread() override {
        // Not joinable when start() was never called or failed to create the thread.
        if (!m_thread.joinable()) return;
        // The body holds the last reference only while it ends; joining
        // itself would throw.
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }

    void start() {
        m_thread = std::thread([self = shared_from_this()] { self->body(); });
    }

    bool isCurrent() const override { return t_currentNamedThread == this; }
    std::string name() const override { return m_name; }
    bool isExecuting() const override { return m_executing.load(); }
    bool isFinished() const override {
        std::lock_guard lock(m_stateMutex);
        return m_finished;
    }
    bool isCancelled() const override { return m_cancelled.load(); }
    std::shared_ptr<RunLoop> runLoop() const override { return m_runLoop; }
    bool enqueue(Task task) override { return m_runLoop->perform(std::move(task)); }
    bool waitUntilFinished(std::chrono::milliseconds timeout) const override {
        std::unique_lock lock(m_stateMutex);
        // The predicate covers a thread that finished before the wait began as well as spurious
        // wake-ups. On a timeout the result is the state at that moment, so false means still
        // running.
        return m_finishedCv.wait_for(lock, timeout, [this] { return m_finished; });
    }

    // Only sets the flag that isCancelled reports; the loop ends through RunLoop::stop.
    void cancel() { m_cancelled.store(true); }
    // Gone for lookups: ended, or told to end.
    bool isGone() const { return isFinished() || m_runLoop->isStopped(); }

private:
    void body() {
        // Has to be set before runningThreadProc, which finds its thread through this pointer and
        // would return at once without it.
        t_currentNamedThread = this;
        platform::setCurrentThreadName(m_name);
        m_executing.store(true);
        // Blocks here for the thread's whole working life, until the loop is stopped.
        KXDispatchThreadHelp::sharedInstance()->runningThreadProc(nullptr);
        m_executing.store(false);
        t_currentNamedThread = nullptr;
        {
            // The flag changes under the mutex the waiters use, so a waiter cannot test it and
            // then miss the notification.
            std::lock_guard lock(m_stateMutex);
            m_finished = true;
        }
        m_finishedCv.notify_all();
    }

    const std::string m_name;
    const std::shared_ptr<RunLoop> m_runLoop;
    std::thread m_thread;
    std::atomic<bool> m_executing{false};
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_stateMutex;
    mutable std::condition_variable m_finishedCv;
    bool m_finished = false;
};

// Null for the main thread and for plain threads, which have no entry in the maps and no loop to
// inspect.
std::shared_ptr<NamedThread> asNamed(const ThreadRef& thread) { return std::dynamic_pointer_cast<NamedThread>(thread); }

// Ends a caller's wait once the posted closure has run, or when the thread
// drops it unrun (the closure, and with it this signal, is destroyed).
struct WaitState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    // May be called twice for one wait, first by the closure and again when the WaitSignal is
    // destroyed; the second call changes nothing.
    void finish() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
    }
};

// Shared by the copies of one closure and not copyable itself, so its destructor runs once, when
// the last copy is gone. It holds the state by shared pointer because the waiting caller may
// return and drop its own reference while finish() is still notifying.
class WaitSignal {
public:
    explicit WaitSignal(std::shared_ptr<WaitState> state) : m_state(std::move(state)) {}
    ~WaitSignal() { m_state->finish(); }
    WaitSignal(const WaitSignal&) = delete;
    WaitSignal& operator=(const WaitSignal&) = delete;
    void finish() { m_state->finish(); }

private:
    std::shared_ptr<WaitState> m_state;
};

}  // namespace

// ---- Thread ----

bool KXDispatchThreadHelp::Thread::waitUntilFinished(std::chrono::milliseconds) const { return isFinished(); }

KXDispatchThreadHelp::ThreadRef KXDispatchThreadHelp::Thread::mainThread() {
    static const ThreadRef main = std::make_shared<MainThread>();
    return main;
}

KXDispatchThreadHelp::ThreadRef KXDispatchThreadHelp::Thread::currentThread() {
    // A named thread is recognised first and returns its registered object. A plain thread gets a
    // new object on each call, so two results for one thread differ as pointers; compare with
    // isCurrent instead.
    if (t_currentNamedThread) return t_currentNamedThread->shared_from_this();
    if (platform::MainLoop::instance().isMainThread()) return mainThread();
    return std::make_shared<PlainThread>();
}

// ---- RunLoop ----

bool KXDispatchThreadHelp::RunLoop::perform(Task task) {
    if (!task) return false;
    {
        std::lock_guard lock(m_mutex);
        // Tested under the same lock stop() uses, so a closure is either queued before the stop
        // and dropped by it, or refused here. The false result is what lets postToNamedThread try
        // again with a new thread.
        if (m_stopped) return false;
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

bool KXDispatchThreadHelp::RunLoop::performAfter(std::chrono::milliseconds delay, Task task) {
    if (!task) return false;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped) return false;
        // The steady clock keeps the delay independent of changes to the system time. The running
        // number keeps closures with the same due time in posting order.
        m_delayed.push_back({std::chrono::steady_clock::now() + delay, m_nextOrder++, std::move(task)});
    }
    m_wake.notify_one();
    return true;
}

void KXDispatchThreadHelp::RunLoop::cancelPending() {
    // Empties both containers but leaves the loop open for new posts. A closure that is already
    // running is in neither of them and is not interrupted.
    std::deque<Task> tasks;
    std::vector<Delayed> delayed;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
        delayed.swap(m_delayed);
    }
    // Destroyed outside the lock: dropping a closure releases its waiters.
}

void KXDispatchThreadHelp::RunLoop::stop() {
    {
        std::lock_guard lock(m_mutex);
        // Set before the pending work is dropped: from here on posts are refused, so nothing can
        // slip in behind cancelPending. A closure that is running finishes first, then run() sees
        // the flag.
        m_stopped = true;
    }
    cancelPending();
    m_wake.notify_all();
}

bool KXDispatchThreadHelp::RunLoop::isStopped() const {
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

void KXDispatchThreadHelp::RunLoop::run() {
    // The lock is held throughout except while sleeping and while a closure runs. Each turn takes
    // at most one closure, and a due delayed one goes before the queue: if A and B are queued and
    // D falls due while A runs, the order is A, D, B.
    std::unique_lock lock(m_mutex);
    while (!m_stopped) {
        Task task;
        if (!m_delayed.empty()) {
            // The vector is unsorted, so the earliest entry is searched for each time. Of two
            // entries due at the same instant, the one with order 4 runs before the one with order
            // 7.
            auto earliest = std::min_element(
                m_delayed.begin(), m_delayed.end(),
                [](const Delayed& a, const Delayed& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
            if (earliest->due <= std::chrono::steady_clock::now()) {
                task = std::move(earliest->task);
                m_delayed.erase(earliest);
            }
        }
        if (!task && !m_tasks.empty()) {
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        if (!task) {
            if (m_delayed.empty()) {
                // No predicate is needed, since continue returns to the top and tests everything
                // again. The lock is held from those tests until the wait begins, so no
                // notification is lost in between.
                m_wake.wait(lock);
            } else {
                // Only the time matters for the sleep, so ties are not resolved here as they are
                // above.
                auto due = std::min_element(m_delayed.begin(), m_delayed.end(), [](const Delayed& a, const Delayed& b) {
                               return a.due < b.due;
                           })->due;
                // Returns early when something is posted or the loop is stopped; a new closure
                // with an earlier due time is then taken into account on the next turn.
                m_wake.wait_until(lock, due);
            }
            continue;
        }
        // A closure may post to, empty or stop this very loop, as terminateThread does, and each
        // of those takes the same mutex.
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A failing closure must not end the thread or the process.
        }
        // Destroys the closure while the lock is still open, because its captures may run code of
        // their own, such as a WaitSignal that releases a waiting caller.
        task = nullptr;
        lock.lock();
    }
}

// ---- KXDispatchThreadHelp: singleton and main thread ----

KXDispatchThreadHelp* KXDispatchThreadHelp::sharedInstance() {
    // Never destroyed: named threads may still use it while the process ends.
    static KXDispatchThreadHelp* const instance = [] {
        auto* help = new KXDispatchThreadHelp;
        help->initThreadObjects();
        return help;
    }();
    return instance;
}

KXDispatchThreadHelp* KXDispatchThreadHelp::share() { return sharedInstance(); }

std::vector<std::string> KXDispatchThreadHelp::callArrayModes() {
    return {"NSRunLoopCommonModes", "NSModalPanelRunLoopMode", "NSEventTrackingRunLoopMode"};
}

bool KXDispatchThreadHelp::callInMainThread(Task task) {
    return sharedInstance()->callBlockInMainThread(std::move(task));
}

bool KXDispatchThreadHelp::callInMainThread(Task task, bool waitUntilDone) {
    return sharedInstance()->callBlockInMainThread(std::move(task), waitUntilDone);
}

void KXDispatchThreadHelp::initThreadObjects() { (void)threadObjects(); }

bool KXDispatchThreadHelp::postToThread(const ThreadRef& target, Task task, bool waitUntilDone) {
    const ThreadRef thread = target ? target : Thread::mainThread();
    // Waiting for the current thread would block the very loop that has to run the task, so it
    // runs inline. Without waiting, even a post to the current thread is queued and runs on a
    // later turn.
    if (waitUntilDone && thread->isCurrent()) {
        task();
        return true;
    }
    // False means the thread refused the closure: it has no loop, or its loop has stopped.
    if (!waitUntilDone) return thread->enqueue(std::move(task));

    auto state = std::make_shared<WaitState>();
    // Held by shared pointer because a std::function must be copyable and WaitSignal is not.
    auto signal = std::make_shared<WaitSignal>(state);
    if (!thread->enqueue([task = std::move(task), signal] {
            // If the task throws on a named thread, the next line is skipped; the loop catches the
            // exception and destroys the closure, and the signal's destructor then ends the wait.
            task();
            signal->finish();
        }))
        return false;
    // The caller's own reference has to go before the wait. Otherwise a closure dropped unrun
    // would not destroy the signal, and the wait would never end.
    signal.reset();
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return state->done; });
    // Says that the wait is over, which is also the case when the thread dropped the closure while
    // stopping.
    return true;
}

bool KXDispatchThreadHelp::callBlockInMainThread(Task task) { return callBlockInMainThread(std::move(task), false); }

bool KXDispatchThreadHelp::callBlockInMainThread(Task task, bool waitUntilDone) {
    if (!task) return false;
    // Always through the main loop (no shortcut on the main thread without
    // waiting), so the closure runs on a later turn in order with other posts.
    postToThread(
        Thread::mainThread(), [this, task = std::move(task)] { performThreadBlock(task); }, waitUntilDone);
    // The result of the post is not needed, since the main thread's enqueue accepts every closure.
    return true;
}

void KXDispatchThreadHelp::performThreadBlock(const Task& task) {
    if (task) task();
}

// ---- notifications ----

void KXDispatchThreadHelp::postNotification(const platform::Notification& notification) {
    if (notification.name.empty()) return;
    platform::NotificationCenter::defaultCenter().post(notification.name, notification.object, notification.userInfo);
}

void KXDispatchThreadHelp::postNotificationWithName(const platform::Notification& notification, ThreadRef thread,
                                                    bool waitUntilDone) {
    // The closure holds a copy of the notification. A null thread means the main thread, and
    // without waiting the post is queued even when the caller is already on the target thread.
    postToThread(
        thread, [this, notification] { postNotification(notification); }, waitUntilDone);
}

void KXDispatchThreadHelp::postNotificationOnMainThread(const platform::Notification& notification,
                                                        bool waitUntilDone) {
    // On the main thread observers are called before this returns, whatever waitUntilDone says.
    if (Thread::mainThread()->isCurrent()) {
        postNotification(notification);
        return;
    }
    postToThread(
        Thread::mainThread(), [this, notification] { postNotification(notification); }, waitUntilDone);
}

void KXDispatchThreadHelp::postNotificationInfo(const platform::Dictionary& info) {
    auto found = info.find("name");
    // The counterpart of the dictionary built in postNotificationWithName. Without a string under
    // "name" nothing is posted; "object" and "userInfo" may be absent, and a userInfo that is not
    // a dictionary is treated as absent.
    if (found == info.end() || !found->second.asString()) return;
    platform::ObjectRef object;
    if (auto it = info.find("object"); it != info.end()) object = it->second.asObject();
    std::optional<platform::Dictionary> userInfo;
    if (auto it = info.find("userInfo"); it != info.end() && it->second.asDictionary())
        userInfo = *it->second.asDictionary();
    postNotificationName(*found->second.asString(), std::move(object), std::move(userInfo));
}

void KXDispatchThreadHelp::postNotificationName(const std::string& name, platform::ObjectRef object,
                                                std::optional<platform::Dictionary> userInfo) {
    if (name.empty()) return;
    platform::NotificationCenter::defaultCenter().post(name, std::move(object),
                                                       userInfo ? std::move(*userInfo) : platform::Dictionary{});
}

void KXDispatchThreadHelp::postNotificationWithName(const std::string& name, ThreadRef thread,
                                                    platform::ObjectRef object,
                                                    std::optional<platform::Dictionary> userInfo, bool waitUntilDone) {
    if (name.empty()) return;
    if (!thread) thread = Thread::mainThread();
    if (thread->isCurrent()) {
        postNotificationName(name, std::move(object), std::move(userInfo));
        return;
    }
    // Packs the parts into one value the closure can own until it runs. Absent parts get no key,
    // so a bare notification travels as a dictionary with the single entry "name".
    platform::Dictionary info{{"name", name}};
    if (object) info["object"] = object;
    if (userInfo) info["userInfo"] = std::move(*userInfo);
    postToThread(
        thread, [this, info = std::move(info)] { postNotificationInfo(info); }, waitUntilDone);
}

void KXDispatchThreadHelp::postNotificationOnMainThread(const std::string& name, platform::ObjectRef object,
                                                        std::optional<platform::Dictionary> userInfo,
                                                        bool waitUntilDone) {
    postNotificationWithName(name, Thread::mainThread(), std::move(object), std::move(userInfo), waitUntilDone);
}

// ---- closures and selectors on other threads ----

bool KXDispatchThreadHelp::callBlockInThread(Task task, const std::string& threadName) {
    return callBlockInThread(std::move(task), threadName, false);
}

bool KXDispatchThreadHelp::callBlockInThread(Task task, const std::string& threadName, bool waitUntilDone) {
    if (!task || threadName.empty()) return false;
    // On the named thread itself the task runs at once, even without waiting, and so ahead of
    // closures already queued there. performBlockOnThread would queue it in that case.
    if (isCallOnThreadByName(threadName)) {
        task();
        return true;
    }
    return performBlockOnThread(std::move(task), threadName, waitUntilDone);
}

bool KXDispatchThreadHelp::performBlockOnThread(Task task, const std::string& threadName, bool waitUntilDone) {
    if (!task) return false;
    return performBlockOnThread(std::move(task), this, threadName, waitUntilDone);
}

bool KXDispatchThreadHelp::postToNamedThread(const std::string& threadName, const Task& work, bool waitUntilDone) {
    // A second round covers a thread that ended between the lookup and the
    // post: the name then gets a new thread, as for any ended thread.
    for (int round = 0; round < 2; ++round) {
        // The lookup also discards an entry whose thread has ended, so a null result covers both
        // an unknown name and a finished thread.
        ThreadRef thread = getThreadWithName(threadName);
        if (!thread) {
            kxTrace("Thread:(" + threadName + "): is nil, Create ...");
            // May return a thread that another caller registered in the meantime; either one will
            // do for the post.
            thread = dispatchNewThread(threadName);
            if (!thread) return false;
        }
        // The work is passed as a copy, so it is still complete for the second round when the
        // first post is refused. A refused post has not run it, so it cannot run twice.
        if (postToThread(thread, work, waitUntilDone)) return true;
    }
    return false;
}

bool KXDispatchThreadHelp::performBlockOnThread(Task task, const void*, const std::string& threadName,
                                                bool waitUntilDone) {
    if (!task || threadName.empty()) return false;
    return postToNamedThread(
        threadName, [this, task = std::move(task)] { performThreadBlock(task); }, waitUntilDone);
}

bool KXDispatchThreadHelp::callBlockInThread(Task task, ThreadRef thread, bool waitUntilDone) {
    if (!task) return false;
    if (!thread) thread = Thread::mainThread();
    if (thread->isCurrent()) {
        task();
        return true;
    }
    // Works on a given thread object rather than a name, so a stopped thread is not replaced: the
    // post is refused and the result is false.
    return performBlockOnThread(std::move(task), this, std::move(thread), waitUntilDone);
}

bool KXDispatchThreadHelp::performBlockOnThread(Task task, const void*, ThreadRef thread, bool waitUntilDone) {
    if (!task) return false;
    return postToThread(
        thread, [this, task = std::move(task)] { performThreadBlock(task); }, waitUntilDone);
}

namespace {
bool refusesSelector(const std::string& selector, const KXDispatchThreadHelp::TargetRef& target) {
    // The order matters, as the target must be known to exist before it is asked. The callers test
    // this before any thread is looked up or created, so a refused selector starts no thread.
    return selector.empty() || !target || !target->respondsToSelector(selector);
}
}  // namespace

bool KXDispatchThreadHelp::callSelectorInThread(const std::string& selector, TargetRef target,
                                                const std::string& threadName, platform::Value object) {
    return callSelectorInThread(selector, std::move(target), threadName, std::move(object), false);
}

bool KXDispatchThreadHelp::callSelectorInThread(const std::string& selector, TargetRef target,
                                                const std::string& threadName, platform::Value object,
                                                bool waitUntilDone) {
    if (threadName.empty() || refusesSelector(selector, target)) return false;
    if (isCallOnThreadByName(threadName)) {
        target->performSelector(selector, object);
        return true;
    }
    return performSelectorOnThread(selector, std::move(target), threadName, std::move(object), waitUntilDone);
}

bool KXDispatchThreadHelp::performSelectorOnThread(const std::string& selector, TargetRef target,
                                                   const std::string& threadName, platform::Value object,
                                                   bool waitUntilDone) {
    if (threadName.empty() || refusesSelector(selector, target)) return false;
    // The closure has its own copy of the selector and shares ownership of the target, so both
    // last until it has run or been dropped.
    Task send = [selector, target = std::move(target), object = std::move(object)] {
        target->performSelector(selector, object);
    };
    return postToNamedThread(threadName, std::move(send), waitUntilDone);
}

bool KXDispatchThreadHelp::callSelectorInThread(const std::string& selector, TargetRef target, ThreadRef thread,
                                                platform::Value object, bool waitUntilDone) {
    if (refusesSelector(selector, target)) return false;
    if (!thread) thread = Thread::mainThread();
    if (thread->isCurrent()) {
        target->performSelector(selector, object);
        return true;
    }
    return performSelectorOnThread(selector, std::move(target), std::move(thread), std::move(object), waitUntilDone);
}

bool KXDispatchThreadHelp::performSelectorOnThread(const std::string& selector, TargetRef target, ThreadRef thread,
                                                   platform::Value object, bool waitUntilDone) {
    if (refusesSelector(selector, target)) return false;
    return postToThread(
        thread,
        [selector, target = std::move(target), object = std::move(object)] {
            target->performSelector(selector, object);
        },
        waitUntilDone);
}

// ---- named threads ----

KXDispatchThreadHelp::ThreadRef KXDispatchThreadHelp::lookupLocked(const std::string& name) {
    // Takes no lock itself: the caller has to hold the one in ThreadObjects for as long as it
    // relies on the result. A lookup can also change the maps, because ended threads are removed
    // here.
    ThreadObjects& objects = threadObjects();
    auto found = objects.threads.find(name);
    if (found == objects.threads.end()) return nullptr;
    auto named = asNamed(found->second);
    if (named && named->isGone()) {
        auto loop = objects.runLoops.find(name);
        // Erased only if the loop belongs to this thread, so a loop registered under the same name
        // by another thread stays.
        if (loop != objects.runLoops.end() && loop->second == named->runLoop()) objects.runLoops.erase(loop);
        objects.threads.erase(found);
        return nullptr;
    }
    return found->second;
}

KXDispatchThreadHelp::ThreadRef KXDispatchThreadHelp::getThreadWithName(const std::string& name) {
    if (name.empty()) return nullptr;
    std::lock_guard lock(threadObjects().lock);
    return lookupLocked(name);
}

KXDispatchThreadHelp::ThreadRef KXDispatchThreadHelp::dispatchNewThread(const std::string& name) {
    if (name.empty()) return nullptr;
    std::shared_ptr<NamedThread> thread;
    {
        // Lookup and entry under one lock: two starters of one name share a thread.
        std::lock_guard lock(threadObjects().lock);
        if (ThreadRef existing = lookupLocked(name)) return existing;
        thread = std::make_shared<NamedThread>(name);
        // Entered before the thread starts, so others can find it and post to it at once; their
        // closures wait in its loop.
        threadObjects().threads[name] = thread;
    }
    kxTrace("Thread:(" + name + "): is Created");
    try {
        thread->start();
    } catch (const std::system_error&) {
        // Others may have posted to the thread since it was entered. Stopping the loop drops their
        // closures, which ends their waits, and makes later posts fail instead of queueing for a
        // thread that will never run.
        thread->runLoop()->stop();
        std::lock_guard lock(threadObjects().lock);
        auto found = threadObjects().threads.find(name);
        // The entry is compared first, because a lookup may already have discarded this stopped
        // thread and a newer one may hold the name.
        if (found != threadObjects().threads.end() && found->second == thread) threadObjects().threads.erase(found);
        return nullptr;
    }
    return thread;
}

std::shared_ptr<KXDispatchThreadHelp::RunLoop> KXDispatchThreadHelp::runloopWithThreadName(const std::string& name) {
    if (name.empty()) return nullptr;
    std::lock_guard lock(threadObjects().lock);
    // This map is filled by the thread itself once it runs, so a thread just created can be found
    // by getThreadWithName while its loop is not yet listed here.
    auto found = threadObjects().runLoops.find(name);
    return found == threadObjects().runLoops.end() ? nullptr : found->second;
}

bool KXDispatchThreadHelp::isRunningByName(const std::string& name) {
    ThreadRef thread = getThreadWithName(name);
    // False as well for a thread that is registered but has not begun its body.
    return thread && thread->isExecuting();
}

bool KXDispatchThreadHelp::isCallOnThreadByName(const std::string& name) {
    ThreadRef thread = getThreadWithName(name);
    return thread && thread->isCurrent();
}

void KXDispatchThreadHelp::exitThreadWithName(const std::string& name) {
    ThreadRef thread = getThreadWithName(name);
    if (!thread) return;
    // Captures the thread, not its name, so a new thread that takes over the name during the delay
    // is not the one that gets ended.
    Task fire = [this, thread] { exitThreadWithTimer(thread); };
    if (t_currentNamedThread) {
        t_currentNamedThread->runLoop()->performAfter(std::chrono::seconds(1), std::move(fire));
    } else {
        // Only named threads have run loops of ours: on the main thread, and on
        // any other thread (whose own timer would never fire), the main loop
        // keeps the delay.
        platform::MainLoop::instance().postDelayed(std::chrono::seconds(1), std::move(fire));
    }
}

void KXDispatchThreadHelp::exitThreadWithTimer(ThreadRef thread) {
    // postToThread would read a null thread as the main thread.
    if (!thread) return;
    // Queued behind earlier posts, so those still run: with A, this closure and B in the queue, A
    // runs and B is dropped by terminateThread.
    postToThread(
        thread, [this] { terminateThread(); }, false);
}

void KXDispatchThreadHelp::terminateThread() {
    // Acts on the calling thread only, which is why it is posted to the thread that should end;
    // elsewhere the pointer is null and nothing happens.
    NamedThread* current = t_currentNamedThread;
    if (!current) return;
    auto loop = current->runLoop();
    loop->cancelPending();
    current->cancel();
    {
        std::lock_guard lock(threadObjects().lock);
        ThreadObjects& objects = threadObjects();
        auto thread = objects.threads.find(current->name());
        // Both entries are compared before they are erased, so a newer thread of the same name
        // keeps its own. Losing the map's reference does not destroy the current thread, since its
        // start closure still holds one.
        if (thread != objects.threads.end() && thread->second.get() == current) objects.threads.erase(thread);
        auto runLoop = objects.runLoops.find(current->name());
        if (runLoop != objects.runLoops.end() && runLoop->second == loop) objects.runLoops.erase(runLoop);
    }
    // Last, after the name is free again: a caller that still holds this thread is refused from
    // here on, and postToNamedThread then finds no entry and creates a new thread. Closures posted
    // since cancelPending are dropped by this call. run() returns once the closure now running has
    // ended.
    loop->stop();
}

void KXDispatchThreadHelp::runningThreadProc(const void*) {
    NamedThread* current = t_currentNamedThread;
    if (!current || current->name().empty()) return;
    {
        std::lock_guard lock(threadObjects().lock);
        // Registered before the loop runs, so closures executed by it can already find their own
        // thread and loop by name.
        threadObjects().runLoops[current->name()] = current->runLoop();
        threadObjects().threads[current->name()] = current->shared_from_this();
    }
    current->runLoop()->run();
}

void KXDispatchThreadHelp::ignoreCallback(platform::MainLoop::TimerId) {}

void* KXDispatchThreadHelp::pointerFromString(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    // Reads decimal digits, the form stringWithPointer writes: "4096" gives the address 0x1000.
    // Text that does not start with a number gives 0 and so a null pointer, and a value too large
    // for the type is clamped to its maximum by strtoull.
    const unsigned long long value = std::strtoull(text->c_str(), nullptr, 10);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}

std::optional<std::string> KXDispatchThreadHelp::stringWithPointer(const void* pointer) {
    // A null pointer has no text form, and pointerFromString turns the missing text back into
    // null, so the round trip holds for null too.
    if (!pointer) return std::nullopt;
    return std::to_string(reinterpret_cast<std::uintptr_t>(pointer));
}
