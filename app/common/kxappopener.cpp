/*
 * Forwards each request unchanged to the XmppProxy singleton, fetched anew per call, so the one
 * opener shared by all callers holds no state.
 */
#include "app/common/kxappopener.h"

#include "core/bridge/xmppproxy.h"

namespace {

class KXAppProxyOpener : public KXAppOpener {
public:
    void openSaasApp(const std::string& appId, int mode) override { XmppProxy::instance()->openSaasApp(appId, mode); }
    void openZirApp(int kind) override { XmppProxy::instance()->openZirApp(kind); }
};

}  // namespace

KXAppOpener& KXAppOpener::proxyOpener() {
    static KXAppProxyOpener opener;
    return opener;
}
