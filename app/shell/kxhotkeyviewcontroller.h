#pragma once
// The hot-key page and the application's three global hot keys:
//
//   "snip"         stored default Shift+Command S (Ctrl+Alt+Shift+S)  screen capture into the chat input
//   "showNextMsg"  Shift+Command C (Ctrl+Alt+Shift+C)                  does nothing
//   "showMain"     Shift+Command W (Ctrl+Alt+Shift+W)                  brings the main window forward
//
// The combinations live in the user defaults under those keys as the
// recorder gives them (KXKeyCombination's dictionary, with "characters"
// when recorded). enableHotkey() hands each stored value (a default when
// absent or unreadable) to its recorder and handles it as a recorder
// change; a change unregisters the old hot key, registers the new one
// through KXHotKeyService (a refusal is ignored: the value is still stored,
// so it is tried again at the next start) and stores the value. A cleared
// recorder (key code -1) stores {"keyCode": -1, ...} and registers nothing,
// so it stays cleared after a restart; clearing the capture recorder also
// takes the shortcut off the screen-capture menu item.
//
// The page's download folder: the service centre's folder, changed through
// a folder chooser that does not block.
//
// The main window and the capture menu item are reached through the
// functions set here (the program wires them); without them the show-main
// action does nothing and the capture runs as if the window were hidden.
// Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/kxhotkeyservice.h"
#include "app/shell/kxhotkeyview.h"

class KXScreenCapture;
class KXServiceCenter;

namespace platform {
class UserDefaults;
}

class KXHotKeyViewController {
public:
    // Null pointers: the standard user defaults, KXServiceCenter's centre,
    // KXHotKeyService::shared(), KXScreenCapture::shared(). Not owned.
    explicit KXHotKeyViewController(platform::UserDefaults* defaults = nullptr,
                                    KXServiceCenter* serviceCenter = nullptr, KXHotKeyService* hotKeys = nullptr,
                                    KXScreenCapture* capture = nullptr);
    ~KXHotKeyViewController();
    KXHotKeyViewController(const KXHotKeyViewController&) = delete;
    KXHotKeyViewController& operator=(const KXHotKeyViewController&) = delete;

    static KXHotKeyViewController& shareInstance();

    // Whether the main window is on screen (read when the capture hot key
    // fires) and how to bring it forward (activate the application, make
    // the window key, raise it).
    void setMainWindowHandlers(std::function<bool()> isVisible, std::function<void()> bringForward);
    // The screen-capture menu item's shortcut: the shortcut text, empty for
    // none.
    void setScreenCaptureShortcutHandler(std::function<void(const std::string& shortcutText)> handler);

    void setView(KXHotKeyView* view);
    KXHotKeyView* view() const { return m_view; }
    // Row titles and the download folder's items.
    void awakeFromNib();

    void enableHotkey();
    // The recorder's new value (a dictionary; anything else counts as a
    // cleared recorder).
    void recorderDidChange(KXHotKeyRecorder recorder, const platform::Value& value);

    // The hot keys' actions.
    void snip();
    void showMain();
    void showNextMsg() {}
    // The "other..." item: the folder chooser.
    void getDownloadPath();

    // The registered hot key of the recorder, or null.
    const KXHotKey* hotKey(KXHotKeyRecorder recorder) const;
    // The recorder's value as last given or recorded.
    const platform::Value& recorderValue(KXHotKeyRecorder recorder) const;
    bool isActive() const { return m_isActive; }

    // The identifier and user-defaults key of the recorder's hot key.
    static const char* identifier(KXHotKeyRecorder recorder);
    static KXKeyCombination defaultCombination(KXHotKeyRecorder recorder);

private:
    struct Slot {
        std::unique_ptr<KXHotKey> hotKey;
        platform::Value value;
    };
    platform::UserDefaults& defaults() const;
    KXServiceCenter& serviceCenter() const;
    KXHotKeyService& hotKeys() const;
    Slot& slot(KXHotKeyRecorder recorder);
    const Slot& slot(KXHotKeyRecorder recorder) const;
    KXHotKey::Action actionFor(KXHotKeyRecorder recorder);
    std::string currentPathTitle();

    platform::UserDefaults* m_defaults = nullptr;
    KXServiceCenter* m_serviceCenter = nullptr;
    KXHotKeyService* m_hotKeys = nullptr;
    KXScreenCapture* m_capture = nullptr;
    KXHotKeyView* m_view = nullptr;
    Slot m_slots[3];
    bool m_isActive = false;
    std::function<bool()> m_isMainWindowVisible;
    std::function<void()> m_bringMainWindowForward;
    std::function<void(const std::string&)> m_setScreenCaptureShortcut;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
