// XmppProxy: the operations nothing in the client calls: dropping the
// connection, signing in again, the two network probes and the worker
// thread pair.
#include <mutex>
#include <utility>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/utility/kxnetworkreachability.h"
#include "platform/reachability.h"

namespace {

// The probes' check, one for the process (empty: the platform's).
struct DormantProbeCheck {
    std::mutex mutex;
    XmppProxy::ReachabilityFlagsSource source;
};

DormantProbeCheck& dormantProbeCheck() {
    // Never destroyed: a probe may run on another thread while the process ends.
    static auto* check = new DormantProbeCheck();
    return *check;
}

// The unreachable checks probeNetworkTolerant counted, one for the process.
std::atomic<int> g_dormantProbeFailures{0};

}  // namespace

void XmppProxy::dropConnection() {
    XmppToolkit::instance()->markAllOffline();
    auto current = client();
    if (!current) return;
    const int connection = current->connectionState();
    if (connection == 1 || connection == 2) current->disconnect(xmpp::ConnClientRelease);
}

void XmppProxy::relogin() {
    if (m_userStarted.load() && !m_streamUp.load()) return;
    m_reconnectCount.fetch_add(1);
    auto* center = imXmppDelegateCenter::instance();
    if (center->reconnDelegate() && center->respondsTo(RVEvent::startReconnect)) center->startReconnect();
    login(m_user, m_password, m_presence.load(), false);
}

// ---- the network probes ----

std::string XmppProxy::probeHost() { return KXNetworkReachability::defaultHost(); }

int XmppProxy::probeFailures() { return g_dormantProbeFailures.load(); }

void XmppProxy::setReachabilityFlagsSource(ReachabilityFlagsSource source) {
    auto& check = dormantProbeCheck();
    std::lock_guard lock(check.mutex);
    check.source = std::move(source);
}

bool XmppProxy::networkReachable() {
    ReachabilityFlagsSource source;
    {
        auto& check = dormantProbeCheck();
        std::lock_guard lock(check.mutex);
        source = check.source;
    }
    const std::string host = probeHost();
    const std::uint32_t flags = source ? source(host) : platform::Reachability::flagsForHost(host);
    // Reachable and nothing else: a route that needs a connection made first
    // (or any other condition) does not count.
    return flags == platform::Reachability::kFlagReachable;
}

bool XmppProxy::probeDue(std::optional<platform::Clock::time_point>& last) {
    const auto now = platform::steadyNow();
    std::lock_guard lock(m_probeMutex);
    if (!last) {
        last = now;
        return false;
    }
    if (now - *last < kProbeInterval) return false;
    last = now;
    return true;
}

bool XmppProxy::probeNetwork() {
    if (!probeDue(m_lastNetworkProbe)) return false;
    return networkReachable();
}

bool XmppProxy::probeNetworkTolerant() {
    if (!probeDue(m_lastTolerantProbe)) return true;
    if (networkReachable()) {
        g_dormantProbeFailures.store(0);
        return true;
    }
    int counted = g_dormantProbeFailures.load();
    do {
        if (counted >= kProbeFailuresTolerated) return false;
    } while (!g_dormantProbeFailures.compare_exchange_weak(counted, counted + 1));
    return true;
}

// ---- the worker thread ----

void XmppProxy::joinWorkerLocked() {
    if (!m_worker.joinable()) return;
    if (m_worker.get_id() == std::this_thread::get_id())
        m_worker.detach();
    else
        m_worker.join();
}

void XmppProxy::startWorkerThread() {
    std::lock_guard lock(m_workerMutex);
    // Assigning over a thread still held would end the process; its body
    // has returned, or returns at once.
    joinWorkerLocked();
    m_workerStop.store(false);
    m_worker = std::thread([] {});
}

void XmppProxy::stopWorkerThread() {
    std::lock_guard lock(m_workerMutex);
    m_workerStop.store(true);
    joinWorkerLocked();
}

bool XmppProxy::holdsWorkerThread() const {
    std::lock_guard lock(m_workerMutex);
    return m_worker.joinable();
}

void XmppProxy::clearDormantForTesting() {
    {
        std::lock_guard lock(m_probeMutex);
        m_lastNetworkProbe.reset();
        m_lastTolerantProbe.reset();
    }
    g_dormantProbeFailures.store(0);
    setReachabilityFlagsSource(nullptr);
    std::lock_guard lock(m_workerMutex);
    joinWorkerLocked();
    m_workerStop.store(false);
}
