/*
 * Watches for a stretch without input and then acts as a user would, to keep the machine awake.
 * Turning the switch on starts a timer and two input monitors; their callbacks go through postTick
 * or postReset, which hop to the main thread before touching the counter in the shared State. The
 * tick that reaches the limit clears the counter and runs the dismissal in the same main-thread
 * turn. Timer and monitor ids are guarded by the mutex, which is not held during calls to the main
 * loop or the desktop events.
 */
#include "core/utility/kxscreensaverhelper.h"

#include <utility>

#include "core/utility/kxdispatchthreadhelp.h"

namespace kxscreensaverhelper_detail {

// Repeats the choice made by kInputMask, because monitorForEventsMatching can be handed an event
// that passed no mask.
bool isInput(int type) {
    return type == platform::kInputMouseMoved || type == platform::kInputLeftMouseDragged ||
           type == platform::kInputKeyDown;
}

}  // namespace kxscreensaverhelper_detail

KXScreenSaverHelper* KXScreenSaverHelper::sharedInstance() {
    // The object is never deleted, so its destructor does not run at process exit.
    static KXScreenSaverHelper* const instance = new KXScreenSaverHelper;
    return instance;
}

KXScreenSaverHelper::KXScreenSaverHelper() = default;

KXScreenSaverHelper::~KXScreenSaverHelper() {
    removeMonitorForMouseEvent();
    uninstallDisabledIdleTimer();
}

void KXScreenSaverHelper::setIdleTimerDisabled(bool idleTimerDisabled) {
    {
        // The lock must end with this block: the calls below take the same non-recursive mutex and
        // would deadlock.
        std::lock_guard lock(m_mutex);
        m_idleTimerDisabled = idleTimerDisabled;
    }
    // Teardown comes first even when switching on, so a repeated true restarts the count instead
    // of adding a second timer.
    uninstallDisabledIdleTimer();
    removeMonitorForMouseEvent();
    if (idleTimerDisabled) {
        installDisabledIdleTimer();
        insertMonitorForMouseEvent();
    }
}

bool KXScreenSaverHelper::isIdleTimerDisabled() const {
    std::lock_guard lock(m_mutex);
    return m_idleTimerDisabled;
}

void KXScreenSaverHelper::installDisabledIdleTimer(const void*) {
    uninstallDisabledIdleTimer();
    // A count left by an earlier timer must not shorten the first idle stretch.
    m_state->count.store(0);
    // The tick holds only the state, so a tick that outlives the helper
    // (posted just before it went) counts nothing.
    std::weak_ptr<State> state = m_state;
    const platform::MainLoop::TimerId timer =
        platform::MainLoop::instance().addTimer(kTickInterval, true, [state] { postTick(state); });
    std::lock_guard lock(m_mutex);
    m_idleTimer = timer;
}

void KXScreenSaverHelper::uninstallDisabledIdleTimer() {
    platform::MainLoop::TimerId timer = 0;
    {
        std::lock_guard lock(m_mutex);
        // Swapping in 0 claims the id under the lock, so a second caller finds 0 and does not
        // cancel the same timer again.
        std::swap(timer, m_idleTimer);
    }
    if (timer) platform::MainLoop::instance().cancelTimer(timer);
}

void KXScreenSaverHelper::insertMonitorForMouseEvent(const void*) {
    removeMonitorForMouseEvent();
    std::weak_ptr<State> state = m_state;
    // Captures the state weakly, not the helper, so an event arriving after the helper is
    // destroyed touches no freed memory.
    auto handler = [state](const platform::InputEvent& event) {
        if (kxscreensaverhelper_detail::isInput(event.type)) postReset(state);
    };
    platform::DesktopEvents& events = platform::DesktopEvents::instance();
    const auto global = events.addGlobalMonitor(kInputMask, handler);
    const auto local = events.addLocalMonitor(kInputMask, handler);
    std::lock_guard lock(m_mutex);
    mMonitorGlocal = global;
    mMonitorMlocal = local;
}

void KXScreenSaverHelper::removeMonitorForMouseEvent(const void*) {
    platform::DesktopEvents::MonitorId global = 0, local = 0;
    {
        std::lock_guard lock(m_mutex);
        std::swap(global, mMonitorGlocal);
        std::swap(local, mMonitorMlocal);
    }
    platform::DesktopEvents& events = platform::DesktopEvents::instance();
    if (global) events.removeMonitor(global);
    if (local) events.removeMonitor(local);
}

void KXScreenSaverHelper::monitorForEventsMatching(const platform::InputEvent& event) {
    if (kxscreensaverhelper_detail::isInput(event.type)) postReset(m_state);
}

void KXScreenSaverHelper::testIdleTimerDisabledFunc() { postTick(m_state); }

void KXScreenSaverHelper::postTick(std::weak_ptr<State> state) {
    KXDispatchThreadHelp::callInMainThread([state = std::move(state)] {
        auto alive = state.lock();
        if (!alive) return;
        // fetch_add returns the old count, hence the + 1: an old value of 49 makes this the 50th
        // tick and fires.
        if (alive->count.fetch_add(1) + 1 >= kIdleTicks) {
            alive->count.store(0);
            dismissScreenSaverAppIfActive();
        }
    });
}

void KXScreenSaverHelper::postReset(std::weak_ptr<State> state) {
    KXDispatchThreadHelp::callInMainThread([state = std::move(state)] {
        if (auto alive = state.lock()) alive->count.store(0);
    });
}

std::int64_t KXScreenSaverHelper::idleTimerCount() const { return m_state->count.load(); }

bool KXScreenSaverHelper::hasIdleTimer() const {
    std::lock_guard lock(m_mutex);
    return m_idleTimer != 0;
}

std::optional<std::string> KXScreenSaverHelper::activeAppBundleIdentifier() {
    return platform::DesktopEvents::instance().frontmostApplicationId();
}

bool KXScreenSaverHelper::activeAppIsScreenSaverEngine() {
    const std::optional<std::string> active = activeAppBundleIdentifier();
    const std::string screenSaver = platform::DesktopEvents::instance().screenSaverApplicationId();
    // The emptiness test keeps an unknown screen saver id from matching an empty frontmost id.
    return active && !screenSaver.empty() && *active == screenSaver;
}

void KXScreenSaverHelper::dismissScreenSaverAppIfActive() {
    platform::DesktopEvents& events = platform::DesktopEvents::instance();
    if (activeAppIsScreenSaverEngine()) {
        events.postKeyEvent(platform::kVirtualKeyEscape, true);
        events.postKeyEvent(platform::kVirtualKeyEscape, false);
        return;
    }
    // Without a known position there is nowhere to return the pointer to, so nothing is moved.
    const std::optional<platform::DesktopPoint> at = events.pointerLocation();
    if (!at) return;
    // A step towards the top-left corner, or away from it when the pointer
    // is too close to take it.
    const platform::DesktopPoint nudge{at->x < 4 ? at->x + 4 : at->x - 4, at->y < 1 ? at->y + 1 : at->y - 1};
    // From (100, 50) the pointer goes to (96, 49); from (2, 0) it goes to (6, 1). The second move
    // restores the saved position.
    moveMouseToPoint(nudge);
    moveMouseToPoint(*at);
}

void KXScreenSaverHelper::moveMouseToPoint(platform::DesktopPoint point) {
    platform::DesktopEvents::instance().postMouseMoved(point);
}
