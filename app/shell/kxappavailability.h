#pragma once
// The service host's availability and the reconnection cycle: the watcher of
// the service domain, the test timer that bounds each reconnection attempt,
// the reconnect-error sheet (at most one per outage), the end of a
// reconnection, and the presences the application asks for by itself (after
// login, reconnection, idleness, sleep, lock), filtered by the kind the user
// chose. The application delegate owns one and forwards its availability
// methods here.
//
// Main thread only; the watcher's reports are posted to it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/kxalivetoken.h"
#include "platform/notificationcenter.h"

class KXAppAvailabilityCore;
class KXLoginWindow;
class KXServiceCenter;
class KXShellAlerts;
class KXShellMainWindow;

namespace platform {
class Reachability;
}  // namespace platform

class KXAppAvailability {
public:
    // What the availability works with. Every pointer is not owned and
    // outlives it; null ones fall back to the process's own (the service
    // centre, the core's proxy) or to nothing (no sheet); empty functions
    // answer nothing (no window, kind 0) and do nothing.
    struct Environment {
        KXServiceCenter* serviceCenter = nullptr;
        KXShellAlerts* alerts = nullptr;
        // Reconnects, quiet logouts, the connection state and presences.
        KXAppAvailabilityCore* availabilityCore = nullptr;
        // The main window's controller, once made.
        std::function<KXShellMainWindow*()> mainWindowController;
        // The login window after the main window replaced it.
        std::function<KXLoginWindow*()> loginWindow;
        // The presence kind the user last chose.
        std::function<std::uint64_t()> userKind;
        // The update check (automatic: true) once the host is reachable.
        std::function<void(bool)> checkUpdate;
        // The delegate's record of the connection's course (bit 4 signed
        // in, 8 reconnecting, 16 waiting for a reconnection); may be null.
        std::int64_t* status = nullptr;
    };

    explicit KXAppAvailability(Environment environment);
    ~KXAppAvailability();
    KXAppAvailability(const KXAppAvailability&) = delete;
    KXAppAvailability& operator=(const KXAppAvailability&) = delete;

    // ---- the watcher ----
    // Starts the watcher of the service domain: its reachable and
    // unreachable reports reach the two handlers below on the main thread
    // and its change notification reconnects or logs out quietly.
    void installApplicationReachability();
    // The watcher's reports (other watchers are ignored).
    void reachabilityChanged(const platform::Reachability& watcher);
    void updateInterfaceWithReachability();
    void closeInterfaceWithReachability();
    // Has the watcher check the host now (the machine's network changed).
    void recheckHostReachability();
    // The service host's availability as the watcher reports it; empty
    // until the watcher is installed (nothing is known then).
    void setHostReachability(std::function<bool()> isReachable) { m_hostIsReachable = std::move(isReachable); }
    bool hostIsReachable() const { return m_hostIsReachable && m_hostIsReachable(); }
    const std::shared_ptr<platform::Reachability>& hostReachability() const { return m_hostReachability; }

