#pragma once
// Turns the desktop's system events into the application delegate's
// presence requests, quiet logouts and reconnects:
//
//   will sleep           logged in: appear offline; else offline and a quiet logout
//   did wake             wanted presence not 0 or 6: the next test timer is
//                        15 s; logged in: online; else offline, a quiet
//                        logout and a reconnect
//   screens sleep        away            screens wake    online (a later turn)
//   will power off       offline and a quiet logout
//   session active       online          session inactive  appear offline
//   screen saver starts, screen locked: away; screen unlocked: online
//   the network changed  the service host is checked again
//
// Every request goes through the delegate's filter, so a chosen offline or
// appear offline stays. Requests go to KXAppDelegate::sharedDelegate(); with
// none, nothing happens. Main thread.
#include <string>

#include "app/common/kxsystemeventsource.h"

class KXWatcherHandler {
public:
    KXWatcherHandler() = default;
    ~KXWatcherHandler();
    KXWatcherHandler(const KXWatcherHandler&) = delete;
    KXWatcherHandler& operator=(const KXWatcherHandler&) = delete;

    // The process's handler, watching the installed source from its first
    // use on (never destroyed).
    static KXWatcherHandler& sharedHandler();

    // Watches `source` (the installed one when null; nothing when there is
    // none); uninstallWatcherHandler() stops.
    void installWatcherHandler(KXSystemEventSource* source = nullptr);
    void uninstallWatcherHandler();

    void allWorkspaceNotification(KXWorkspaceEvent event);
    void allDistributedNotification(const std::string& name);

private:
    KXSystemEventSource* m_source = nullptr;
};
