/*
 * Keeps a binding to one serial queue and posts closures to it. The first post binds the wrapper's
 * own default queue if no other was set, and later posts reuse the binding. Work for the main
 * queue is handed to KXDispatchThreadHelp, other work goes straight to the queue. One mutex guards
 * the fields, and it is released before a queue is entered or an old one is let go, since both can
 * run code that needs the same mutex.
 */
#include "core/utility/kxdispatchqueue.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "core/utility/kxdispatchthreadhelp.h"

KXDispatchQueue::KXDispatchQueue() : m_ver(ProcessInfo::operatingSystemVersion()) {}

KXDispatchQueue::KXDispatchQueue(std::optional<std::string> queueName)
    : m_queueName(std::move(queueName)), m_ver(ProcessInfo::operatingSystemVersion()) {}

KXDispatchQueue::~KXDispatchQueue() {
    // After theDispatchCallbackQueue has bound the default queue, both fields hold the same
    // object, so the first call drops one reference and the second drops the other.
    cleanDispatchQueue();
    cleanDefualtQueue();
    resetVariable();
}

std::shared_ptr<KXDispatchQueue> KXDispatchQueue::init() { return std::make_shared<KXDispatchQueue>(); }

std::shared_ptr<KXDispatchQueue> KXDispatchQueue::initWithQueueName(const std::string& name) {
    return std::make_shared<KXDispatchQueue>(name);
}

void KXDispatchQueue::setDispatchQueue(QueueRef queue) {
    QueueRef old;  // released after the lock: it may be the last reference and join its thread
    {
        std::lock_guard lock(m_mutex);
        if (queue == m_dispatchCallbackQueue) return;
        old = std::move(m_dispatchCallbackQueue);
        m_dispatchCallbackQueue = queue;
        // The field stores its own address, so the mark is unique to this wrapper. Unbinding with
        // a null queue leaves the mark in place; only resetVariable clears it.
        if (queue) m_IsCallOnDispatchOrTargetQueueKey = &m_IsCallOnDispatchOrTargetQueueKey;
    }
    old.reset();
    // Has to come after the unlock: the closure calls queueName(), which takes m_mutex on the
    // queue's thread while this thread waits for it.
    if (queue) syncPass(queue);
}

void KXDispatchQueue::syncPass(const QueueRef& queue) {
    // Reading the name on the queue is the whole closure: what matters is that
    // everything posted before has run when binding returns.
    queue->sync([this] { (void)queueName(); });
}

KXDispatchQueue::QueueRef KXDispatchQueue::defaultQueueLocked() {
    if (!m_defualtCallbackQueue) {
        // An empty name counts as none. The generated label contains the wrapper's address and is
        // stored, so a default queue made again after cleanDefualtQueue carries the same label.
        // Changing the name later does not rename a queue that already exists.
        if (!m_queueName || m_queueName->empty()) {
            char label[64];
            std::snprintf(label, sizeof label, "com.netvela.user.dispatch.call(%p)", static_cast<void*>(this));
            m_queueName = label;
        }
        m_defualtCallbackQueue = platform::DispatchQueue::create(*m_queueName);
    }
    return m_defualtCallbackQueue;
}

KXDispatchQueue::QueueRef KXDispatchQueue::defualtDispatchQueue() {
    std::lock_guard lock(m_mutex);
    return defaultQueueLocked();
}

KXDispatchQueue::QueueRef KXDispatchQueue::theDispatchCallbackQueue() {
    QueueRef queue;
    {
        std::lock_guard lock(m_mutex);
        if (m_dispatchCallbackQueue) return m_dispatchCallbackQueue;
        // Made and bound under one lock, so two first users get the same queue.
        queue = defaultQueueLocked();
        m_dispatchCallbackQueue = queue;
        m_IsCallOnDispatchOrTargetQueueKey = &m_IsCallOnDispatchOrTargetQueueKey;
    }
    syncPass(queue);
    return queue;
}

