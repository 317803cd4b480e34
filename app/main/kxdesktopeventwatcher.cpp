// KXDesktopEventWatcher: the login manager's, the session's and the screen
// saver's signals, the display's power, and network changes, as system
// events.
#include "app/main/kxdesktopeventwatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QNetworkInformation>
#include <QVersionNumber>

#include <unistd.h>

#include <iostream>

#include "app/common/kxdesktopbus.h"

namespace {

const QString kKXLoginService = QStringLiteral("org.freedesktop.login1");
const QString kKXLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kKXLoginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kKXLoginSession = QStringLiteral("org.freedesktop.login1.Session");

struct KXScreenSaverService {
    const char* service;
    const char* path;
};
constexpr KXScreenSaverService kKXScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

void kxDesktopEventsLog(const std::string& line) { std::cerr << "KX: " << line << '\n'; }

bool kxDesktopEventsHasService(const QDBusConnection& bus, const QString& name) {
    const QDBusConnectionInterface* daemon = bus.interface();
    return daemon && daemon->isServiceRegistered(name).value();
}

// Whether Qt's default network backend may load. Before Qt 6.5 it is
// NetworkManager's alone, and asking for it loads every backend plugin with
// its libraries (GLib's GIO among them, some 1.2 MiB resident) only to fail
// when NetworkManager is not on the system bus.
bool kxDesktopEventsNetworkBackendMayLoad(const QDBusConnection& system) {
    if (QVersionNumber::fromString(QLatin1String(qVersion())) >= QVersionNumber(6, 5)) return true;
    return system.isConnected() && kxDesktopEventsHasService(system, QStringLiteral("org.freedesktop.NetworkManager"));
}

}  // namespace

KXDesktopEventWatcher::KXDesktopEventWatcher(QObject* parent) : QObject(parent) {}

KXDesktopEventWatcher::~KXDesktopEventWatcher() = default;

void KXDesktopEventWatcher::setHandlers(Handlers handlers) { m_handlers = std::move(handlers); }

void KXDesktopEventWatcher::start(const Options& options) {
    if (m_started) return;
    m_started = true;

    QDBusConnection system = KXDesktopBus::system();
    if (system.isConnected()) {
        system.connect(kKXLoginService, kKXLoginPath, kKXLoginManager, QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)));
        system.connect(kKXLoginService, kKXLoginPath, kKXLoginManager, QStringLiteral("PrepareForShutdown"), this,
                       SLOT(prepareForShutdown(bool)));
        if (!kxDesktopEventsHasService(system, kKXLoginService)) {
            kxDesktopEventsLog("no login manager on the system bus: sleep, wake and lock are not reported");
        } else {
            const QString id = options.sessionId.isEmpty() ? qEnvironmentVariable("XDG_SESSION_ID") : options.sessionId;
            QDBusMessage lookUp = id.isEmpty()
                                      ? QDBusMessage::createMethodCall(kKXLoginService, kKXLoginPath, kKXLoginManager,
                                                                       QStringLiteral("GetSessionByPID"))
                                      : QDBusMessage::createMethodCall(kKXLoginService, kKXLoginPath, kKXLoginManager,
                                                                       QStringLiteral("GetSession"));
            if (id.isEmpty())
                lookUp << static_cast<uint>(::getpid());
            else
                lookUp << id;
            auto* pending = new QDBusPendingCallWatcher(system.asyncCall(lookUp), this);
            connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *call;
                if (reply.isError()) {
                    kxDesktopEventsLog("this session is unknown to the login manager (" +
                                       reply.error().message().toStdString() + "): lock is not reported");
                    return;
                }
                watchSession(reply.value().path());
            });
        }
    }

    QDBusConnection session = KXDesktopBus::session();
    if (session.isConnected()) {
        bool any = false;
        for (const KXScreenSaverService& saver : kKXScreenSavers) {
            const QString service = QString::fromLatin1(saver.service);
            session.connect(service, QString::fromLatin1(saver.path), service, QStringLiteral("ActiveChanged"), this,
                            SLOT(screenSaverActiveChanged(bool)));
            any = any || kxDesktopEventsHasService(session, service);
        }
        if (!any) kxDesktopEventsLog("no screen saver on the session bus: its start is not reported");
    }

    if (options.watchNetwork) {
        if (kxDesktopEventsNetworkBackendMayLoad(system) && QNetworkInformation::loadDefaultBackend() &&
            QNetworkInformation::instance()) {
            connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this, [this] {
                if (m_handlers.networkChanged) m_handlers.networkChanged();
            });
        } else {
            kxDesktopEventsLog("no network information backend: network changes are found by polling only");
        }
    }
}

void KXDesktopEventWatcher::watchSession(const QString& path) {
    QDBusConnection system = KXDesktopBus::system();
    m_sessionPath = path;
    system.connect(kKXLoginService, path, kKXLoginSession, QStringLiteral("Lock"), this, SLOT(sessionLock()));
    system.connect(kKXLoginService, path, kKXLoginSession, QStringLiteral("Unlock"), this, SLOT(sessionUnlock()));
    system.connect(kKXLoginService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                   QStringLiteral("PropertiesChanged"), this,
                   SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void KXDesktopEventWatcher::prepareForSleep(bool start) {
    workspace(start ? KXWorkspaceEvent::WillSleep : KXWorkspaceEvent::DidWake);
}

void KXDesktopEventWatcher::prepareForShutdown(bool start) {
    // A cancelled shutdown (false) has no event.
    if (start) workspace(KXWorkspaceEvent::WillPowerOff);
}

void KXDesktopEventWatcher::sessionLock() { distributed("com.apple.screenIsLocked"); }

void KXDesktopEventWatcher::sessionUnlock() { distributed("com.apple.screenIsUnlocked"); }

void KXDesktopEventWatcher::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                     const QStringList&) {
    if (interface != kKXLoginSession) return;
    const auto active = changed.find(QStringLiteral("Active"));
    if (active == changed.end()) return;
    workspace(active->toBool() ? KXWorkspaceEvent::SessionDidBecomeActive : KXWorkspaceEvent::SessionDidResignActive);
}

void KXDesktopEventWatcher::screenSaverActiveChanged(bool active) {
    distributed(active ? "com.apple.screensaver.didstart" : "com.apple.screensaver.didstop");
}

void KXDesktopEventWatcher::displayPowerRead(const std::optional<KXDisplayPowerState>& state) {
    if (const std::optional<KXWorkspaceEvent> event = m_displayPower.read(state)) workspace(*event);
}

void KXDesktopEventWatcher::workspace(KXWorkspaceEvent event) {
    if (m_handlers.workspace) m_handlers.workspace(event);
}

void KXDesktopEventWatcher::distributed(const char* name) {
    if (m_handlers.distributed) m_handlers.distributed(name);
}
