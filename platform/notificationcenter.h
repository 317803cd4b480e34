#pragma once
// Named notifications within the process: a poster names an event, gives a
// sender and a user-info dictionary, and every observer of that name runs
// synchronously on the poster's thread, in registration order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/object.h"
#include "platform/value.h"

namespace platform {

struct Notification {
    std::string name;
    ObjectRef object;
    Dictionary userInfo;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    using ObserverToken = std::uint64_t;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's centre (lives for the process).
    static NotificationCenter& defaultCenter();

    // Observes the name (empty: every name). Returns a non-zero token, or 0
    // for an empty callback (nothing registered).
    ObserverToken addObserver(const std::string& name, Callback callback);
    // Unknown tokens are ignored. Safe from inside a callback: an observer
    // removed during a post is not called afterwards by that post. A call
    // that another thread has already started is not waited for.
    void removeObserver(ObserverToken token);

    // Calls the observers of the name on the calling thread, in registration
    // order; an empty name posts nothing. Observers added during the post
    // are called from the next post on.
    void post(const std::string& name, ObjectRef sender = nullptr, Dictionary userInfo = {});
    void post(const Notification& notification);

    std::size_t observerCount() const;

private:
    struct Observer {
        ObserverToken token = 0;
        std::string name;
        Callback callback;
        std::atomic<bool> removed{false};
    };
    using List = std::vector<std::shared_ptr<Observer>>;

    mutable std::mutex m_mutex;
    // Replaced whole on every change; a post walks the list it took.
    std::shared_ptr<const List> m_observers = std::make_shared<const List>();
    ObserverToken m_nextToken = 1;
};

}  // namespace platform
