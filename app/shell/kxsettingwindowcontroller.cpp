/*
 * Keeps one settings window, its toolbar and its four page controllers in step. A window arrives
 * through setWindow(), or showWindow() has ensureWindow() make one with the installed maker;
 * either way setWindow() connects the page controllers to its views. showWindow() then turns the
 * network-only flag into a toolbar layout and a first page before the window appears. Page changes
 * run through showPage(), which records the page even while there is no window. The server page is
 * the one with explicit loads and saves here: loaded on entry, saved on both ways of closing.
 */
#include "app/shell/kxsettingwindowcontroller.h"

#include <algorithm>

#include "app/common/kxtext.h"
#include "app/shell/kxhotkeyviewcontroller.h"
#include "app/shell/kxsettingwindow.h"

namespace {

// A function-local static is built on first use, so a maker can be installed during static
// initialization too. All controllers share it.
KXSettingWindowController::WindowMaker& kxSettingWindowMaker() {
    static KXSettingWindowController::WindowMaker maker;
    return maker;
}

}  // namespace

KXSettingWindowController::KXSettingWindowController(platform::UserDefaults* defaults, KXServiceCenter* serviceCenter,
                                                     KXHotKeyViewController* hotKeyCtrl)
    : m_serverCtrl(defaults),
      m_alertCtrl(defaults, serviceCenter),
      m_hotKeyCtrl(hotKeyCtrl ? hotKeyCtrl : &KXHotKeyViewController::shareInstance()) {}

// The hot-key controller is not owned and may live on, so it must not keep a view of a window
// destroyed here.
KXSettingWindowController::~KXSettingWindowController() { setWindow(nullptr); }

KXSettingWindowController& KXSettingWindowController::shareInstance() {
    // Lives until the process ends, with its window (never destroyed, so no
    // widget outlives the application object's teardown order).
    static auto* instance = new KXSettingWindowController;
    return *instance;
}

void KXSettingWindowController::setWindowMaker(WindowMaker maker) { kxSettingWindowMaker() = std::move(maker); }

bool KXSettingWindowController::hasWindowMaker() { return static_cast<bool>(kxSettingWindowMaker()); }

void KXSettingWindowController::setWindow(KXSettingWindow* window) {
    // Compared first because the hot-key controller can be shared: if it has since been given
    // another window's view, that view stays. This must precede the reset below, which may destroy
    // the window m_window points to.
    if (m_window && m_hotKeyCtrl->view() == m_window->hotKeyView()) m_hotKeyCtrl->setView(nullptr);
    // ensureWindow() stores its new window in m_ownedWindow before calling here, so the two match
    // and it is kept. Any other window, or null, destroys the made one.
    if (window != m_ownedWindow.get()) m_ownedWindow.reset();
    m_window = window;
    m_serverCtrl.setView(window ? window->serverView() : nullptr);
    m_alertCtrl.setView(window ? window->alertView() : nullptr);
    m_aboutCtrl.setView(window ? window->aboutView() : nullptr);
    if (!window) return;
    m_hotKeyCtrl->setView(window->hotKeyView());
    window->setTitle(kxText("setting"));
    // Each awakeFromNib() runs after its controller has received its view.
    m_serverCtrl.awakeFromNib();
    m_alertCtrl.awakeFromNib();
    m_aboutCtrl.awakeFromNib();
    m_hotKeyCtrl->awakeFromNib();
    showToolbar();
}

bool KXSettingWindowController::ensureWindow() {
    if (m_window) return true;
    if (!hasWindowMaker()) return false;
    std::unique_ptr<KXSettingWindow> made = kxSettingWindowMaker()(*this);
    if (!made) return false;
    KXSettingWindow* window = made.get();
    // Ownership moves before setWindow() runs; the other way round, m_window would point to a
    // window still held by the local pointer.
    m_ownedWindow = std::move(made);
    setWindow(window);
    return true;
}

void KXSettingWindowController::showToolbar() {
    if (!m_window) return;
    std::vector<KXSettingWindow::ToolbarItem> items;
    for (const std::string& identifier : m_toolbarItems) items.emplace_back(identifier, kxText(identifier));
    m_window->setToolbarItems(items);
}

std::vector<std::string> KXSettingWindowController::hideToolBarItems() const {
    std::vector<std::string> identifiers;
    for (const auto& item : m_hideToolBarItems) identifiers.push_back(item.first);
    return identifiers;
}

void KXSettingWindowController::showWindow() {
    if (!ensureWindow()) return;
    if (m_isOnlyNetWorkSetting) {
        // A non-empty list means the items are already out. Without this test a second
        // network-only showing would also remove "server" and "about".
        if (m_hideToolBarItems.empty()) {
            // The first two items, remembered with their places.
            for (std::size_t index = 0; index < 2 && index < m_toolbarItems.size(); ++index)
                m_hideToolBarItems.emplace_back(m_toolbarItems[index], index);
            const std::size_t removed = m_hideToolBarItems.size();
            // With the full toolbar, "hotkey" (0) and "alert" (1) are remembered and "server",
            // "about" remain.
            m_toolbarItems.erase(m_toolbarItems.begin(), m_toolbarItems.begin() + removed);
        }
        showToolbar();
        m_window->selectToolbarItem("server");
        onServer();
    } else {
        // Going in ascending index order makes each stored place right again: "hotkey" enters at
        // 0, then "alert" at 1, before "server". The min() keeps the iterator within the vector if
        // it is shorter than the stored index.
        for (const auto& [identifier, index] : m_hideToolBarItems)
            m_toolbarItems.insert(m_toolbarItems.begin() + std::min(index, m_toolbarItems.size()), identifier);
        m_hideToolBarItems.clear();
        showToolbar();
        m_window->selectToolbarItem("hotkey");
        onhotKey();
    }
    m_window->showWindow();
}

void KXSettingWindowController::showPage(const std::string& identifier) {
    m_currentPage = identifier;
    if (m_window) m_window->showPage(identifier);
}

void KXSettingWindowController::onhotKey() { showPage("hotkey"); }

void KXSettingWindowController::onAlert() { showPage("alert"); }

void KXSettingWindowController::onServer() {
    m_serverCtrl.loadData();
    showPage("server");
}

void KXSettingWindowController::onAbout() { showPage("about"); }

void KXSettingWindowController::close() {
    m_serverCtrl.save();
    if (m_window) m_window->orderOut();
}

void KXSettingWindowController::windowWillClose() { m_serverCtrl.save(); }
