#pragma once
// Where the desktop's system events come from: sleep and wake, power-off,
// the session becoming active or not (workspace events), and the screen
// saver's start and the screen's lock and unlock as named notifications
// ("com.apple.screensaver.didstart", "com.apple.screenIsLocked",
// "com.apple.screenIsUnlocked"; other names may arrive and are ignored by
// the receiver), and changes of the machine's network (the receiver checks
// the service host again). The application installs the desktop's source
// before the delegate starts; with none installed nothing is reported.
//
// Main thread: handlers are set and called there.
#include <functional>
#include <string>

enum class KXWorkspaceEvent {
    WillSleep,
    DidWake,
    ScreensDidSleep,
    ScreensDidWake,
    WillPowerOff,
    SessionDidBecomeActive,
    SessionDidResignActive,
};

class KXSystemEventSource {
public:
    struct Handlers {
        std::function<void(KXWorkspaceEvent)> workspace;
        std::function<void(const std::string& name)> distributed;
        std::function<void()> networkChanged;
    };

    virtual ~KXSystemEventSource() = default;
    // Replaces the handlers; empty ones stop those reports.
    virtual void setHandlers(Handlers handlers) = 0;

    // The installed source or null. It must outlive its installation;
    // install(nullptr) removes it.
    static KXSystemEventSource* installed();
    static void install(KXSystemEventSource* source);
};
