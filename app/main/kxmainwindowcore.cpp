// The main window's core calls on the process's core.
#include "app/main/kxmainwindowcore.h"

#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/utility/kxdispatchqueue.h"

namespace {

// Hands the main window's calls to the proxy as tasks on the proxy queue, so the caller does not
// wait for them; only the wanted presence skips the queue and is set on the core manager before
// the call returns.
class KXMainWindowProcessCore final : public KXMainWindowCore {
public:
    void changePresence(std::int32_t kind) override {
        queue([kind] { XmppProxy::instance()->changePresence(kind); });
    }
    void reconnect() override {
        queue([] { XmppProxy::instance()->reconnect(); });
    }
    // The user's own sign-out: the lines just sent are answered first.
    void logoutQuietly() override {
        queue([] { XmppProxy::instance()->signOut(); });
    }
    void requestMailParaAndFetchVCard(const std::string& jid) override {
        // One task holds both requests, which fixes their order. `jid` is copied because the
        // caller's string may be gone when the task runs.
        queue([jid] {
            XmppProxy::instance()->requestMailPara();
            XmppProxy::instance()->fetchVCard(jid);
        });
    }
    void setWantsPresence(std::int32_t kind) override { KXCoreManager::sharedInstance()->setWantsPresence(kind); }

private:
    template <class Task>
    static void queue(Task task) {
        KXCoreManager::sharedInstance()->proxyQueue()->callInDispatchQueue(std::move(task));
    }
};

}  // namespace

KXMainWindowCore& KXMainWindowCore::processCore() {
    static KXMainWindowProcessCore core;
    return core;
}