bool KXDispatchQueue::isCallOnDispatchQueue() const {
    QueueRef queue;
    {
        std::lock_guard lock(m_mutex);
        if (!m_IsCallOnDispatchOrTargetQueueKey) return false;
        queue = m_dispatchCallbackQueue;
    }
    // The mark can outlive the binding, as after cleanDispatchQueue, so the queue itself is tested
    // as well. isCurrent is asked outside the lock on a reference of our own.
    return queue && queue->isCurrent();
}

void KXDispatchQueue::callInDispatchQueue(Task task) {
    if (!task) return;
    QueueRef queue = theDispatchCallbackQueue();
    if (queue == platform::DispatchQueue::main()) {
        KXDispatchThreadHelp::callInMainThread(std::move(task));
    } else {
        queue->async(std::move(task));
    }
}

void KXDispatchQueue::callInDispatchQueue(Task task, Task finishBlock, QueueRef finishQueue) {
    if (!task) return;
    callInDispatchQueue(
        [task = std::move(task), finishBlock = std::move(finishBlock), finishQueue = std::move(finishQueue)]() mutable {
            task();
            // Without a finish queue or a finish step the work has still run; only the follow-up
            // is left out.
            if (!finishQueue || !finishBlock) return;
            if (finishQueue == platform::DispatchQueue::main()) {
                if (finishQueue->isCurrent()) {
                    finishBlock();
                } else {
                    KXDispatchThreadHelp::callInMainThread(std::move(finishBlock));
                }
            } else {
                // Posted even when the finish queue is the one running this closure, so the finish
                // step then waits behind work already queued there.
                finishQueue->async(std::move(finishBlock));
            }
        });
}

bool KXDispatchQueue::isDispatchQueueIsNotNULL() const {
    std::lock_guard lock(m_mutex);
    return m_dispatchCallbackQueue != nullptr;
}

void KXDispatchQueue::cleanDispatchQueue() {
    // Declared outside the locked block so the last reference, if this is it, is dropped after the
    // unlock; releasing a queue may join its thread.
    QueueRef old;
    {
        std::lock_guard lock(m_mutex);
        old = std::move(m_dispatchCallbackQueue);
        m_dispatchCallbackQueue = nullptr;
    }
}

void KXDispatchQueue::cleanDefualtQueue() {
    QueueRef old;
    {
        std::lock_guard lock(m_mutex);
        old = std::move(m_defualtCallbackQueue);
        m_defualtCallbackQueue = nullptr;
    }
}

void KXDispatchQueue::resetVariable() {
    // Declared before the lock guard on purpose: locals are destroyed in reverse order, so the
    // mutex is released first and the queues after it.
    QueueRef oldBound, oldDefault;
    std::lock_guard lock(m_mutex);
    oldBound = std::move(m_dispatchCallbackQueue);
    oldDefault = std::move(m_defualtCallbackQueue);
    m_dispatchCallbackQueue = nullptr;
    m_defualtCallbackQueue = nullptr;
    m_IsCallOnDispatchOrTargetQueueKey = nullptr;
}

std::optional<std::string> KXDispatchQueue::queueName() const {
    std::lock_guard lock(m_mutex);
    return m_queueName;
}

void KXDispatchQueue::setQueueName(std::optional<std::string> name) {
    std::lock_guard lock(m_mutex);
    m_queueName = std::move(name);
}

KXDispatchQueue::QueueRef KXDispatchQueue::dispatchCallbackQueue() const {
    std::lock_guard lock(m_mutex);
    return m_dispatchCallbackQueue;
}

KXDispatchQueue::QueueRef KXDispatchQueue::defualtCallbackQueue() const {
    std::lock_guard lock(m_mutex);
    return m_defualtCallbackQueue;
}

const void* KXDispatchQueue::IsCallOnDispatchOrTargetQueueKey() const {
    std::lock_guard lock(m_mutex);
    return m_IsCallOnDispatchOrTargetQueueKey;
}
