/*
 * Wraps each task in a test of the token's weak pointer before posting it to the main loop, so a
 * task whose owner has gone is dropped unrun.
 */
#include "app/common/kxalivetoken.h"

#include <utility>

#include "platform/mainloop.h"

void KXAliveToken::postWhileAlive(std::function<void()> task) const {
    platform::MainLoop::instance().post([alive = weak(), task = std::move(task)] {
        if (!alive.expired()) task();
    });
}

void KXAliveToken::postWhileAliveAfter(std::chrono::milliseconds delay, std::function<void()> task) const {
    platform::MainLoop::instance().postDelayed(delay, [alive = weak(), task = std::move(task)] {
        if (!alive.expired()) task();
    });
}
