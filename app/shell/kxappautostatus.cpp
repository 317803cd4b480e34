// KXAppAutoStatus: the idle tick, the input monitors and the requests of
// the system events.
#include "app/shell/kxappautostatus.h"

#include <chrono>
#include <utility>

#include "app/common/kxshellmainwindow.h"
#include "app/shell/kxappavailability.h"
#include "app/shell/kxappavailabilitycore.h"
#include "platform/desktopevents.h"
#include "platform/mainloop.h"

namespace {

// The same three types as kIdleInputMask. A type added to one has to be added to the other, or its
// events are not asked for or are dropped here.
bool kxIdleCountsAsInput(int type) {
    return type == platform::kInputMouseMoved || type == platform::kInputLeftMouseDragged ||
           type == platform::kInputKeyDown;
}

}  // namespace

KXAppAutoStatus::KXAppAutoStatus(Environment environment) : m_env(std::move(environment)) {}

KXAppAutoStatus::~KXAppAutoStatus() {
    // An object that never installed anything skips the removal and so does not reach for the
    // event and timer singletons.
    if (m_idleTimer || m_mMonitorGlocal || m_mMonitorMlocal) removeMonitorForMouseEvent();
}

std::uint64_t KXAppAutoStatus::userKind() const { return m_env.userKind ? m_env.userKind() : 0; }

// Ties the mask to the platform's event types: a change on one side alone stops the build.
static_assert(KXAppAutoStatus::kIdleInputMask == (platform::inputEventMask(platform::kInputMouseMoved) |
                                                  platform::inputEventMask(platform::kInputLeftMouseDragged) |
                                                  platform::inputEventMask(platform::kInputKeyDown)));

// Starts from a clean state, so a repeated call leaves one timer and one pair of monitors. The
// handlers hold a plain this, which is why the destructor removes them.
void KXAppAutoStatus::insertMonitorForMouseEvent() {
    removeMonitorForMouseEvent();
    installDisabledIdleTimer(false);
    platform::DesktopEvents& events = platform::DesktopEvents::instance();
    // The handlers may run on any thread; monitorForEventsMatching posts.
    auto handler = [this](const platform::InputEvent& event) { monitorForEventsMatching(event); };
    if (!m_mMonitorGlocal) m_mMonitorGlocal = events.addGlobalMonitor(kIdleInputMask, handler);
    if (!m_mMonitorMlocal) m_mMonitorMlocal = events.addLocalMonitor(kIdleInputMask, handler);
}

void KXAppAutoStatus::removeMonitorForMouseEvent() {
    uninstallDisabledIdleTimer();
    platform::DesktopEvents& events = platform::DesktopEvents::instance();
    if (m_mMonitorGlocal) events.removeMonitor(m_mMonitorGlocal);
    if (m_mMonitorMlocal) events.removeMonitor(m_mMonitorMlocal);
    // Zero means not installed; a second removal then finds nothing to do.
    m_mMonitorGlocal = 0;
    m_mMonitorMlocal = 0;
}

void KXAppAutoStatus::monitorForEventsMatching(const platform::InputEvent& event) {
    if (!kxIdleCountsAsInput(event.type)) return;
    // The count belongs to the main thread, so the reset is posted there. Only the idle count is
    // cleared: m_idleTimerCountNext runs on through input.
    m_alive.postWhileAlive([this] {
        m_idleTimerCount = 0;
        doCheckUserAvailableState();
    });
}

void KXAppAutoStatus::installDisabledIdleTimer(bool) {
    uninstallDisabledIdleTimer();
    m_idleTimerCount = 0;
    // The tick checks this token first, so one that fires after the object is gone does not touch
    // it.
    std::weak_ptr<bool> alive = m_alive.weak();
    m_idleTimer = platform::MainLoop::instance().addTimer(std::chrono::seconds(1), true, [this, alive] {
        if (!alive.expired()) testIdleTimerDisabledFunc();
    });
}

void KXAppAutoStatus::uninstallDisabledIdleTimer() {
    if (!m_idleTimer) return;
    platform::MainLoop::instance().cancelTimer(m_idleTimer);
    m_idleTimer = 0;
}

void KXAppAutoStatus::testIdleTimerDisabledFunc() {
    // The counts stand still while the core is not connected.
    if (!m_env.availability->availabilityCore().isLoggedIn()) return;
    // Two counts advance together, one per second. The first measures time without input; the
    // second measures time since the last restoring request and limits how often those are made.
    ++m_idleTimerCount;
    ++m_idleTimerCountNext;
    doCheckUserAwayState();
}

