#include "app/shell/kxsettingwindowcontroller.h"

#include "app/shell/kxsettingwindow.h"
#include "app/shell/kxtext.h"

namespace {

KXSettingWindowController::WindowMaker& kxSettingWindowMaker() {
    static KXSettingWindowController::WindowMaker maker;
    return maker;
}

}  // namespace

KXSettingWindowController::KXSettingWindowController(platform::UserDefaults* defaults) : m_serverCtrl(defaults) {}

KXSettingWindowController::~KXSettingWindowController() {
    m_serverCtrl.setView(nullptr);
    m_window = nullptr;
}

KXSettingWindowController& KXSettingWindowController::shareInstance() {
    // Lives until the process ends, with its window (never destroyed, so no
    // widget outlives the application object's teardown order).
    static auto* instance = new KXSettingWindowController;
    return *instance;
}

void KXSettingWindowController::setWindowMaker(WindowMaker maker) { kxSettingWindowMaker() = std::move(maker); }

bool KXSettingWindowController::hasWindowMaker() { return static_cast<bool>(kxSettingWindowMaker()); }

void KXSettingWindowController::setWindow(KXSettingWindow* window) {
    if (window != m_ownedWindow.get()) m_ownedWindow.reset();
    m_window = window;
    m_serverCtrl.setView(window ? window->serverView() : nullptr);
    if (!window) return;
    window->setTitle(kxText("setting"));
    m_serverCtrl.awakeFromNib();
}

bool KXSettingWindowController::ensureWindow() {
    if (m_window) return true;
    if (!hasWindowMaker()) return false;
    std::unique_ptr<KXSettingWindow> made = kxSettingWindowMaker()(*this);
    if (!made) return false;
    KXSettingWindow* window = made.get();
    m_ownedWindow = std::move(made);
    setWindow(window);
    return true;
}

void KXSettingWindowController::showWindow() {
    if (!ensureWindow()) return;
    onServer();
    m_window->showWindow();
}

void KXSettingWindowController::onServer() { m_serverCtrl.loadData(); }

bool KXSettingWindowController::onOK() {
    if (!m_serverCtrl.save()) return false;
    if (m_window) m_window->orderOut();
    return true;
}

void KXSettingWindowController::onCancel() {
    if (m_window) m_window->orderOut();
    m_serverCtrl.loadData();
}
