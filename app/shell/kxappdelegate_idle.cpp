// KXAppDelegate: the automatic status. A one-second tick counts the seconds
// without input while the core is connected; 300 of them request the
// automatic away (3, applied as away); the first input after that (at most
// once per 5 ticks) requests the wanted presence back. Either is requested
// only when it would change the presence the core holds: every request
// reaches every contact. Input comes from the desktop's monitors
// (platform::DesktopEvents): mouse moves, left drags and key presses, in
// this application and elsewhere. The system events' requests
// (KXWatcherHandler) are the do...Click members.
#include <chrono>

#include "app/common/kxshellmainwindow.h"
#include "app/shell/kxappavailability.h"
#include "app/shell/kxappavailabilitycore.h"
#include "app/shell/kxappdelegate.h"
#include "platform/desktopevents.h"
#include "platform/mainloop.h"

namespace {

bool kxIdleCountsAsInput(int type) {
    return type == platform::kInputMouseMoved || type == platform::kInputLeftMouseDragged ||
           type == platform::kInputKeyDown;
}

}  // namespace

static_assert(KXAppDelegate::kIdleInputMask == (platform::inputEventMask(platform::kInputMouseMoved) |
                                                platform::inputEventMask(platform::kInputLeftMouseDragged) |
                                                platform::inputEventMask(platform::kInputKeyDown)));

void KXAppDelegate::insertMonitorForMouseEvent() {
    removeMonitorForMouseEvent();
    installDisabledIdleTimer(false);
    platform::DesktopEvents& events = platform::DesktopEvents::instance();
    // The handlers may run on any thread; monitorForEventsMatching posts.
    auto handler = [this](const platform::InputEvent& event) { monitorForEventsMatching(event); };
    if (!m_mMonitorGlocal) m_mMonitorGlocal = events.addGlobalMonitor(kIdleInputMask, handler);
    if (!m_mMonitorMlocal) m_mMonitorMlocal = events.addLocalMonitor(kIdleInputMask, handler);
}

void KXAppDelegate::removeMonitorForMouseEvent() {
    uninstallDisabledIdleTimer();
    platform::DesktopEvents& events = platform::DesktopEvents::instance();
    if (m_mMonitorGlocal) events.removeMonitor(m_mMonitorGlocal);
    if (m_mMonitorMlocal) events.removeMonitor(m_mMonitorMlocal);
    m_mMonitorGlocal = 0;
    m_mMonitorMlocal = 0;
}

void KXAppDelegate::monitorForEventsMatching(const platform::InputEvent& event) {
    if (!kxIdleCountsAsInput(event.type)) return;
    postWhileAlive([this] {
        m_idleTimerCount = 0;
        doCheckUserAvailableState();
    });
}

void KXAppDelegate::installDisabledIdleTimer(bool) {
    uninstallDisabledIdleTimer();
    m_idleTimerCount = 0;
    std::weak_ptr<bool> alive = m_alive;
    m_idleTimer = platform::MainLoop::instance().addTimer(std::chrono::seconds(1), true, [this, alive] {
        if (!alive.expired()) testIdleTimerDisabledFunc();
    });
}

void KXAppDelegate::uninstallDisabledIdleTimer() {
    if (!m_idleTimer) return;
    platform::MainLoop::instance().cancelTimer(m_idleTimer);
    m_idleTimer = 0;
}

void KXAppDelegate::testIdleTimerDisabledFunc() {
    // The counts stand still while the core is not connected.
    if (!m_availability->availabilityCore().isLoggedIn()) return;
    ++m_idleTimerCount;
    ++m_idleTimerCountNext;
    doCheckUserAwayState();
}

void KXAppDelegate::doCheckUserAwayState() {
    KXAppAvailabilityCore& core = m_availability->availabilityCore();
    if (!m_availability->hostIsReachable() || !core.isLoggedIn()) return;
    const std::int32_t wanted = core.wantsPresence();
    if (wanted == 0 || wanted == 6) return;
    if (m_idleTimerCount < kIdleAwayTicks) return;
    m_idleTimerCount = 0;
    if (core.ownPresence() != KXAppAvailability::presenceSentFor(m_userKind, 3)) m_availability->requestPresence(3);
}

void KXAppDelegate::doCheckUserAvailableState() {
    KXAppAvailabilityCore& core = m_availability->availabilityCore();
    if (!m_availability->hostIsReachable() || !core.isLoggedIn()) return;
    const std::int32_t wanted = core.wantsPresence();
    if (wanted == 0 || wanted == 6) return;
    if (core.ownPresence() != KXAppAvailability::presenceSentFor(m_userKind, wanted) &&
        m_idleTimerCountNext >= kIdleRestoreTicks) {
        m_idleTimerCountNext = 0;
        m_availability->requestPresence(wanted);
    }
}

void KXAppDelegate::doCheckUserReconnectAvailableState() {
    KXAppAvailabilityCore& core = m_availability->availabilityCore();
    if (core.isLoggedIn() || !core.isLoginUser() || !m_availability->hostIsReachable()) return;
    const std::int32_t wanted = core.wantsPresence();
    if (wanted == 0 || wanted == 6 || core.ownPresence() == wanted || m_idleTimerCountNext <= 47) return;
    m_availability->requestPresence(wanted);
    m_idleTimerCountNext = 0;
}

// ---- requests of the system events ----
// Each runs at once on the main thread and on a later turn from elsewhere.

#define KX_IDLE_ON_MAIN_THREAD(step)                      \
    if (!platform::MainLoop::instance().isMainThread()) { \
        postWhileAlive([this] { step(); });               \
        return;                                           \
    }

void KXAppDelegate::doOnlineClick() {
    KX_IDLE_ON_MAIN_THREAD(doOnlineClick)
    m_availability->requestPresence(1);
}

void KXAppDelegate::doBusyClick() {
    KX_IDLE_ON_MAIN_THREAD(doBusyClick)
    m_availability->requestPresence(4);
}

void KXAppDelegate::doAwayClick() {
    KX_IDLE_ON_MAIN_THREAD(doAwayClick)
    m_availability->requestPresence(5);
}

void KXAppDelegate::doInvisibleClick() {
    KX_IDLE_ON_MAIN_THREAD(doInvisibleClick)
    m_availability->requestPresence(255);
}

void KXAppDelegate::doOfflineClick() {
    KX_IDLE_ON_MAIN_THREAD(doOfflineClick)
    m_availability->setIsNeedReconn(true);
    m_availability->requestPresence(6);
}

void KXAppDelegate::doClientLoginIn() {
    KX_IDLE_ON_MAIN_THREAD(doClientLoginIn)
    if (m_mainWindowController) m_mainWindowController->onReconnect();
}

#undef KX_IDLE_ON_MAIN_THREAD
