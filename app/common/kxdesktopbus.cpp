/*
 * Hands out the session or system bus from a separate record for each, holding the address, a name
 * counter and whether a failure was logged. Both public getters go through kxDesktopBusConnection,
 * which reads the record on every call, so useAddresses affects the next request and not
 * connections already handed out.
 */
#include "app/common/kxdesktopbus.h"

#include <QDBusError>

#include <iostream>

namespace {

struct KXBusChoice {
    QString address;
    // A new name for each address given, so that a later test's bus never
    // gets an earlier test's connection.
    int generation = 0;
    bool missingLogged = false;
};

KXBusChoice& kxBusChoice(bool systemBus) {
    static KXBusChoice session;
    static KXBusChoice system;
    return systemBus ? system : session;
}

QDBusConnection kxDesktopBusConnection(bool systemBus) {
    KXBusChoice& choice = kxBusChoice(systemBus);
    // Qt keeps connections by name, so repeated calls within one generation share a connection;
    // after the first useAddresses the session name is "kx-session-1".
    QDBusConnection connection =
        choice.address.isEmpty()
            ? (systemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus())
            : QDBusConnection::connectToBus(
                  choice.address,
                  QStringLiteral("kx-%1-%2").arg(systemBus ? "system" : "session").arg(choice.generation));
    if (!connection.isConnected() && !choice.missingLogged) {
        choice.missingLogged = true;
        std::cerr << "KX: no " << (systemBus ? "system" : "session")
                  << " bus: " << connection.lastError().message().toStdString() << '\n';
    }
    return connection;
}

}  // namespace

QDBusConnection KXDesktopBus::session() { return kxDesktopBusConnection(false); }

QDBusConnection KXDesktopBus::system() { return kxDesktopBusConnection(true); }

void KXDesktopBus::useAddresses(const QString& sessionAddress, const QString& systemAddress) {
    for (const bool systemBus : {false, true}) {
        KXBusChoice& choice = kxBusChoice(systemBus);
        choice.address = systemBus ? systemAddress : sessionAddress;
        ++choice.generation;
        // A new address may log its own failure once, even if the previous one already did.
        choice.missingLogged = false;
    }
}
