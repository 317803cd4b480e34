#pragma once
// The settings window: one instance for the process. Network-only mode (the
// login window's network button) shows only the server page; the other
// pages are not built yet, so every showing opens the server page.
//
// OK saves the page and closes the window; a refused page (a port that is
// not a number) keeps the window open. Cancel and the window's close button
// close it without saving. Each showing reloads the fields from the
// defaults.
//
// The window is made on the first showing by the window maker that the
// widget layer installs; without one (controller tests) the controller
// works on a window given with setWindow().
//
// Main thread only.
#include <functional>
#include <memory>

#include "app/shell/kxserverviewcontroller.h"

class KXSettingWindow;

namespace platform {
class UserDefaults;
}

class KXSettingWindowController {
public:
    using WindowMaker = std::function<std::unique_ptr<KXSettingWindow>(KXSettingWindowController&)>;

    // `defaults` null: the standard user defaults. Not owned.
    explicit KXSettingWindowController(platform::UserDefaults* defaults = nullptr);
    ~KXSettingWindowController();
    KXSettingWindowController(const KXSettingWindowController&) = delete;
    KXSettingWindowController& operator=(const KXSettingWindowController&) = delete;

    // The process's instance (standard user defaults), made on first use.
    static KXSettingWindowController& shareInstance();
    // How windows are made; installed once by the widget layer.
    static void setWindowMaker(WindowMaker maker);
    static bool hasWindowMaker();

    // A window made elsewhere (not owned); replaces any made one.
    void setWindow(KXSettingWindow* window);
    KXSettingWindow* window() const { return m_window; }

    void setIsOnlyNetWorkSetting(bool on) { m_isOnlyNetWorkSetting = on; }
    bool isOnlyNetWorkSetting() const { return m_isOnlyNetWorkSetting; }

    // Makes the window when needed, opens the server page with fresh fields
    // and shows the window.
    void showWindow();
    void onServer();
    // OK: save, then close; false (window stays) when the page refused.
    bool onOK();
    // Cancel or the close button: closes without saving.
    void onCancel();

    KXServerViewController& serverCtrl() { return m_serverCtrl; }

private:
    bool ensureWindow();

    KXServerViewController m_serverCtrl;
    std::unique_ptr<KXSettingWindow> m_ownedWindow;
    KXSettingWindow* m_window = nullptr;
    bool m_isOnlyNetWorkSetting = false;
};
