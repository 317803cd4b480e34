/*
 * Delivers notifications by walking an immutable snapshot of the observer list. Adding or removing
 * an observer builds a new list under the mutex and swaps it in, while a post takes the current
 * list under the mutex and then calls back without it. Removal also sets a flag on the observer,
 * which posts still walking an older list check before each call.
 */
#include "platform/notificationcenter.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may post from detached threads at exit.
    static NotificationCenter* const center = new NotificationCenter;
    return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(const std::string& name, Callback callback) {
    if (!callback) return 0;
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->callback = std::move(callback);
    std::lock_guard<std::mutex> lock(m_mutex);
    observer->token = m_nextToken++;
    // Only the pointers are copied, so old and new lists share the observers and a removal flag is
    // seen through both.
    auto next = std::make_shared<List>(*m_observers);
    next->push_back(std::move(observer));
    m_observers = std::move(next);
    return m_observers->back()->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::shared_ptr<const List> previous;  // the last snapshot may hold captures; released after the unlock
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto& list = *m_observers;
    auto it = std::find_if(list.begin(), list.end(), [token](const auto& o) { return o->token == token; });
    if (it == list.end()) return;
    (*it)->removed.store(true, std::memory_order_release);
    auto next = std::make_shared<List>();
    next->reserve(list.size() - 1);
    for (const auto& o : list)
        if (o->token != token) next->push_back(o);
    previous = std::move(m_observers);
    m_observers = std::move(next);
}

void NotificationCenter::post(const std::string& name, ObjectRef sender, Dictionary userInfo) {
    post(Notification{name, std::move(sender), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    if (notification.name.empty()) return;
    std::shared_ptr<const List> snapshot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The lock covers just this copy, so a callback may add, remove or post without
        // deadlocking.
        snapshot = m_observers;
    }
    for (const auto& observer : *snapshot) {
        // Checked right before the call, since an earlier callback in this same loop may have
        // removed the observer.
        if (observer->removed.load(std::memory_order_acquire)) continue;
        if (!observer->name.empty() && observer->name != notification.name) continue;
        observer->callback(notification);
    }
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_observers->size();
}

}  // namespace platform
