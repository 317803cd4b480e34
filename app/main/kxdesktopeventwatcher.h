#pragma once
// The desktop's system events over D-Bus, as KXSystemEventSource reports
// them:
//
//   login manager (system bus) PrepareForSleep(true / false)   will sleep / did wake
//                              PrepareForShutdown(true)        will power off
//   this session's object      Lock / Unlock                   "com.apple.screenIsLocked" / "...Unlocked"
//                              Active changing to true / false session active / inactive
//   screen saver (session bus, org.freedesktop.ScreenSaver or org.gnome.ScreenSaver)
//                              ActiveChanged(true / false)     "com.apple.screensaver.didstart" / "...didstop"
//
// and, when asked, a change of the machine's network (QNetworkInformation,
// where Qt has a backend for it). The display's own sleep and wake
// (ScreensDidSleep / ScreensDidWake) come from the X server's power state,
// which the input side reads with the idle time (KXDesktopInputEvents) and
// hands to displayPowerRead(); desktops whose session announces its power
// saving over D-Bus do so each in a way of its own, and none of those is
// heard here. A missing bus or service is logged once and then simply
// reports nothing; no call here waits for a reply (this session's object is
// looked up asynchronously).
//
// Main thread: handlers are called from Qt's event loop.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

#include "app/common/kxsystemeventsource.h"
#include "app/main/kxdisplaypowerwatch.h"

class KXDesktopEventWatcher final : public QObject, public KXSystemEventSource {
    Q_OBJECT

public:
    struct Options {
        // The login manager's id of this session; empty: $XDG_SESSION_ID,
        // else the session of this process.
        QString sessionId;
        // Report changes of the machine's network.
        bool watchNetwork = false;
    };

    explicit KXDesktopEventWatcher(QObject* parent = nullptr);
    ~KXDesktopEventWatcher() override;

    void setHandlers(Handlers handlers) override;
    // Subscribes to the signals (once; later calls do nothing).
    void start(const Options& options);
    void start() { start(Options()); }
    // The session object watched; empty until the look-up answered.
    const QString& sessionPath() const { return m_sessionPath; }
    // One poll's reading of the display's power (nothing: none came); a
    // change to sleep or back is reported (KXDisplayPowerWatch).
    void displayPowerRead(const std::optional<KXDisplayPowerState>& state);

private slots:
    void prepareForSleep(bool start);
    void prepareForShutdown(bool start);
    void sessionLock();
    void sessionUnlock();
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void screenSaverActiveChanged(bool active);

private:
    void watchSession(const QString& path);
    void workspace(KXWorkspaceEvent event);
    void distributed(const char* name);

    Handlers m_handlers;
    bool m_started = false;
    QString m_sessionPath;
    KXDisplayPowerWatch m_displayPower;
};
