#pragma once
// The automatic status. A one-second tick counts the seconds without input
// while the core is connected; 300 of them request the automatic away (3,
// applied as away); the first input after that (at most once per 5 ticks)
// requests the wanted presence back. Either is requested only when it would
// change the presence the core holds: every request reaches every contact.
// Input comes from the desktop's monitors (platform::DesktopEvents): mouse
// moves, left drags and key presses, in this application and elsewhere. The
// system events' requests (KXWatcherHandler: sleep, wake, screen saver, lock)
// are the do...Click members. The application delegate owns one and
// forwards its idle and system-event methods here.
//
// Main thread only, except monitorForEventsMatching(), which the monitors
// may call from any thread, and the do...Click members, which post from
// other threads.
#include <cstdint>
#include <functional>
#include <memory>

#include "app/common/kxalivetoken.h"

class KXAppAvailability;
class KXShellMainWindow;

namespace platform {
struct InputEvent;
}  // namespace platform

class KXAppAutoStatus {
public:
    // Every input event of the mask (mouse moved, left drag, key down) that
    // the desktop's monitors report.
    static constexpr std::uint64_t kIdleInputMask = 1120;
    static constexpr std::uint64_t kIdleAwayTicks = 300;
    static constexpr std::uint64_t kIdleRestoreTicks = 5;

    // What the automatic status works with; the pointer is not owned and
    // outlives it; empty functions answer kind 0 and no window.
    struct Environment {
        // The connection state, the host's availability, and where the
        // presence requests go.
        KXAppAvailability* availability = nullptr;
        // The presence kind the user last chose.
        std::function<std::uint64_t()> userKind;
        // The main window's controller, once made.
        std::function<KXShellMainWindow*()> mainWindowController;
    };

    explicit KXAppAutoStatus(Environment environment);
    ~KXAppAutoStatus();
    KXAppAutoStatus(const KXAppAutoStatus&) = delete;
    KXAppAutoStatus& operator=(const KXAppAutoStatus&) = delete;

    // The input monitors and the idle tick.
    void insertMonitorForMouseEvent();
    void removeMonitorForMouseEvent();
    void monitorForEventsMatching(const platform::InputEvent& event);
    void installDisabledIdleTimer(bool ignored);
    void uninstallDisabledIdleTimer();
    void testIdleTimerDisabledFunc();
    void doCheckUserAwayState();
    void doCheckUserAvailableState();
    void doCheckUserReconnectAvailableState();
    std::uint64_t idleTimerCount() const { return m_idleTimerCount; }
    std::uint64_t idleTimerCountNext() const { return m_idleTimerCountNext; }
    bool idleTimerRunning() const { return m_idleTimer != 0; }

    // Requests of the system events.
    void doOnlineClick();
    void doBusyClick();
    void doAwayClick();
    void doInvisibleClick();
    void doOfflineClick();
    void doClientLoginIn();
    // The main window's onUserLogOut: offline shown and wanted, a quiet
    // logout.
    void doClientLoginOut();

private:
    std::uint64_t userKind() const;

    Environment m_env;
    KXAliveToken m_alive;
    std::uint64_t m_mMonitorMlocal = 0;  // platform::DesktopEvents monitor ids
    std::uint64_t m_mMonitorGlocal = 0;
    std::uint64_t m_idleTimer = 0;  // a platform::MainLoop timer id
    std::uint64_t m_idleTimerCount = 0;
    std::uint64_t m_idleTimerCountNext = 0;
};
