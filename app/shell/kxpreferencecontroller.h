#pragma once
// An older preferences window kept beside the settings window; nothing in
// the client opens it. Tabs "hotkey", "server", "about", "alert".
//
// Network-only (when the window loads and at each showing): the hot-key and
// alert tabs are taken out. A showing without the flag puts the hot-key tab
// back first and the alert tab second.
//
// The server fields load with the window and are saved when it closes, by
// the server page's rule (KXServerViewController).
//
// Hot keys: the stored "snip", "showNextMsg" and "showMain" values (no
// defaults) go to the recorders when the window wakes; a recorder change
// replaces this window's own hot key of that kind (beside the settings'
// hot keys), ignores the registration's answer and stores the recorder's
// value. A cleared recorder is handled like any other (its hot key is
// refused by the service). The capture hot key also fires on release. Its
// actions do nothing in network-only mode; the capture it starts hands its
// image to nobody; show-next-message does nothing.
//
// Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/kxhotkeyservice.h"
#include "app/shell/kxpreferencewindow.h"
#include "app/shell/kxserverviewcontroller.h"

class KXScreenCapture;

namespace platform {
class UserDefaults;
}

class KXPreferenceController {
public:
    using WindowMaker = std::function<std::unique_ptr<KXPreferenceWindow>(KXPreferenceController&)>;

    // Null pointers: the standard user defaults, KXHotKeyService::shared(),
    // KXScreenCapture::shared(). Not owned.
    explicit KXPreferenceController(platform::UserDefaults* defaults = nullptr, KXHotKeyService* hotKeys = nullptr,
                                    KXScreenCapture* capture = nullptr);
    ~KXPreferenceController();
    KXPreferenceController(const KXPreferenceController&) = delete;
    KXPreferenceController& operator=(const KXPreferenceController&) = delete;

    static KXPreferenceController& shareInstance();
    static void setWindowMaker(WindowMaker maker);
    static bool hasWindowMaker();

    // A window made elsewhere (not owned): windowDidLoad() and
    // awakeFromNib() run at once.
    void setWindow(KXPreferenceWindow* window);
    KXPreferenceWindow* window() const { return m_window; }

    void setIsOnlyNetWorkSetting(bool on) { m_isOnlyNetWorkSetting = on; }
    bool isOnlyNetWorkSetting() const { return m_isOnlyNetWorkSetting; }
    // How the show-main hot key brings the main window forward.
    void setBringMainWindowForward(std::function<void()> bringForward) { m_bringForward = std::move(bringForward); }

    void showWindow();
    // The window is closing: saves the server fields.
    void windowWillClose();
    void recorderDidChange(KXHotKeyRecorder recorder, const platform::Value& value);

    void showMain();
    void snip();
    void showNextMsg() {}

    const std::vector<std::string>& tabs() const { return m_tabs; }
    const std::vector<std::string>& hideTabItems() const { return m_hideTabItems; }
    const KXHotKey* hotKey(KXHotKeyRecorder recorder) const;

private:
    platform::UserDefaults& defaults() const;
    KXHotKeyService& hotKeys() const;
    void windowDidLoad();
    void awakeFromNib();
    void hideNetworkOnlyTabs();
    void showTabs();

    platform::UserDefaults* m_defaults = nullptr;
    KXHotKeyService* m_hotKeys = nullptr;
    KXScreenCapture* m_capture = nullptr;
    KXServerViewController m_serverCtrl;
    std::unique_ptr<KXHotKey> m_hotKeysHeld[3];
    std::vector<std::string> m_tabs{"hotkey", "server", "about", "alert"};
    std::vector<std::string> m_hideTabItems;
    std::unique_ptr<KXPreferenceWindow> m_ownedWindow;
    KXPreferenceWindow* m_window = nullptr;
    bool m_isOnlyNetWorkSetting = false;
    std::function<void()> m_bringForward;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
