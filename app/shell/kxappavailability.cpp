// KXAppAvailability: the service host's availability, the test timer that
// bounds each reconnection attempt, the reconnect-error sheet, the end of a
// reconnection and the filter of presence requests.
//
// The cycle, with the host reachable: a disconnection arms two retries; the
// first attempt is bounded by 15 s, each retry by 45 s; a timed-out attempt
// is logged out quietly and retried; with no retry left the sheet offers
// "Reconnect", whose attempt is bounded by 60 s; when that attempt fails the
// sheet comes again, once, while the quiet retries stay quiet. A quiet
// logout comes back as a disconnection (reason 7); it does not re-arm the
// retries while the cycle runs (bit 8 of status), or the sheet would never
// come.
//
// A fault of the stream (the network, data that could not be read, a stream
// error not about the account, ...) owes a reconnection, asked for after
// 2 s; after faults other than the network's the wait doubles with each
// such fault in a row, until a connection stays up a minute. The main
// window says what happened until the connection is back.
#include "app/shell/kxappavailability.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "app/common/kxshellalerts.h"
#include "app/common/kxshellmainwindow.h"
#include "app/common/kxtext.h"
#include "app/shell/kxappavailabilitycore.h"
#include "app/shell/kxappdebuglog.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxloginwindowview.h"
#include "app/shell/kxofflinereasons.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/reachability.h"
#include "xmpp/xml/servicedomain.h"

namespace {

constexpr std::int64_t kKXAvailabilityShortestTest = 15;
constexpr std::int64_t kKXAvailabilityLongestTest = 60;
constexpr std::int64_t kKXAvailabilityRetryTest = 45;
constexpr std::int64_t kKXAvailabilitySheetTest = 60;
constexpr std::uint64_t kKXAvailabilityRetries = 2;

}  // namespace

KXAppAvailability::KXAppAvailability(Environment environment) : m_env(std::move(environment)) {}

