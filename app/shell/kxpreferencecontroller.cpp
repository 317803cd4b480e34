/*
 * Runs a preferences window made on demand, and keeps its tab list, its server page and up to
 * three hot keys in step with the stored values. setWindow() attaches the server page, replays the
 * stored hot keys through recorderDidChange(), the same path a user's change takes, and then shows
 * the tabs. The network-only flag is read again at each showing and each time a hot key fires, so
 * switching it needs no new registration.
 */
#include "app/shell/kxpreferencecontroller.h"

#include <algorithm>
#include <iostream>

#include "app/common/kxscreencapture.h"
#include "app/shell/kxhotkeyviewcontroller.h"
#include "platform/userdefaults.h"

namespace {

KXPreferenceController::WindowMaker& kxPreferenceWindowMaker() {
    static KXPreferenceController::WindowMaker maker;
    return maker;
}

}  // namespace

KXPreferenceController::KXPreferenceController(platform::UserDefaults* defaults, KXHotKeyService* hotKeys,
                                               KXScreenCapture* capture)
    : m_defaults(defaults), m_hotKeys(hotKeys), m_capture(capture), m_serverCtrl(defaults) {}

KXPreferenceController::~KXPreferenceController() {
    *m_alive = false;
    // Unregistering takes the raw pointer, so it must come before the array frees the hot keys.
    for (auto& held : m_hotKeysHeld)
        if (held) hotKeys().unregisterHotKey(held.get());
    // m_ownedWindow is declared after m_serverCtrl and so is destroyed first; without this the
    // server controller would still point to a view of a window already gone.
    m_serverCtrl.setView(nullptr);
}

KXPreferenceController& KXPreferenceController::shareInstance() {
    // Never deleted, so the destructor does not run for this instance.
    static auto* instance = new KXPreferenceController;
    return *instance;
}

void KXPreferenceController::setWindowMaker(WindowMaker maker) { kxPreferenceWindowMaker() = std::move(maker); }

bool KXPreferenceController::hasWindowMaker() { return static_cast<bool>(kxPreferenceWindowMaker()); }

platform::UserDefaults& KXPreferenceController::defaults() const {
    return m_defaults ? *m_defaults : platform::UserDefaults::standardUserDefaults();
}

KXHotKeyService& KXPreferenceController::hotKeys() const { return m_hotKeys ? *m_hotKeys : KXHotKeyService::shared(); }

void KXPreferenceController::setWindow(KXPreferenceWindow* window) {
    if (window != m_ownedWindow.get()) m_ownedWindow.reset();
    m_window = window;
    m_serverCtrl.setView(window ? window->serverView() : nullptr);
    if (!window) return;
    awakeFromNib();
    windowDidLoad();
}

void KXPreferenceController::awakeFromNib() {
    for (KXHotKeyRecorder recorder :
         {KXHotKeyRecorder::Snip, KXHotKeyRecorder::ShowNextMsg, KXHotKeyRecorder::ShowMain}) {
        const platform::Value value = defaults().objectForKey(KXHotKeyViewController::identifier(recorder));
        // A recorder with nothing stored gets no hot key at all, and hotKey() stays null for it.
        if (value.isAbsent()) continue;
        m_window->setRecorderValue(recorder, value);
        recorderDidChange(recorder, value);
    }
}

void KXPreferenceController::windowDidLoad() {
    m_hideTabItems.clear();
    if (m_isOnlyNetWorkSetting) hideNetworkOnlyTabs();
    showTabs();
    m_serverCtrl.loadData();
}

void KXPreferenceController::hideNetworkOnlyTabs() {
    for (const char* identifier : {"hotkey", "alert"}) {
        const auto found = std::find(m_tabs.begin(), m_tabs.end(), identifier);
        // A tab already taken out is skipped, so the second call during a first showing does not
        // list it twice.
        if (found == m_tabs.end()) continue;
        m_hideTabItems.emplace_back(identifier);
        m_tabs.erase(found);
    }
}

