#pragma once
// The life of an object that posts work to the main loop: the object holds
// a token as a member, and what it posts through the token runs only while
// the object lives. The object is made and destroyed on the main thread and
// a posted task is tested there when it runs, so no task runs during or
// after its owner's destruction. Closures the owner hands to others (an
// alert's completion, a callback of another thread) take weak() and test it
// themselves before they touch the owner.
#include <chrono>
#include <functional>
#include <memory>

class KXAliveToken {
public:
    KXAliveToken() = default;
    // A copy would live on past its owner.
    KXAliveToken(const KXAliveToken&) = delete;
    KXAliveToken& operator=(const KXAliveToken&) = delete;

    // Queues `task` on the main loop (from any thread); it runs only if the
    // token's owner still lives then.
    void postWhileAlive(std::function<void()> task) const;
    // The same after `delay`.
    void postWhileAliveAfter(std::chrono::milliseconds delay, std::function<void()> task) const;
    // Expires when the owner goes.
    std::weak_ptr<bool> weak() const { return m_alive; }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
