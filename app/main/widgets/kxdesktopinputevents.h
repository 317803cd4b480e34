#pragma once
// The desktop's input as platform::DesktopEvents reports it, for the
// automatic status and the screen-saver helper:
//
// - local monitors see this application's mouse moves (left drags while the
//   left button is held) and key presses and releases, through an event
//   filter on the application;
// - global monitors see input anywhere on the X display, found as falls of
//   the X server's idle time (MIT-SCREEN-SAVER, polled on a repeating timer
//   of the installed platform::MainLoop, which lets it share the wake-ups of
//   the loop's other timers); such input has no
//   kind of its own and is reported as a mouse move (or the first other
//   kind the monitor's mask selects). Without X11 (another platform, no
//   display, no extension) a global monitor is refused (0).
//
// The same poll reads the display's power state (DPMS), asked together with
// the idle time, for the display power handler (display sleep and wake):
// no wake-up of its own.
//
// The rest of DesktopEvents (frontmost application, pointer, synthetic
// events) is not offered here: it answers as the null backend does.
//
// Main thread: monitors are added, removed and called there.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/main/kxdisplaypowerwatch.h"
#include "platform/desktopevents.h"
#include "platform/mainloop.h"

class QEvent;

// The X server's idle time and the display's power state on a connection of
// its own.
class KXX11IdleTime {
public:
    // What a poll reads.
    struct Reading {
        std::optional<std::uint64_t> idleMilliseconds;
        std::optional<KXDisplayPowerState> displayPower;
    };

    // The display by name (":N"); empty: $DISPLAY.
    explicit KXX11IdleTime(const std::string& displayName = {});
    ~KXX11IdleTime();
    KXX11IdleTime(const KXX11IdleTime&) = delete;
    KXX11IdleTime& operator=(const KXX11IdleTime&) = delete;

    // The display is open and has the screen saver extension.
    bool isAvailable() const { return m_available; }
    // The display is open and has the power management extension (DPMS).
    bool hasDisplayPower() const { return m_displayPower; }
    // Milliseconds since the last input on the display, now (a round trip
    // to the X server); nothing when not available.
    std::optional<std::uint64_t> idleMilliseconds();
    // The display's power state, now (a round trip); nothing without the
    // extension or an answer.
    std::optional<KXDisplayPowerState> displayPower();
    // The idle time and the power state as they were at the previous call,
    // whose questions are answered by now, and the next ones asked for,
    // both in one write: a poll then never waits for the X server (the
    // first call, and the first after a round trip above, asks and waits).
    Reading readAsked();

private:
    // The sequence numbers of the questions of one poll.
    struct Asked {
        std::optional<unsigned int> idle;
        std::optional<unsigned int> power;
    };

    Asked ask(bool idle, bool power);
    Reading answer(const Asked& asked);
    void dropAsked();

    void* m_connection = nullptr;  // xcb_connection_t*
    std::uint32_t m_root = 0;
    bool m_available = false;
    bool m_displayPower = false;
    // The questions of the last readAsked, answered or not.
    std::optional<Asked> m_asked;
};

class KXDesktopInputEvents final : public QObject, public platform::DesktopEvents {
    Q_OBJECT

public:
    struct Options {
        // Watch this X display for global monitors; empty: the application's
        // own when it runs on X11 (platform "xcb"), else none.
        std::string displayName;
        std::chrono::milliseconds pollInterval{1000};
    };

    KXDesktopInputEvents() : KXDesktopInputEvents(Options()) {}
    explicit KXDesktopInputEvents(Options options);
    ~KXDesktopInputEvents() override;

    MonitorId addGlobalMonitor(std::uint64_t mask, MonitorHandler handler) override;
    MonitorId addLocalMonitor(std::uint64_t mask, MonitorHandler handler) override;
    void removeMonitor(MonitorId id) override;
    std::optional<std::string> frontmostApplicationId() const override { return std::nullopt; }
    std::string screenSaverApplicationId() const override { return {}; }
    std::optional<platform::DesktopPoint> pointerLocation() const override { return std::nullopt; }
    bool postKeyEvent(std::uint16_t, bool) override { return false; }
    bool postMouseMoved(platform::DesktopPoint) override { return false; }

    // Each poll's reading of the display's power state, from the poll that
    // follows this call on (polling runs while the handler is set, with or
    // without global monitors); an empty handler stops it. False, and never
    // called, where the X display or its power management extension is
    // missing.
    using DisplayPowerHandler = std::function<void(const std::optional<KXDisplayPowerState>&)>;
    bool setDisplayPowerHandler(DisplayPowerHandler handler);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Monitor {
        bool global = false;
        std::uint64_t mask = 0;
        MonitorHandler handler;
    };

    // The X display's connection, made on first use; null without X11.
    KXX11IdleTime* x11();
    void poll();
    void deliver(bool global, int type);
    void updateWatching();
    void stopPolling();

    Options m_options;
    std::unique_ptr<KXX11IdleTime> m_idle;
    platform::MainLoop::TimerId m_poll = 0;
    // Dropped with this object: a poll the loop still holds does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::optional<std::uint64_t> m_lastIdle;
    std::map<MonitorId, Monitor> m_monitors;
    DisplayPowerHandler m_displayPower;
    MonitorId m_next = 1;
    bool m_filtering = false;
};
