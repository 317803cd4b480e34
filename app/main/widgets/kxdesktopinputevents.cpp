// KXDesktopInputEvents: the application's event filter and the X server's
// idle time as input monitors.
#include "app/main/widgets/kxdesktopinputevents.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>

#include <vector>

// ---- the monitors ----

KXDesktopInputEvents::KXDesktopInputEvents(Options options) : m_options(std::move(options)) {}

KXDesktopInputEvents::~KXDesktopInputEvents() {
    stopPolling();
    if (m_filtering && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

KXX11IdleTime* KXDesktopInputEvents::x11() {
    if (!m_idle) {
        const bool onX11 = !m_options.displayName.empty() || QGuiApplication::platformName() == QLatin1String("xcb");
        if (onX11) m_idle = std::make_unique<KXX11IdleTime>(m_options.displayName);
    }
    return m_idle.get();
}

platform::DesktopEvents::MonitorId KXDesktopInputEvents::addGlobalMonitor(std::uint64_t mask, MonitorHandler handler) {
    if (!handler) return 0;
    if (!x11() || !m_idle->isAvailable()) return 0;
    const MonitorId id = m_next++;
    m_monitors[id] = Monitor{true, mask, std::move(handler)};
    updateWatching();
    return id;
}

platform::DesktopEvents::MonitorId KXDesktopInputEvents::addLocalMonitor(std::uint64_t mask, MonitorHandler handler) {
    if (!handler || !QCoreApplication::instance()) return 0;
    const MonitorId id = m_next++;
    m_monitors[id] = Monitor{false, mask, std::move(handler)};
    updateWatching();
    return id;
}

void KXDesktopInputEvents::removeMonitor(MonitorId id) {
    m_monitors.erase(id);
    updateWatching();
}

bool KXDesktopInputEvents::setDisplayPowerHandler(DisplayPowerHandler handler) {
    if (handler && (!x11() || !m_idle->hasDisplayPower())) handler = nullptr;
    const bool set = handler != nullptr;
    m_displayPower = std::move(handler);
    updateWatching();
    return set;
}

void KXDesktopInputEvents::updateWatching() {
    bool anyGlobal = false;
    bool anyLocal = false;
    for (const auto& [id, monitor] : m_monitors) (monitor.global ? anyGlobal : anyLocal) = true;
    // One poll for both: the idle time and the display's power are asked
    // for together.
    const bool polling = anyGlobal || m_displayPower;
    if (polling && !m_poll) {
        m_lastIdle = m_idle ? m_idle->idleMilliseconds() : std::nullopt;
        std::weak_ptr<bool> alive = m_alive;
        m_poll = platform::MainLoop::instance().addTimer(m_options.pollInterval, true, [this, alive] {
            if (!alive.expired()) poll();
        });
    } else if (!polling) {
        stopPolling();
    }
    if (anyLocal != m_filtering) {
        if (anyLocal)
            QCoreApplication::instance()->installEventFilter(this);
        else
            QCoreApplication::instance()->removeEventFilter(this);
        m_filtering = anyLocal;
    }
}

void KXDesktopInputEvents::stopPolling() {
    if (!m_poll) return;
    platform::MainLoop::instance().cancelTimer(m_poll);
    m_poll = 0;
}

void KXDesktopInputEvents::poll() {
    if (!m_idle) return;
    // As it was at the last poll: input and the display's power are heard
    // a poll later, and the loop never waits for the X server.
    const KXX11IdleTime::Reading reading = m_idle->readAsked();
    const std::optional<std::uint64_t>& idle = reading.idleMilliseconds;
    // The idle time only grows without input; any fall means input came.
    const bool input = idle && m_lastIdle && *idle < *m_lastIdle;
    m_lastIdle = idle;
    // A handler may change the monitors and the power handler: copies.
    if (DisplayPowerHandler power = m_displayPower) power(reading.displayPower);
    if (input) deliver(true, platform::kInputMouseMoved);
}

void KXDesktopInputEvents::deliver(bool global, int type) {
    std::vector<std::pair<MonitorHandler, int>> calls;
    for (const auto& [id, monitor] : m_monitors) {
        if (monitor.global != global) continue;
        int delivered = monitor.mask & platform::inputEventMask(type) ? type : -1;
        // Global input has no kind of its own: the first kind the mask selects.
        if (global && delivered < 0) {
            for (const int kind :
                 {static_cast<int>(platform::kInputMouseMoved), static_cast<int>(platform::kInputLeftMouseDragged),
                  static_cast<int>(platform::kInputKeyDown)})
                if (monitor.mask & platform::inputEventMask(kind)) {
                    delivered = kind;
                    break;
                }
        }
        if (delivered >= 0) calls.emplace_back(monitor.handler, delivered);
    }
    // A handler may add or remove monitors.
    for (const auto& [handler, delivered] : calls) handler(platform::InputEvent{delivered});
}

bool KXDesktopInputEvents::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        deliver(false,
                mouse->buttons() & Qt::LeftButton ? platform::kInputLeftMouseDragged : platform::kInputMouseMoved);
        break;
    }
    case QEvent::KeyPress: deliver(false, platform::kInputKeyDown); break;
    case QEvent::KeyRelease: deliver(false, platform::kInputKeyUp); break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}
