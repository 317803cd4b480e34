#pragma once
// The settings window: one instance for the process, a toolbar of four
// pages ("hotkey", "alert", "server", "about", in that order) above the page
// shown.
//
// Each opener sets the network-only flag first (the login window's network
// button sets it, the main window clears it once and then only shows the
// window); showWindow() applies it. Network-only: the first two toolbar
// items (hot keys and alerts) are taken out and remembered, at most once
// however often it is shown so, and the window opens on the server page.
// Otherwise the remembered items go back to their places and the window
// opens on the hot-key page.
//
// The server page saves itself when editing of a field ends, after a reset,
// on close() and when the window closes; the alert page's switches take
// effect at once; the hot-key page is KXHotKeyViewController's.
//
// The window is made on the first showing by the window maker that the
// widget layer installs; without one (controller tests) the controller
// works on a window given with setWindow(). Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/common/kxsettingwindowservices.h"
#include "app/shell/kxaboutviewcontroller.h"
#include "app/shell/kxalertviewcontroller.h"
#include "app/shell/kxserverviewcontroller.h"

class KXHotKeyViewController;
class KXServiceCenter;
class KXSettingWindow;

namespace platform {
class UserDefaults;
}

class KXSettingWindowController : public KXSettingWindowServices {
public:
    using WindowMaker = std::function<std::unique_ptr<KXSettingWindow>(KXSettingWindowController&)>;

    // Null pointers: the standard user defaults, the process's service
    // centre and KXHotKeyViewController::shareInstance(). Not owned.
    explicit KXSettingWindowController(platform::UserDefaults* defaults = nullptr,
                                       KXServiceCenter* serviceCenter = nullptr,
                                       KXHotKeyViewController* hotKeyCtrl = nullptr);
    ~KXSettingWindowController();
    KXSettingWindowController(const KXSettingWindowController&) = delete;
    KXSettingWindowController& operator=(const KXSettingWindowController&) = delete;

    // The process's instance, made on first use.
    static KXSettingWindowController& shareInstance();
    // How windows are made; installed once by the widget layer.
    static void setWindowMaker(WindowMaker maker);
    static bool hasWindowMaker();

    // A window made elsewhere (not owned); replaces any made one.
    void setWindow(KXSettingWindow* window);
    KXSettingWindow* window() const { return m_window; }

    void setIsOnlyNetWorkSetting(bool on) override { m_isOnlyNetWorkSetting = on; }
    bool isOnlyNetWorkSetting() const override { return m_isOnlyNetWorkSetting; }

    // Makes the window when needed, arranges the toolbar and the first page
    // for the mode and shows the window.
    void showWindow() override;
    // The toolbar items' actions.
    void onhotKey();
    void onAlert();
    void onServer();  // reloads the server fields first
    void onAbout();
    // Saves the server page and closes the window.
    void close();
    // The window is closing (its close button): saves the server page.
    void windowWillClose();

    // The toolbar's item identifiers as they stand, and the removed ones.
    const std::vector<std::string>& toolbarItems() const { return m_toolbarItems; }
    std::vector<std::string> hideToolBarItems() const;
    // The page shown last; empty before the first.
    const std::string& currentPage() const { return m_currentPage; }

    KXServerViewController& serverCtrl() { return m_serverCtrl; }
    KXAlertViewController& alertCtrl() { return m_alertCtrl; }
    KXAboutViewController& aboutCtrl() { return m_aboutCtrl; }
    KXHotKeyViewController& hotKeyCtrl() { return *m_hotKeyCtrl; }

private:
    bool ensureWindow();
    void showToolbar();
    void showPage(const std::string& identifier);

    KXServerViewController m_serverCtrl;
    KXAlertViewController m_alertCtrl;
    KXAboutViewController m_aboutCtrl;
    KXHotKeyViewController* m_hotKeyCtrl;
    // An item taken out in network-only mode: identifier and index.
    std::vector<std::pair<std::string, std::size_t>> m_hideToolBarItems;
    std::vector<std::string> m_toolbarItems{"hotkey", "alert", "server", "about"};
    std::string m_currentPage;
    std::unique_ptr<KXSettingWindow> m_ownedWindow;
    KXSettingWindow* m_window = nullptr;
    bool m_isOnlyNetWorkSetting = false;
};
