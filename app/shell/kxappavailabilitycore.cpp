// KXAppAvailabilityCore on the core's proxy, manager and toolkit.
#include "app/shell/kxappavailabilitycore.h"

#include <utility>

#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/services/versioncontrol.h"

namespace {

// Holds no state of its own. The reconnect, logout and presence commands are posted as tasks to
// the proxy queue, while the queries, checkForUpdate() and endStream() call the core directly on
// the caller's thread.
class KXProxyAvailabilityCore final : public KXAppAvailabilityCore {
public:
    void reconnect() override {
        onProxyQueue([] { XmppProxy::instance()->reconnect(); });
    }
    void logoutQuietly() override {
        onProxyQueue([] { XmppProxy::instance()->logoutQuietly(); });
    }
    void logoutQuietlyThenReconnect() override {
        // Both calls sit in one task, so the reconnect starts after logoutQuietly() has returned,
        // whatever else is queued.
        onProxyQueue([] {
            XmppProxy::instance()->logoutQuietly();
            XmppProxy::instance()->reconnect();
        });
    }
    void changePresence(std::int32_t presence) override {
        onProxyQueue([presence] { XmppProxy::instance()->changePresence(presence); });
    }
    bool isLoggedIn() const override { return XmppProxy::instance()->isLoggedIn(); }
    bool isLoginUser() const override { return KXCoreManager::sharedInstance()->isLoginUser(); }
    std::int32_t wantsPresence() const override { return KXCoreManager::sharedInstance()->wantsPresence(); }
    // The connection is checked first, so a value the toolkit still holds while the connection is
    // down is not given out as the current presence.
    std::int32_t ownPresence() const override { return isLoggedIn() ? XmppToolkit::instance()->presenceValue() : 0; }
    void checkForUpdate(const std::string& domain) override { VersionControl::instance().checkForUpdate(domain); }
    void endStream(std::function<void()> done) override { XmppProxy::instance()->endStream(std::move(done)); }

private:
    static void onProxyQueue(KXDispatchQueue::Task task) {
        // With no proxy queue the task is dropped, and the caller is not told.
        if (const auto queue = KXCoreManager::sharedInstance()->proxyQueue())
            queue->callInDispatchQueue(std::move(task));
    }
};

}  // namespace

KXAppAvailabilityCore& KXAppAvailabilityCore::proxyCore() {
    static KXProxyAvailabilityCore core;
    return core;
}