void KXPreferenceController::showTabs() {
    if (m_window) m_window->setTabs(m_tabs);
}

void KXPreferenceController::showWindow() {
    if (!m_window) {
        if (!hasWindowMaker()) return;
        std::unique_ptr<KXPreferenceWindow> made = kxPreferenceWindowMaker()(*this);
        if (!made) return;
        KXPreferenceWindow* window = made.get();
        m_ownedWindow = std::move(made);
        setWindow(window);
    }
    if (m_isOnlyNetWorkSetting) {
        hideNetworkOnlyTabs();
    } else {
        // Restoring from "server", "about" puts "hotkey" at 0 and then "alert" at 1, giving
        // "hotkey", "alert", "server", "about". Tabs that were not taken out keep their places, so
        // the initial order, with "alert" last, stays until a network-only showing. The min()
        // keeps the insertion within the list.
        for (const auto& [identifier, index] : {std::pair<const char*, std::size_t>{"hotkey", 0}, {"alert", 1}}) {
            if (std::find(m_tabs.begin(), m_tabs.end(), identifier) != m_tabs.end()) continue;
            m_tabs.insert(m_tabs.begin() + std::min(index, m_tabs.size()), identifier);
            std::erase(m_hideTabItems, std::string(identifier));
        }
    }
    showTabs();
    m_window->showWindow();
}

void KXPreferenceController::windowWillClose() { m_serverCtrl.save(); }

void KXPreferenceController::recorderDidChange(KXHotKeyRecorder recorder, const platform::Value& value) {
    // The recorder's number is the index into three slots, so the enumerators must stay within 0
    // to 2.
    std::unique_ptr<KXHotKey>& held = m_hotKeysHeld[static_cast<int>(recorder)];
    // The old hot key is unregistered while it still exists; the assignment to held below destroys
    // it.
    if (held) hotKeys().unregisterHotKey(held.get());
    // A value that cannot be read as a combination becomes an empty one, yet the value itself is
    // stored unchanged.
    const KXKeyCombination combination = KXKeyCombination::fromValue(value).value_or(KXKeyCombination{});
    // The hot key's action holds only a weak pointer, so a copy called after this controller is
    // destroyed does nothing instead of using a dangling this.
    std::weak_ptr<bool> alive = m_alive;
    auto run = [this, alive](void (KXPreferenceController::*action)()) {
        return [this, alive, action] {
            if (!alive.expired()) (this->*action)();
        };
    };
    KXHotKey::Action action;
    KXHotKey::Action release;
    switch (recorder) {
    case KXHotKeyRecorder::ShowMain: action = run(&KXPreferenceController::showMain); break;
    case KXHotKeyRecorder::ShowNextMsg: action = run(&KXPreferenceController::showNextMsg); break;
    case KXHotKeyRecorder::Snip:
        action = run(&KXPreferenceController::snip);
        // Copied before both are moved into the hot key; for the other recorders release stays
        // empty.
        release = action;
        break;
    }
    const char* key = KXHotKeyViewController::identifier(recorder);
    held = std::make_unique<KXHotKey>(key, combination, std::move(action), std::move(release));
    hotKeys().registerHotKey(held.get());  // the answer is not used
    defaults().setObject(value, key);
}

const KXHotKey* KXPreferenceController::hotKey(KXHotKeyRecorder recorder) const {
    return m_hotKeysHeld[static_cast<int>(recorder)].get();
}

void KXPreferenceController::showMain() {
    if (m_isOnlyNetWorkSetting) return;
    if (m_bringForward) m_bringForward();
}

void KXPreferenceController::snip() {
    if (m_isOnlyNetWorkSetting) return;
    // A capture given to the constructor wins over the shared one; with neither, a line goes to
    // standard error and nothing is captured.
    KXScreenCapture* capture = m_capture ? m_capture : KXScreenCapture::shared();
    if (!capture) {
        std::cerr << "kx: no screen capture installed" << std::endl;
        return;
    }
    capture->capture(nullptr);
}
