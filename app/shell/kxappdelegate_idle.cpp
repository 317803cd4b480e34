// KXAppDelegate: the automatic status's methods, forwarded to
// KXAppAutoStatus (kxappautostatus.h), which holds the idle tick, the input
// monitors and the requests of the system events.
#include "app/shell/kxappautostatus.h"
#include "app/shell/kxappdelegate.h"

// Sends each call on to m_autoStatus and returns its counters by value, so a count read here is a
// snapshot that does not follow later ticks. The part must exist before any of these methods is
// called, since the pointer is not tested. The mouse monitor and the idle timer each have an
// installing and a removing call, and neither pair is balanced or counted at this level.
void KXAppDelegate::insertMonitorForMouseEvent() { m_autoStatus->insertMonitorForMouseEvent(); }

void KXAppDelegate::removeMonitorForMouseEvent() { m_autoStatus->removeMonitorForMouseEvent(); }

void KXAppDelegate::monitorForEventsMatching(const platform::InputEvent& event) {
    m_autoStatus->monitorForEventsMatching(event);
}

// The flag is handed on like any other argument; no meaning is given to it here.
void KXAppDelegate::installDisabledIdleTimer(bool ignored) { m_autoStatus->installDisabledIdleTimer(ignored); }

void KXAppDelegate::uninstallDisabledIdleTimer() { m_autoStatus->uninstallDisabledIdleTimer(); }

void KXAppDelegate::testIdleTimerDisabledFunc() { m_autoStatus->testIdleTimerDisabledFunc(); }

void KXAppDelegate::doCheckUserAwayState() { m_autoStatus->doCheckUserAwayState(); }

void KXAppDelegate::doCheckUserAvailableState() { m_autoStatus->doCheckUserAvailableState(); }

std::uint64_t KXAppDelegate::idleTimerCount() const { return m_autoStatus->idleTimerCount(); }

std::uint64_t KXAppDelegate::idleTimerCountNext() const { return m_autoStatus->idleTimerCountNext(); }

void KXAppDelegate::doOnlineClick() { m_autoStatus->doOnlineClick(); }

void KXAppDelegate::doBusyClick() { m_autoStatus->doBusyClick(); }

void KXAppDelegate::doAwayClick() { m_autoStatus->doAwayClick(); }

void KXAppDelegate::doInvisibleClick() { m_autoStatus->doInvisibleClick(); }

void KXAppDelegate::doOfflineClick() { m_autoStatus->doOfflineClick(); }

void KXAppDelegate::doClientLoginIn() { m_autoStatus->doClientLoginIn(); }

void KXAppDelegate::doClientLoginOut() { m_autoStatus->doClientLoginOut(); }
