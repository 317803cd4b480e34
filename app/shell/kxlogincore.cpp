// The login window's core calls on the real core.
#include "app/shell/kxlogincore.h"

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"

// Passes the login window's requests to the process-wide core objects: the delegate, user name and
// wanted presence are set directly on the caller's thread, while login and logout are queued on
// the proxy queue.
void KXCoreLoginCore::setLoginDelegate(const std::shared_ptr<RVLoginProtocol>& delegate) {
    imXmppDelegateCenter::instance()->setLoginDelegate(delegate);
}

void KXCoreLoginCore::setUserName(const std::string& user) { KXCoreManager::sharedInstance()->setUserName(user); }

void KXCoreLoginCore::setWantsPresence(std::int32_t kind) { KXCoreManager::sharedInstance()->setWantsPresence(kind); }

void KXCoreLoginCore::login(const std::string& node, const std::string& password, std::int32_t kind) {
    // Looked up before queuing, so the callback runs on the caller's thread; without a callback
    // the signature is empty.
    const std::string signature = m_storedSignature ? m_storedSignature(GlobalConfig::userToJid(node)) : std::string();
    // The values are captured by copy, so the queued call needs neither this object nor the
    // caller's strings.
    KXCoreManager::sharedInstance()->proxyQueue()->callInDispatchQueue([node, password, kind, signature] {
        XmppToolkit::instance()->setStoredOwnSignature(signature);
        XmppProxy::instance()->login(node, password, kind, true);
    });
}

void KXCoreLoginCore::logout() {
    KXCoreManager::sharedInstance()->proxyQueue()->callInDispatchQueue([] { XmppProxy::instance()->logout(); });
}
