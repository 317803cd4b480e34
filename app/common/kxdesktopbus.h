#pragma once
// The desktop's message buses as the application reaches them: the user's
// session bus (banners, the screen saver, the tray, the launcher) and the
// system bus (the login manager's sleep, shutdown and lock signals).
//
// By default these are the buses of the user's session. A test points both
// at private buses (useAddresses) before anything connects; the connections
// made before that keep their bus. Main thread only.
//
// A bus that cannot be reached gives a disconnected connection; the first
// time that happens for a bus one line is logged, and every caller then
// treats the missing bus as "nothing happens" (no banner service, no sleep
// signals).
#include <QDBusConnection>
#include <QString>

class KXDesktopBus {
public:
    static QDBusConnection session();
    static QDBusConnection system();
    // Private buses for tests; empty texts go back to the user's own.
    static void useAddresses(const QString& sessionAddress, const QString& systemAddress);
};