// Runs on each counted tick. Wanted presence 0 or 6 is left alone; 6 is what doOfflineClick
// requests.
void KXAppAutoStatus::doCheckUserAwayState() {
    KXAppAvailabilityCore& core = m_env.availability->availabilityCore();
    if (!m_env.availability->hostIsReachable() || !core.isLoggedIn()) return;
    const std::int32_t wanted = core.wantsPresence();
    if (wanted == 0 || wanted == 6) return;
    if (m_idleTimerCount < kIdleAwayTicks) return;
    // Cleared even when no request follows, so the next look comes another kIdleAwayTicks later.
    m_idleTimerCount = 0;
    // Compared with what presenceSentFor gives for this user kind, not with 3 itself, so that a
    // kind for which another value is sent is not asked again each time.
    if (core.ownPresence() != KXAppAvailability::presenceSentFor(userKind(), 3)) m_env.availability->requestPresence(3);
}

// Called on input. Goes back to the wanted presence when the current one differs and
// kIdleRestoreTicks have been counted since the last restore. Input that comes too early is not
// remembered; a later event has to trigger the change.
void KXAppAutoStatus::doCheckUserAvailableState() {
    KXAppAvailabilityCore& core = m_env.availability->availabilityCore();
    if (!m_env.availability->hostIsReachable() || !core.isLoggedIn()) return;
    const std::int32_t wanted = core.wantsPresence();
    if (wanted == 0 || wanted == 6) return;
    if (core.ownPresence() != KXAppAvailability::presenceSentFor(userKind(), wanted) &&
        m_idleTimerCountNext >= kIdleRestoreTicks) {
        m_idleTimerCountNext = 0;
        m_env.availability->requestPresence(wanted);
    }
}

void KXAppAutoStatus::doCheckUserReconnectAvailableState() {
    KXAppAvailabilityCore& core = m_env.availability->availabilityCore();
    if (core.isLoggedIn() || !core.isLoginUser() || !m_env.availability->hostIsReachable()) return;
    const std::int32_t wanted = core.wantsPresence();
    // The count has to be 48 or more. It does not advance while logged out, as
    // testIdleTimerDisabledFunc returns early, so those ticks come from time spent logged in.
    if (wanted == 0 || wanted == 6 || core.ownPresence() == wanted || m_idleTimerCountNext <= 47) return;
    m_env.availability->requestPresence(wanted);
    m_idleTimerCountNext = 0;
}

// ---- requests of the system events ----
// Each runs at once on the main thread and on a later turn from elsewhere.

#define KX_IDLE_ON_MAIN_THREAD(step)                      \
    if (!platform::MainLoop::instance().isMainThread()) { \
        m_alive.postWhileAlive([this] { step(); });       \
        return;                                           \
    }

// Called from another thread, the macro posts this same method and returns; the posted call then
// passes the thread check and makes the request.
void KXAppAutoStatus::doOnlineClick() {
    KX_IDLE_ON_MAIN_THREAD(doOnlineClick)
    m_env.availability->requestPresence(1);
}

void KXAppAutoStatus::doBusyClick() {
    KX_IDLE_ON_MAIN_THREAD(doBusyClick)
    m_env.availability->requestPresence(4);
}

void KXAppAutoStatus::doAwayClick() {
    KX_IDLE_ON_MAIN_THREAD(doAwayClick)
    m_env.availability->requestPresence(5);
}

void KXAppAutoStatus::doInvisibleClick() {
    KX_IDLE_ON_MAIN_THREAD(doInvisibleClick)
    m_env.availability->requestPresence(255);
}

void KXAppAutoStatus::doOfflineClick() {
    KX_IDLE_ON_MAIN_THREAD(doOfflineClick)
    m_env.availability->setIsNeedReconn(true);
    // The reconnect flag is set before this request, so it is already in place while the request
    // is handled.
    m_env.availability->requestPresence(6);
}

void KXAppAutoStatus::doClientLoginIn() {
    KX_IDLE_ON_MAIN_THREAD(doClientLoginIn)
    KXShellMainWindow* window = m_env.mainWindowController ? m_env.mainWindowController() : nullptr;
    // The window is asked for on each call rather than kept, and without one the request is
    // dropped.
    if (window) window->onReconnect();
}

void KXAppAutoStatus::doClientLoginOut() {
    KX_IDLE_ON_MAIN_THREAD(doClientLoginOut)
    KXShellMainWindow* window = m_env.mainWindowController ? m_env.mainWindowController() : nullptr;
    // Logging out goes through the main window too, not through requestPresence as the presence
    // clicks do.
    if (window) window->onUserLogOut();
}

#undef KX_IDLE_ON_MAIN_THREAD
