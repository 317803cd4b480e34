#pragma once
// A wrapper around one serial work queue. It binds a queue (or makes its own
// on first use), answers whether the caller runs on that queue, and posts
// closures to it. Closures posted to a wrapper bound to the main queue go to
// the main loop through KXDispatchThreadHelp, so they also run inside nested
// runs of the main loop (modal panels, sheets, control tracking).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/utility/processinfo.h"
#include "platform/dispatchqueue.h"

class KXDispatchQueue {
public:
    using Task = std::function<void()>;
    using QueueRef = std::shared_ptr<platform::DispatchQueue>;

    // The operating system's release, as recorded when the wrapper is made.
    using OperatingSystemVersion = ProcessInfo::OperatingSystemVersion;

    KXDispatchQueue();
    explicit KXDispatchQueue(std::optional<std::string> queueName);
    ~KXDispatchQueue();
    KXDispatchQueue(const KXDispatchQueue&) = delete;
    KXDispatchQueue& operator=(const KXDispatchQueue&) = delete;

    // An unbound wrapper without a name / with the given name.
    static std::shared_ptr<KXDispatchQueue> init();
    static std::shared_ptr<KXDispatchQueue> initWithQueueName(const std::string& name);

    // Binds `queue`. Returns only after everything posted to the queue before
    // has run (a synchronous pass, inline when the caller already runs on it).
    // A null queue only gives up the bound one.
    void setDispatchQueue(QueueRef queue);
    // The bound queue; binds the wrapper's own default queue when none is bound.
    QueueRef theDispatchCallbackQueue();
    // The wrapper's own serial queue, made on first use.
    QueueRef defualtDispatchQueue();

    // Whether the caller runs on the bound queue; false when nothing was ever
    // bound (and nothing gets bound by asking).
    bool isCallOnDispatchQueue() const;

    // Posts the task; never runs it inline, also when the caller already runs
    // on the queue. Empty tasks are ignored.
    void callInDispatchQueue(Task task);
    // Posts the work; after it has run, the finish step goes to finishQueue
    // (at once when that is the main queue and the work ran on the main thread).
    void callInDispatchQueue(Task task, Task finishBlock, QueueRef finishQueue);

    bool isDispatchQueueIsNotNULL() const;
    void cleanDispatchQueue();
    void cleanDefualtQueue();
    void resetVariable();

    std::optional<std::string> queueName() const;
    void setQueueName(std::optional<std::string> name);
    QueueRef dispatchCallbackQueue() const;
    QueueRef defualtCallbackQueue() const;
    // The key the bound queue is marked with: the address of this very field
    // once a queue was bound, null before.
    const void* IsCallOnDispatchOrTargetQueueKey() const;
    OperatingSystemVersion ver() const { return m_ver; }

private:
    QueueRef defaultQueueLocked();  // the caller holds m_mutex
    void syncPass(const QueueRef& queue);

    // Guards the fields below: wrappers are bound before they are shared, but
    // the pinyin wrapper is rebound by tests while other threads post.
    mutable std::mutex m_mutex;
    std::optional<std::string> m_queueName;
    QueueRef m_defualtCallbackQueue;
    QueueRef m_dispatchCallbackQueue;
    const void* m_IsCallOnDispatchOrTargetQueueKey = nullptr;
    OperatingSystemVersion m_ver;
};
