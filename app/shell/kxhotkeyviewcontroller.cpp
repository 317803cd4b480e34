/*
 * Turns the recorders' values into registered global hot keys and runs their actions. Values
 * arrive from the user defaults through enableHotkey or from the page, and both ways end in
 * recorderDidChange, which replaces the slot's hot key and stores the value. The slots hold this
 * state with or without a view, so hot keys work before the page exists. Callbacks that may come
 * late hold a weak reference to m_alive and do nothing once it has expired.
 */
#include "app/shell/kxhotkeyviewcontroller.h"

#include <iostream>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxscreencapture.h"
#include "app/common/kxtext.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/files.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"

namespace {

constexpr KXHotKeyRecorder kxHotKeyEnableOrder[] = {KXHotKeyRecorder::Snip, KXHotKeyRecorder::ShowNextMsg,
                                                    KXHotKeyRecorder::ShowMain};

// "Downloads" for "/home/a/Downloads/".
std::string kxHotKeyLastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The loop keeps a lone "/", which gives an empty name here.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

KXHotKeyViewController::KXHotKeyViewController(platform::UserDefaults* defaults, KXServiceCenter* serviceCenter,
                                               KXHotKeyService* hotKeys, KXScreenCapture* capture)
    : m_defaults(defaults), m_serviceCenter(serviceCenter), m_hotKeys(hotKeys), m_capture(capture) {}

KXHotKeyViewController::~KXHotKeyViewController() {
    *m_alive = false;
    // The service holds plain pointers to the hot keys, so they must be unregistered before the
    // slots free them.
    for (Slot& each : m_slots)
        if (each.hotKey) hotKeys().unregisterHotKey(each.hotKey.get());
}

KXHotKeyViewController& KXHotKeyViewController::shareInstance() {
    // Lives until the process ends: its hot keys stay registered as long.
    static auto* instance = new KXHotKeyViewController;
    return *instance;
}

void KXHotKeyViewController::setMainWindowHandlers(std::function<bool()> isVisible,
                                                   std::function<void()> bringForward) {
    m_isMainWindowVisible = std::move(isVisible);
    m_bringMainWindowForward = std::move(bringForward);
}

void KXHotKeyViewController::setScreenCaptureShortcutHandler(std::function<void(const std::string&)> handler) {
    m_setScreenCaptureShortcut = std::move(handler);
}

platform::UserDefaults& KXHotKeyViewController::defaults() const {
    return m_defaults ? *m_defaults : platform::UserDefaults::standardUserDefaults();
}

KXServiceCenter& KXHotKeyViewController::serviceCenter() const {
    return m_serviceCenter ? *m_serviceCenter : KXServiceCenter::defualtCenter();
}

// Resolved at each call, so a service installed after this controller was made is still found.
KXHotKeyService& KXHotKeyViewController::hotKeys() const { return m_hotKeys ? *m_hotKeys : KXHotKeyService::shared(); }

KXHotKeyViewController::Slot& KXHotKeyViewController::slot(KXHotKeyRecorder recorder) {
    // The enumerator is the index: Snip is 0, ShowMain 1 and ShowNextMsg 2. A further recorder
    // needs a larger m_slots, an entry in kxHotKeyEnableOrder and its own case in each switch.
    return m_slots[static_cast<int>(recorder)];
}

const KXHotKeyViewController::Slot& KXHotKeyViewController::slot(KXHotKeyRecorder recorder) const {
    return m_slots[static_cast<int>(recorder)];
}

// These strings are also the storage keys, so renaming one loses the user's stored combination.
const char* KXHotKeyViewController::identifier(KXHotKeyRecorder recorder) {
    switch (recorder) {
    case KXHotKeyRecorder::Snip: return "snip";
    case KXHotKeyRecorder::ShowMain: return "showMain";
    case KXHotKeyRecorder::ShowNextMsg: return "showNextMsg";
    }
    return "";
}

KXKeyCombination KXHotKeyViewController::defaultCombination(KXHotKeyRecorder recorder) {
    const std::uint64_t shiftCommand = kKXModifierShift | kKXModifierCommand;  // 0x120000
    switch (recorder) {
    // The key codes 1, 8 and 13 are the S, C and W rows of the key table.
    case KXHotKeyRecorder::Snip: return {1, shiftCommand};
    case KXHotKeyRecorder::ShowNextMsg: return {8, shiftCommand};
    case KXHotKeyRecorder::ShowMain: return {13, shiftCommand};
    }
    return {};
}

// A view attached after enableHotkey is brought up to date from the slots; a slot that has no
// value yet is skipped. Null detaches the view.
void KXHotKeyViewController::setView(KXHotKeyView* view) {
    m_view = view;
    if (!m_view) return;
    for (KXHotKeyRecorder recorder : kxHotKeyEnableOrder)
        if (!slot(recorder).value.isAbsent()) m_view->setRecorderValue(recorder, slot(recorder).value);
}

std::string KXHotKeyViewController::currentPathTitle() {
    return kxText(kxHotKeyLastPathComponent(serviceCenter().downloadDir()));
}

void KXHotKeyViewController::awakeFromNib() {
    if (!m_view) return;
    m_view->setRowTitles(kxText("showMain"), kxText("snip"), kxText("showNextMsg"), kxText("save download path"));
    m_view->setDownloadFolderTitles(currentPathTitle(), kxText("other..."));
    m_view->selectCurrentDownloadFolder();
}

void KXHotKeyViewController::enableHotkey() {
    platform::UserDefaults& store = defaults();
    for (KXHotKeyRecorder recorder : kxHotKeyEnableOrder) {
        platform::Value value = store.objectForKey(identifier(recorder));
        // A stored value that is no combination is replaced by the default.
        if (!KXKeyCombination::fromValue(value)) value = platform::Value(defaultCombination(recorder).dictionary());
        // Setting the recorder reports nothing back, so the change is handled explicitly on the
        // next line. That call also writes the value to the store, which makes a default permanent
        // on the first run.
        if (m_view) m_view->setRecorderValue(recorder, value);
        recorderDidChange(recorder, value);
    }
}

KXHotKey::Action KXHotKeyViewController::actionFor(KXHotKeyRecorder recorder) {
    std::weak_ptr<bool> alive = m_alive;
    return [this, alive, recorder] {
        // m_alive is the controller's own member, so the reference expires with it and the
        // captured this is not used afterwards.
        if (alive.expired()) return;
        switch (recorder) {
        case KXHotKeyRecorder::Snip: snip(); break;
        case KXHotKeyRecorder::ShowMain: showMain(); break;
        case KXHotKeyRecorder::ShowNextMsg: showNextMsg(); break;
        }
    };
}

// A value that is no combination is handled as a cleared recorder. The old hot key goes first in
// both cases, so its grab is released before the new one is tried.
void KXHotKeyViewController::recorderDidChange(KXHotKeyRecorder recorder, const platform::Value& value) {
    Slot& current = slot(recorder);
    const KXKeyCombination combination = KXKeyCombination::fromValue(value).value_or(KXKeyCombination{});
    const char* key = identifier(recorder);
    if (current.hotKey) {
        hotKeys().unregisterHotKey(current.hotKey.get());
        current.hotKey.reset();
    }
    if (combination.isCleared()) {
        // Rebuilt from the combination, so that even an unreadable value is stored as a proper
        // cleared dictionary and is not replaced by the default at the next start.
        current.value = platform::Value(combination.dictionary());
        if (recorder == KXHotKeyRecorder::Snip && m_setScreenCaptureShortcut) m_setScreenCaptureShortcut(std::string());
        defaults().setObject(current.value, key);
        return;
    }
    // Kept as given, which preserves the "characters" entry that the parsed combination lacks.
    current.value = value;
    current.hotKey = std::make_unique<KXHotKey>(key, combination, actionFor(recorder));
    if (recorder == KXHotKeyRecorder::Snip && m_setScreenCaptureShortcut)
        m_setScreenCaptureShortcut(current.hotKey->shortcutText());
    // The slot keeps a refused hot key too, so a non-null hotKey() does not prove that the desktop
    // granted it. Unregistering it later does nothing, as services ignore unknown hot keys.
    hotKeys().registerHotKey(current.hotKey.get());  // a refusal is ignored
    defaults().setObject(current.value, key);
}

const KXHotKey* KXHotKeyViewController::hotKey(KXHotKeyRecorder recorder) const { return slot(recorder).hotKey.get(); }

const platform::Value& KXHotKeyViewController::recorderValue(KXHotKeyRecorder recorder) const {
    return slot(recorder).value;
}

void KXHotKeyViewController::snip() {
    // Visibility is sampled at the key press, before the capture starts. The callback discards the
    // image when the window was hidden then, and another press overwrites the flag.
    m_isActive = m_isMainWindowVisible && m_isMainWindowVisible();
    KXScreenCapture* capture = m_capture ? m_capture : KXScreenCapture::shared();
    if (!capture) {
        std::cerr << "kx: no screen capture installed" << std::endl;
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    capture->capture([this, alive](const QImage& image) {
        if (alive.expired() || !m_isActive) return;
        // The notification goes out in a later turn of the main loop, not inside the capture's
        // callback. It holds its own QImage and needs nothing from the controller.
        platform::MainLoop::instance().post(
            [image] { platform::post(platform::NotificationCenter::defaultCenter(), KXInsertInputImage{image}); });
    });
}

void KXHotKeyViewController::showMain() {
    if (m_bringMainWindowForward) m_bringMainWindowForward();
}

void KXHotKeyViewController::getDownloadPath() {
    if (!m_view) return;
    std::weak_ptr<bool> alive = m_alive;
    m_view->chooseFolder(platform::homeFolder(), [this, alive](const std::optional<std::string>& folder) {
        if (alive.expired()) return;
        // An empty folder is treated like a cancelled chooser.
        if (folder && !folder->empty()) {
            serviceCenter().setDownloadDir(*folder);
            if (m_view) m_view->setDownloadFolderTitles(currentPathTitle(), kxText("other..."));
        }
        // Runs after a cancel as well, so the selection goes back from "other..." to the current
        // folder. The view is tested again because it may have been detached while the chooser was
        // open.
        if (m_view) m_view->selectCurrentDownloadFolder();
    });
}