KXAppAvailability::~KXAppAvailability() {
    uninstallLoginTestTimer();
    if (m_steadyTimer) platform::MainLoop::instance().cancelTimer(m_steadyTimer);
    for (const auto token : m_observers) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

KXServiceCenter& KXAppAvailability::serviceCenter() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

KXShellMainWindow* KXAppAvailability::mainWindowController() const {
    return m_env.mainWindowController ? m_env.mainWindowController() : nullptr;
}

KXAppAvailabilityCore& KXAppAvailability::availabilityCore() const {
    return m_env.availabilityCore ? *m_env.availabilityCore : KXAppAvailabilityCore::proxyCore();
}

// ---- the watcher ----

void KXAppAvailability::installApplicationReachability() {
    if (m_hostReachability) return;
    std::shared_ptr<platform::Reachability> watcher =
        platform::Reachability::reachabilityWithHostname(xmpp::SERVICE_DOMAIN);
    if (!watcher) return;
    std::weak_ptr<bool> alive = m_alive.weak();
    m_observers.push_back(platform::observe<platform::ReachabilityDidChange>(
        platform::NotificationCenter::defaultCenter(), [this, alive](const platform::ReachabilityDidChange& notice) {
            if (!alive.expired() && notice.watcher) reachabilityChanged(*notice.watcher);
        }));

    m_hostReachability = watcher;
    std::weak_ptr<platform::Reachability> weakWatcher = watcher;
    m_hostIsReachable = [weakWatcher] {
        const auto held = weakWatcher.lock();
        return held && held->isReachable();
    };
    // Called on the watcher's thread.
    watcher->setReachableBlock([this, alive](platform::Reachability&) {
        platform::MainLoop::instance().post([this, alive] {
            if (!alive.expired()) updateInterfaceWithReachability();
        });
    });
    watcher->setUnreachableBlock([this, alive](platform::Reachability&) {
        platform::MainLoop::instance().post([this, alive] {
            if (!alive.expired()) closeInterfaceWithReachability();
        });
    });
    watcher->startNotifier();
}

void KXAppAvailability::recheckHostReachability() {
    if (m_hostReachability) m_hostReachability->checkNow();
}

void KXAppAvailability::reachabilityChanged(const platform::Reachability& watcher) {
    // Other watchers of the process (the core has its own) are not ours.
    if (&watcher != m_hostReachability.get()) return;
    if (watcher.isReachable()) {
        KXAppDebugLog::sharedLog().debugLog(std::string("Notification Says Reachable"));
        availabilityCore().reconnect();
        return;
    }
    KXAppDebugLog::sharedLog().debugLog(std::string("Notification Says Unreachable"));
    m_alive.postWhileAlive([this] {
        availabilityCore().logoutQuietly();
        if (KXShellMainWindow* window = mainWindowController()) window->doUserOffline();
    });
}

void KXAppAvailability::updateInterfaceWithReachability() {
    const bool reachable = hostIsReachable();
    std::printf("update network is reachable: %d\n", reachable ? 1 : 0);
    if (!reachable) return;
    if (m_env.checkUpdate) m_env.checkUpdate(true);
    if (m_isNeedReconn) {
        m_isNeedReconn = false;
        // A stream that ended during the hand-over to the main window is
        // reconnected all the same.
        if (KXShellMainWindow* window = mainWindowController())
            window->onReconnect();
        else
            availabilityCore().reconnect();
    }
}

void KXAppAvailability::closeInterfaceWithReachability() {
    std::printf("close network is reachable: %d\n", hostIsReachable() ? 1 : 0);
}

// ---- the test timer ----

void KXAppAvailability::installLoginTestTimer(bool) {
    uninstallLoginTestTimer();
    const std::int64_t seconds =
        hostIsReachable() ? std::clamp(m_reconnectTime, kKXAvailabilityShortestTest, kKXAvailabilityLongestTest)
                          : kKXAvailabilityShortestTest;
    std::weak_ptr<bool> alive = m_alive.weak();
    m_loginTestTimer = platform::MainLoop::instance().addTimer(std::chrono::seconds(seconds), false, [this, alive] {
        if (!alive.expired()) loginTestTimerFunc();
    });
}

void KXAppAvailability::uninstallLoginTestTimer() {
    if (!m_loginTestTimer) return;
    platform::MainLoop::instance().cancelTimer(m_loginTestTimer);
    m_loginTestTimer = 0;
}

void KXAppAvailability::loginTestTimerFunc() {
    uninstallLoginTestTimer();
    m_alive.postWhileAlive([this] {
        if (m_reconnectCount >= 1) m_reconnectTime = kKXAvailabilityRetryTest;
        onReconnectTimeout2();
    });
}

void KXAppAvailability::onReconnectTimeout2() {
    m_alive.postWhileAlive([this] {
        if (!hostIsReachable()) {
            // No retry is spent while the host is away; the reachable report
            // reconnects.
            takeOfflineQuietly();
            m_isNeedReconn = true;
            return;
        }
        if (m_reconnectCount == 0) {
            m_isNeedReconn = true;
            m_alive.postWhileAlive([this] { afterAlertReconnectErrorMessage(); });
            return;
        }
        --m_reconnectCount;
        takeOfflineQuietly();
        const std::int32_t wanted = availabilityCore().wantsPresence();
        if (wanted != 0 && wanted != 6 && mainWindowController()) mainWindowController()->onReconnect();
    });
}

void KXAppAvailability::afterAlertReconnectErrorMessage() {
    m_reconnectCount = kKXAvailabilityRetries;
    m_reconnectTime = kKXAvailabilitySheetTest;
    if (KXShellMainWindow* window = mainWindowController()) window->stopStatusBtnAnimation();
    // Whatever the sheet's fate, the client keeps trying quietly; a sheet for
    // every failed quiet attempt would take the focus every few seconds. An
    // attempt the user asked for with "Reconnect" is answered again when it
    // fails: the user waits for it.
    m_isNeedReconn = true;
    scheduleReconnectRecheck();
    if (m_alertTemp || m_reconnectSheetShown || !m_env.alerts) return;
    m_alertTemp = true;
    m_reconnectSheetShown = true;
    std::weak_ptr<bool> alive = m_alive.weak();
    // The outage's fault, when it was not the network's.
    const std::string text = m_outageFault && *m_outageFault != KXOfflineReasons::kNetwork
                                 ? KXOfflineReasons::description(*m_outageFault)
                                 : kxText("network connect error");
    m_reconnectSheetTicket = m_env.alerts->showUnaskedSheet(kxText("system Message"), text, kxText("Reconnect"),
                                                            kxText("OK"), [this, alive](int code) {
                                                                if (alive.expired()) return;
                                                                m_alertTemp = false;
                                                                m_reconnectSheetTicket = 0;
                                                                if (code != 1) return;
                                                                m_reconnectSheetShown = false;
                                                                availabilityCore().logoutQuietly();
                                                                if (KXShellMainWindow* window = mainWindowController())
                                                                    window->onReconnect();
                                                            });
}

void KXAppAvailability::endReconnectOutage() {
    m_reconnectSheetShown = false;
    clearConnectionNotice();
    if (!m_alertTemp) return;
    m_alertTemp = false;
    const std::uint64_t ticket = std::exchange(m_reconnectSheetTicket, 0);
    if (m_env.alerts) m_env.alerts->withdrawSheet(ticket);
}

void KXAppAvailability::connectionCameUp() {
    connectionEnded();
    std::weak_ptr<bool> alive = m_alive.weak();
    m_steadyTimer = platform::MainLoop::instance().addTimer(KXOfflineReasons::kSteadyConnection, false, [this, alive] {
        if (alive.expired()) return;
        m_steadyTimer = 0;
        m_faultsInARow = 0;
    });
    endReconnectOutage();
}

void KXAppAvailability::connectionEnded() {
    if (m_steadyTimer) platform::MainLoop::instance().cancelTimer(std::exchange(m_steadyTimer, 0));
}

void KXAppAvailability::reconnectAfterFault(int reason) {
    m_outageFault = reason;
    m_connectionNotice = KXOfflineReasons::reconnectingText(reason);
    showConnectionNotice();
    m_isNeedReconn = true;
    scheduleReconnectRecheck(reason == KXOfflineReasons::kNetwork
                                 ? KXOfflineReasons::kFirstWait
                                 : KXOfflineReasons::waitBeforeConnecting(m_faultsInARow++));
}

void KXAppAvailability::clearConnectionNotice() {
    m_outageFault.reset();
    if (m_connectionNotice.empty()) return;
    m_connectionNotice.clear();
    showConnectionNotice();
}

void KXAppAvailability::noReconnectComing() {
    uninstallLoginTestTimer();
    m_isNeedReconn = false;
    if (m_env.status) *m_env.status &= ~std::int64_t(8 | 16);
    if (KXShellMainWindow* window = mainWindowController()) window->stopStatusBtnAnimation();
    clearConnectionNotice();
}

void KXAppAvailability::presenceShown(std::uint64_t kind) {
    if (kind != 6 || m_connectionNotice.empty()) return;
    m_alive.postWhileAlive([this] {
        const std::int32_t wanted = availabilityCore().wantsPresence();
        if (wanted == 0 || wanted == 6) noReconnectComing();
    });
}

void KXAppAvailability::showConnectionNotice() {
    if (KXShellMainWindow* window = mainWindowController()) window->setConnectionNotice(m_connectionNotice);
}

void KXAppAvailability::scheduleReconnectRecheck(std::chrono::milliseconds delay) {
    if (m_reconnectRecheckPending) return;
    m_reconnectRecheckPending = true;
    std::weak_ptr<bool> alive = m_alive.weak();
    platform::MainLoop::instance().postDelayed(delay, [this, alive] {
        if (alive.expired()) return;
        m_reconnectRecheckPending = false;
        updateInterfaceWithReachability();
    });
}

// ---- the end of a reconnection ----

void KXAppAvailability::onReconnectFailed() {
    m_isNeedReconn = true;
    uninstallLoginTestTimer();
    if (KXShellMainWindow* window = mainWindowController()) window->stopStatusBtnAnimation();
    if (!hostIsReachable()) return;
    takeOfflineQuietly();
    m_alive.postWhileAlive([this] { afterAlertReconnectErrorMessage(); });
}

void KXAppAvailability::onReconnectSuccess() {
    m_isNeedReconn = false;
    uninstallLoginTestTimer();
    connectionCameUp();
    if (m_env.status) *m_env.status = (*m_env.status | 4) & ~std::int64_t(2 | 8 | 16);
    KXLoginWindow* loginWindow = m_env.loginWindow ? m_env.loginWindow() : nullptr;
    if (loginWindow && loginWindow->view() && loginWindow->view()->isVisible()) loginWindow->orderOut();
    if (KXShellMainWindow* window = mainWindowController()) window->stopStatusBtnAnimation();
    requestPresence(availabilityCore().wantsPresence());
}

// ---- presence requests ----

std::int32_t KXAppAvailability::checkPresence(std::uint64_t userKind, std::int32_t requested) {
    switch (userKind) {
    case 6: return 6;
    case 255: return 255;
    case 4: return requested == 5 || requested == 3 ? 5 : 4;
    case 5:
    case 3: return 5;
    default: return requested;
    }
}

std::int32_t KXAppAvailability::presenceSentFor(std::uint64_t userKind, std::int32_t requested) {
    if (requested == 6) return 6;
    switch (checkPresence(userKind, requested)) {
    case 1: return 1;
    case 3:
    case 5: return 5;
    case 4: return 4;
    case 255: return 255;
    default: return 0;
    }
}

void KXAppAvailability::requestPresence(std::int32_t kind) {
    if (m_presenceRequestHandler)
        m_presenceRequestHandler(kind);
    else
        changeUserStatus(kind);
}

void KXAppAvailability::changeUserStatus(std::int32_t kind) {
    KXShellMainWindow* window = mainWindowController();
    if (kind == 6) {
        if (window) window->doUserOffline();
        availabilityCore().changePresence(6);
        return;
    }
    switch (presenceSentFor(m_env.userKind ? m_env.userKind() : 0, kind)) {
    case 1:
        // The full online action also asks the core itself.
        if (window) window->onUserOnline();
        availabilityCore().changePresence(1);
        break;
    case 5:
        if (window) window->doUserAway();
        availabilityCore().changePresence(5);
        break;
    case 4:
        if (window) window->doUserBusy();
        availabilityCore().changePresence(4);
        break;
    case 255:
        if (window) window->doUserHide();
        availabilityCore().changePresence(255);
        break;
    default: break;
    }
}

void KXAppAvailability::setCurrentkindOffline() { serviceCenter().setCurrentkind(6); }

void KXAppAvailability::showOffline() {
    if (serviceCenter().currentkind() != 6) setCurrentkindOffline();
}

void KXAppAvailability::takeOfflineQuietly() {
    setCurrentkindOffline();
    availabilityCore().logoutQuietly();
}
