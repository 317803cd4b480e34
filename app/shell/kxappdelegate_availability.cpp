// KXAppDelegate: the availability and reconnection methods, forwarded to
// KXAppAvailability (kxappavailability.h), which holds the cycle.
#include "app/shell/kxappavailability.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxappupdatecheck.h"

#include <utility>

// Passes calls about reachability, reconnection and presence to m_availability, and the two
// update-check calls to m_updateCheck. No state is kept here: a getter returns what the part holds
// at that moment, and a setter hands its value on. Neither pointer is tested here, so both parts
// must be in place before their calls arrive. A function given to a setter is moved through to the
// part.
void KXAppDelegate::installApplicationReachability() { m_availability->installApplicationReachability(); }

void KXAppDelegate::reachabilityChanged(const platform::Reachability& watcher) {
    m_availability->reachabilityChanged(watcher);
}

void KXAppDelegate::updateInterfaceWithReachability() { m_availability->updateInterfaceWithReachability(); }

void KXAppDelegate::closeInterfaceWithReachability() { m_availability->closeInterfaceWithReachability(); }

void KXAppDelegate::checkVersionUpdate() { m_updateCheck->checkVersionUpdate(); }

void KXAppDelegate::checkUpdate(bool isAutoCheckUpdate) { m_updateCheck->checkUpdate(isAutoCheckUpdate); }

void KXAppDelegate::installLoginTestTimer(bool fromAlert) { m_availability->installLoginTestTimer(fromAlert); }

void KXAppDelegate::uninstallLoginTestTimer() { m_availability->uninstallLoginTestTimer(); }

void KXAppDelegate::loginTestTimerFunc() { m_availability->loginTestTimerFunc(); }

void KXAppDelegate::onReconnectTimeout2() { m_availability->onReconnectTimeout2(); }

void KXAppDelegate::afterAlertReconnectErrorMessage() { m_availability->afterAlertReconnectErrorMessage(); }

void KXAppDelegate::onReconnectFailed() { m_availability->onReconnectFailed(); }

void KXAppDelegate::onReconnectSuccess() { m_availability->onReconnectSuccess(); }

// Answered by the class itself, so it takes nothing from this delegate's members and does not go
// through m_availability.
std::int32_t KXAppDelegate::checkPresence(std::uint64_t userKind, std::int32_t requested) {
    return KXAppAvailability::checkPresence(userKind, requested);
}

// Hands on a reference without taking a share of ownership; a caller that must keep the object
// alive should copy the shared_ptr.
const std::shared_ptr<platform::Reachability>& KXAppDelegate::hostReachability() const {
    return m_availability->hostReachability();
}

std::int64_t KXAppDelegate::reconnectTime() const { return m_availability->reconnectTime(); }

bool KXAppDelegate::reconnectSheetShown() const { return m_availability->reconnectSheetShown(); }

void KXAppDelegate::setPresenceRequestHandler(std::function<void(std::int32_t)> handler) {
    m_availability->setPresenceRequestHandler(std::move(handler));
}

void KXAppDelegate::changeUserStatus(std::int32_t kind) { m_availability->changeUserStatus(kind); }

// Takes a function rather than a bool, so the answer can change without another call here.
void KXAppDelegate::setHostReachability(std::function<bool()> isReachable) {
    m_availability->setHostReachability(std::move(isReachable));
}
