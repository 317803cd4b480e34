#pragma once
// What the core needs of the desktop's input: watching the user's input
// events, the frontmost application, the pointer position, and posting
// synthetic key and pointer events. The application shell installs the
// desktop's backend; until then (and in tests that install no fake) a null
// backend watches nothing, knows no application or pointer and posts
// nothing.
//
// Header only: the front is a pointer and a null object.
//
// Event types and masks use one numbering: a mask holds bit (1 << type) for
// each type it selects.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

enum InputEventType : int {
    kInputMouseMoved = 5,
    kInputLeftMouseDragged = 6,
    kInputKeyDown = 10,
    kInputKeyUp = 11,
};

constexpr std::uint64_t inputEventMask(int type) { return std::uint64_t(1) << type; }

// The key code the backend maps to its Escape key.
constexpr std::uint16_t kVirtualKeyEscape = 53;

struct InputEvent {
    int type = 0;
};

struct DesktopPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const DesktopPoint&, const DesktopPoint&) = default;
};

class DesktopEvents {
public:
    using MonitorHandler = std::function<void(const InputEvent&)>;
    using MonitorId = std::uint64_t;

    virtual ~DesktopEvents() = default;

    // Calls the handler, on any thread, for each event of the mask that goes
    // to other applications (global) or to this one (local; the event goes
    // on unchanged). Returns 0 when the backend cannot watch.
    virtual MonitorId addGlobalMonitor(std::uint64_t mask, MonitorHandler handler) = 0;
    virtual MonitorId addLocalMonitor(std::uint64_t mask, MonitorHandler handler) = 0;
    // Unknown ids are ignored.
    virtual void removeMonitor(MonitorId id) = 0;

    // The identifier of the frontmost application, when one is known.
    virtual std::optional<std::string> frontmostApplicationId() const = 0;
    // The identifier the desktop's screen saver runs under; empty when the
    // backend knows none.
    virtual std::string screenSaverApplicationId() const = 0;
    // The pointer's position; nothing when the backend cannot tell.
    virtual std::optional<DesktopPoint> pointerLocation() const = 0;
    // Posts a synthetic event to the session; false when it could not be made.
    virtual bool postKeyEvent(std::uint16_t virtualKey, bool keyDown) = 0;
    virtual bool postMouseMoved(DesktopPoint point) = 0;

    // The installed backend, or the null backend. The installed object must
    // outlive its installation; install(nullptr) restores the null backend.
    static DesktopEvents& instance();
    static void install(DesktopEvents* backend);
};

namespace desktopevents_detail {

class NullDesktopEvents final : public DesktopEvents {
public:
    MonitorId addGlobalMonitor(std::uint64_t, MonitorHandler) override { return 0; }
    MonitorId addLocalMonitor(std::uint64_t, MonitorHandler) override { return 0; }
    void removeMonitor(MonitorId) override {}
    std::optional<std::string> frontmostApplicationId() const override { return std::nullopt; }
    std::string screenSaverApplicationId() const override { return {}; }
    std::optional<DesktopPoint> pointerLocation() const override { return std::nullopt; }
    bool postKeyEvent(std::uint16_t, bool) override { return false; }
    bool postMouseMoved(DesktopPoint) override { return false; }
};

inline std::atomic<DesktopEvents*> g_installed{nullptr};

}  // namespace desktopevents_detail

inline DesktopEvents& DesktopEvents::instance() {
    // Never destroyed: threads may still ask while the process ends.
    static DesktopEvents* const nullBackend = new desktopevents_detail::NullDesktopEvents;
    DesktopEvents* installed = desktopevents_detail::g_installed.load();
    return installed ? *installed : *nullBackend;
}

inline void DesktopEvents::install(DesktopEvents* backend) { desktopevents_detail::g_installed.store(backend); }

}  // namespace platform
