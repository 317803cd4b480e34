#pragma once
// Keeps the machine from idling while the user gives no input: with the
// switch on, a repeating one-second timer on the main loop counts ticks, and
// every mouse move, left-button drag or key press (seen by an input monitor
// of platform::DesktopEvents) sets the count back to 0. After 50 ticks
// without input the keep-awake action runs and counting starts again: it
// dismisses the screen saver when that is the frontmost application (Escape
// down and up), else it nudges the pointer by (-4, -1) and back, turning a
// step that would leave the screen's top-left corner around.
//
// Threads: monitor handlers may run on any thread; ticks and input both
// change the count only on the main thread, through posts (so they keep
// their order), and the action runs there. The switch and its timer and
// monitors sit behind m_mutex. Posts outstanding when the helper goes away
// find it gone and do nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktopevents.h"
#include "platform/mainloop.h"

class KXScreenSaverHelper {
public:
    // Ticks without input before the keep-awake action.
    static constexpr std::int64_t kIdleTicks = 50;
    static constexpr std::chrono::milliseconds kTickInterval{1000};
    // Mouse moved, left mouse dragged, key down.
    static constexpr std::uint64_t kInputMask = platform::inputEventMask(platform::kInputMouseMoved) |
                                                platform::inputEventMask(platform::kInputLeftMouseDragged) |
                                                platform::inputEventMask(platform::kInputKeyDown);

    // Made on first use; lives for the process.
    static KXScreenSaverHelper* sharedInstance();

    // Switched off. The application uses sharedInstance(); tests make their own.
    KXScreenSaverHelper();
    // Removes both monitors and stops the timer.
    ~KXScreenSaverHelper();
    KXScreenSaverHelper(const KXScreenSaverHelper&) = delete;
    KXScreenSaverHelper& operator=(const KXScreenSaverHelper&) = delete;

    // Sets the switch, stops the timer and removes the monitors; when the
    // switch is now on, starts the timer and installs the monitors again.
    void setIdleTimerDisabled(bool idleTimerDisabled);
    bool isIdleTimerDisabled() const;

    // Stops any timer, sets the count to 0 and starts the repeating tick on
    // the main loop.
    void installDisabledIdleTimer(const void* sender = nullptr);
    void uninstallDisabledIdleTimer();
    // Replaces both monitors by new ones for kInputMask.
    void insertMonitorForMouseEvent(const void* sender = nullptr);
    void removeMonitorForMouseEvent(const void* sender = nullptr);
    // A monitored event: the three input kinds set the count to 0.
    void monitorForEventsMatching(const platform::InputEvent& event);
    // One tick: count plus one on the main thread; at kIdleTicks the count
    // goes back to 0 and the keep-awake action runs.
    void testIdleTimerDisabledFunc();

    std::int64_t idleTimerCount() const;
    bool hasIdleTimer() const;

    static std::optional<std::string> activeAppBundleIdentifier();
    static bool activeAppIsScreenSaverEngine();
    static void dismissScreenSaverAppIfActive();
    static void moveMouseToPoint(platform::DesktopPoint point);

private:
    // What posted work needs; it holds it weakly.
    struct State {
        std::atomic<std::int64_t> count{0};
    };

    // Post the change of the count to the main thread.
    static void postTick(std::weak_ptr<State> state);
    static void postReset(std::weak_ptr<State> state);

    std::shared_ptr<State> m_state = std::make_shared<State>();

    mutable std::mutex m_mutex;  // guards the fields below
    bool m_idleTimerDisabled = false;
    platform::MainLoop::TimerId m_idleTimer = 0;
    platform::DesktopEvents::MonitorId mMonitorMlocal = 0;
    platform::DesktopEvents::MonitorId mMonitorGlocal = 0;
};