    // ---- the reconnection cycle ----
    // The one-shot test timer that bounds a reconnection attempt: 15 s when
    // the host is not reachable, else reconnectTime() within 15 to 60 s.
    void installLoginTestTimer(bool fromAlert);
    void uninstallLoginTestTimer();
    void loginTestTimerFunc();
    void onReconnectTimeout2();
    // The reconnect-error sheet, at most one per outage (from a lost
    // connection to the next successful reconnection or sign-in): asked for
    // again while it is up or after it was answered, it stays away and a
    // quiet retry follows instead. Retries go on behind the sheet.
    void afterAlertReconnectErrorMessage();
    // The outage is over: its sheet closes unanswered, its notice goes.
    void endReconnectOutage();
    // updateInterfaceWithReachability `delay` later (one pending at a time),
    // which reconnects when a reconnection is owed and the host is reachable.
    void scheduleReconnectRecheck(std::chrono::milliseconds delay = std::chrono::seconds(2));
    // A sign-in or a reconnection completed: the outage is over. A
    // connection that stays up KXOfflineReasons::kSteadyConnection ends the
    // row of faults.
    void connectionCameUp();
    // A disconnection was reported (any reason): the connection is down.
    void connectionEnded();
    // The stream ended by a fault (KXOfflineReasons::isStreamFault): a
    // reconnection is owed, asked for once the wait is over, and the main
    // window says why until the outage is over; a reconnect-error sheet of
    // this outage tells the fault. The wait is 2 s after the network's
    // failure (a cut connection is tried again at once, however often);
    // after any other fault 2 s doubled for each fault of the row before it
    // (a server that ends every stream the same way, or keeps asking for a
    // later sign-in, is not asked again every two seconds).
    void reconnectAfterFault(int reason);
    // The faults of the row so far (none of them the network's).
    std::uint32_t faultsInARow() const { return m_faultsInARow; }
    // What the main window shows of the outage (empty: nothing), and its
    // showing on a main window made after the outage began.
    const std::string& connectionNotice() const { return m_connectionNotice; }
    void showConnectionNotice();
    // No reconnection comes by itself (the service's word about the
    // account, an offline the user chose): the reconnection cycle ends (its
    // timer, the owed reconnection, the status button's spinner) and the
    // notice that said one would come goes.
    void noReconnectComing();
    // The presence shown changed: shown offline because the user chose it
    // (the wanted presence, set right after, is offline), no reconnection
    // comes either.
    void presenceShown(std::uint64_t kind);
    void onReconnectFailed();
    void onReconnectSuccess();
    std::int64_t reconnectTime() const { return m_reconnectTime; }
    void setReconnectTime(std::int64_t seconds) { m_reconnectTime = seconds; }
    // Attempts left before the reconnect-error sheet.
    std::uint64_t reconnectCount() const { return m_reconnectCount; }
    void setReconnectCount(std::uint64_t count) { m_reconnectCount = count; }
    // A reconnection is wanted.
    bool isNeedReconn() const { return m_isNeedReconn; }
    void setIsNeedReconn(bool value) { m_isNeedReconn = value; }
    bool loginTestTimerRunning() const { return m_loginTestTimer != 0; }
    bool reconnectSheetShown() const { return m_alertTemp; }
    // This outage had its sheet already, and the user has not asked for an
    // attempt from it since.
    bool reconnectSheetShownThisOutage() const { return m_reconnectSheetShown; }

    // ---- presences ----
    // The presence to apply for a request, given the presence the user chose.
    static std::int32_t checkPresence(std::uint64_t userKind, std::int32_t requested);
    // The presence changeUserStatus asks the core for on a request (the
    // automatic away, 3, goes out as away, 5); 0 when it asks for none.
    static std::int32_t presenceSentFor(std::uint64_t userKind, std::int32_t requested);
    // Applies a presence the application asks for by itself: offline always
    // applies; any other goes through checkPresence() against the user's
    // own choice, to the main window's display and to the core.
    void changeUserStatus(std::int32_t kind);
    // An automatic presence request (the handler set by a test, else
    // changeUserStatus).
    void requestPresence(std::int32_t kind);
    // Where the automatic presence requests go (changeUserStatus when
    // empty); a test records them.
    void setPresenceRequestHandler(std::function<void(std::int32_t)> handler) {
        m_presenceRequestHandler = std::move(handler);
    }
    KXAppAvailabilityCore& availabilityCore() const;
    // Shows offline (current kind 6) and logs the core out quietly.
    void takeOfflineQuietly();
    void setCurrentkindOffline();
    // Shows offline, unless it does already (the stream is down).
    void showOffline();

private:
    KXServiceCenter& serviceCenter() const;
    KXShellMainWindow* mainWindowController() const;
    // The outage's fault and its notice are over.
    void clearConnectionNotice();

    Environment m_env;
    KXAliveToken m_alive;
    std::vector<platform::NotificationCenter::ObserverToken> m_observers;
    std::function<bool()> m_hostIsReachable;
    std::uint64_t m_reconnectCount = 0;
    bool m_isNeedReconn = false;
    bool m_alertTemp = false;                  // the reconnect-error sheet is up
    bool m_reconnectSheetShown = false;        // in this outage
    std::uint64_t m_reconnectSheetTicket = 0;  // to withdraw it
    bool m_reconnectRecheckPending = false;
    std::uint64_t m_loginTestTimer = 0;  // a platform::MainLoop timer id
    std::int64_t m_reconnectTime = 0;
    // The outage's last fault (its sheet tells it) and its notice.
    std::optional<int> m_outageFault;
    std::string m_connectionNotice;
    // The main-loop timer that ends the row of faults once a connection
    // has stayed up kSteadyConnection (0: none runs), and the row.
    std::uint64_t m_steadyTimer = 0;
    std::uint32_t m_faultsInARow = 0;
    std::shared_ptr<platform::Reachability> m_hostReachability;
    std::function<void(std::int32_t)> m_presenceRequestHandler;
};
