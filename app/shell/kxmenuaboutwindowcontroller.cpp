/*
 * Gets its window on demand from an installed maker, fills in the texts when the window is set,
 * and afterwards just shows or hides it. showWindow() passes through setWindow() and
 * windowDidLoad() while no window is held; later calls go straight to the showing. The methods
 * work on m_window, whether m_ownedWindow owns it or the caller does.
 */
#include "app/shell/kxmenuaboutwindowcontroller.h"

#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "app/shell/kxaboutviewcontroller.h"
#include "app/shell/kxmenuaboutwindow.h"
#include "core/bridge/globalconfig.h"

namespace {

KXMenuAboutWindowController::WindowMaker& kxMenuAboutWindowMaker() {
    static KXMenuAboutWindowController::WindowMaker maker;
    return maker;
}

}  // namespace

// Cleared before the members go, so a performClose() made while the owned window is destroyed
// finds no window.
KXMenuAboutWindowController::~KXMenuAboutWindowController() { m_window = nullptr; }

KXMenuAboutWindowController& KXMenuAboutWindowController::shareInstance() {
    // Lives until the process ends, with its window.
    static auto* instance = new KXMenuAboutWindowController;
    return *instance;
}

void KXMenuAboutWindowController::setWindowMaker(WindowMaker maker) { kxMenuAboutWindowMaker() = std::move(maker); }

bool KXMenuAboutWindowController::hasWindowMaker() { return static_cast<bool>(kxMenuAboutWindowMaker()); }

std::string KXMenuAboutWindowController::versionText() {
    const GlobalConfig& config = GlobalConfig::instance();
    return KXFormat::format(kxText("For Linux %s (build %ld)"), {config.clientVersion(), config.buildNumber()});
}

void KXMenuAboutWindowController::setWindow(KXMenuAboutWindow* window) {
    // Setting the owned window again keeps it; a different one, or null, destroys it.
    if (window != m_ownedWindow.get()) m_ownedWindow.reset();
    m_window = window;
    if (m_window) windowDidLoad();
}

void KXMenuAboutWindowController::windowDidLoad() {
    m_window->setAboutTexts(std::string(), versionText(), KXAboutViewController::companyText());
}

void KXMenuAboutWindowController::showWindow() {
    if (!m_window) {
        if (!hasWindowMaker()) return;
        std::unique_ptr<KXMenuAboutWindow> made = kxMenuAboutWindowMaker()(*this);
        if (!made) return;
        KXMenuAboutWindow* window = made.get();
        // Ownership is taken first, so setWindow() recognizes the window as its own.
        m_ownedWindow = std::move(made);
        setWindow(window);
    }
    m_window->showWindow();
}

void KXMenuAboutWindowController::performClose() {
    if (m_window) m_window->orderOut();
}
