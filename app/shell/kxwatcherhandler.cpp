// KXWatcherHandler: system events to presence requests.
#include "app/shell/kxwatcherhandler.h"

#include <atomic>

#include "app/shell/kxappavailability.h"
#include "app/shell/kxappavailabilitycore.h"
#include "app/shell/kxappdelegate.h"
#include "platform/mainloop.h"

namespace {

std::atomic<KXSystemEventSource*> gKXInstalledSystemEventSource{nullptr};

}  // namespace

KXSystemEventSource* KXSystemEventSource::installed() { return gKXInstalledSystemEventSource.load(); }

void KXSystemEventSource::install(KXSystemEventSource* source) { gKXInstalledSystemEventSource.store(source); }

KXWatcherHandler::~KXWatcherHandler() { uninstallWatcherHandler(); }

KXWatcherHandler& KXWatcherHandler::sharedHandler() {
    // The initializer runs once, so the source watched is the one installed at the first call.
    // After a later install(), installWatcherHandler() has to be called again.
    static KXWatcherHandler* const handler = [] {
        auto* made = new KXWatcherHandler;
        made->installWatcherHandler();
        return made;
    }();
    return *handler;
}

void KXWatcherHandler::installWatcherHandler(KXSystemEventSource* source) {
    // Takes the handlers off the previous source first; otherwise it would go on calling this
    // object after m_source has changed.
    uninstallWatcherHandler();
    m_source = source ? source : KXSystemEventSource::installed();
    if (!m_source) return;
    KXSystemEventSource::Handlers handlers;
    // These two capture a bare `this`, which is why the destructor uninstalls them. The source is
    // not owned and must still exist at that point.
    handlers.workspace = [this](KXWorkspaceEvent event) { allWorkspaceNotification(event); };
    handlers.distributed = [this](const std::string& name) { allDistributedNotification(name); };
    // Captures nothing and looks up the delegate when the event arrives, so it may be created
    // after the watching starts.
    handlers.networkChanged = [] {
        if (KXAppDelegate* delegate = KXAppDelegate::sharedDelegate())
            delegate->availability().recheckHostReachability();
    };
    m_source->setHandlers(std::move(handlers));
}

void KXWatcherHandler::uninstallWatcherHandler() {
    if (m_source) m_source->setHandlers({});
    m_source = nullptr;
}

void KXWatcherHandler::allWorkspaceNotification(KXWorkspaceEvent event) {
    KXAppDelegate* delegate = KXAppDelegate::sharedDelegate();
    if (!delegate) return;
    KXAppAvailabilityCore& core = delegate->availability().availabilityCore();
    switch (event) {
    case KXWorkspaceEvent::WillSleep:
        if (core.isLoggedIn())
            delegate->doInvisibleClick();
        else
            delegate->availability().takeOfflineQuietly();
        break;
    case KXWorkspaceEvent::ScreensDidSleep: delegate->doAwayClick(); break;
    case KXWorkspaceEvent::DidWake: {
        const std::int32_t wanted = core.wantsPresence();
        // Leaves before anything is touched: neither the reconnect time nor the presence changes
        // for these two values.
        if (wanted == 0 || wanted == 6) break;
        // Set before the branch, so it holds both for a session that survived the sleep and for
        // one that has to reconnect.
        delegate->availability().setReconnectTime(15);
        if (core.isLoggedIn()) {
            delegate->doOnlineClick();
        } else {
            delegate->availability().setCurrentkindOffline();
            core.logoutQuietlyThenReconnect();
        }
        break;
    }
    case KXWorkspaceEvent::ScreensDidWake: {
        // The delegate is looked up again inside the posted work, since it may be gone by the time
        // that runs. Unlike DidWake, this case does not look at wantsPresence() itself.
        platform::MainLoop::instance().post([] {
            if (KXAppDelegate* later = KXAppDelegate::sharedDelegate()) later->doOnlineClick();
        });
        break;
    }
    case KXWorkspaceEvent::WillPowerOff: delegate->availability().takeOfflineQuietly(); break;
    case KXWorkspaceEvent::SessionDidBecomeActive: delegate->doOnlineClick(); break;
    case KXWorkspaceEvent::SessionDidResignActive: delegate->doInvisibleClick(); break;
    }
}

// A name that matches none of the comparisons has no effect. The screen saver's start and the lock
// may both arrive, and each then asks for away.
void KXWatcherHandler::allDistributedNotification(const std::string& name) {
    if (name == "AppleSystemUIModeChanged") return;
    KXAppDelegate* delegate = KXAppDelegate::sharedDelegate();
    if (!delegate) return;
    if (name == "com.apple.screensaver.didstart" || name == "com.apple.screenIsLocked")
        delegate->doAwayClick();
    else if (name == "com.apple.screenIsUnlocked")
        delegate->doOnlineClick();
}
