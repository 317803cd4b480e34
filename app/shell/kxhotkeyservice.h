#pragma once
// Global hot keys: a combination pressed anywhere on the desktop, also while
// another program has the focus, runs an action on the main thread.
//
// A KXHotKey is made by its owner (identifier, combination, the action for
// the press and, optionally, one for the release) and handed to the service
// by pointer; the owner unregisters it before destroying it. Registration
// answers whether the desktop took the combination: a combination another
// program holds, one this desktop cannot grab, or one that would take
// ordinary typing is refused and logged; the caller decides what a refusal
// means (the settings ignore it).
//
// The process has one service: the one installed by the program (on X11 a
// grab on the root window), else a service that refuses every hot key.
// Main thread only.
#include <functional>
#include <string>

#include "app/shell/kxkeycombination.h"

class KXHotKey {
public:
    using Action = std::function<void()>;

    KXHotKey(std::string identifier, KXKeyCombination combination, Action action, Action releaseAction = {})
        : m_identifier(std::move(identifier)),
          m_combination(combination),
          m_action(std::move(action)),
          m_releaseAction(std::move(releaseAction)) {}

    const std::string& identifier() const { return m_identifier; }
    const KXKeyCombination& combination() const { return m_combination; }
    // The menu shortcut text of the combination ("Ctrl+Alt+Shift+S").
    std::string shortcutText() const { return kxShortcutText(m_combination); }
    bool hasReleaseAction() const { return static_cast<bool>(m_releaseAction); }

    void pressed() const {
        if (m_action) m_action();
    }
    void released() const {
        if (m_releaseAction) m_releaseAction();
    }

private:
    std::string m_identifier;
    KXKeyCombination m_combination;
    Action m_action;
    Action m_releaseAction;
};

class KXHotKeyService {
public:
    virtual ~KXHotKeyService() = default;

    // True when pressing the combination now runs the hot key's actions.
    // The hot key is not owned. Registering one already registered answers
    // true and changes nothing.
    virtual bool registerHotKey(KXHotKey* hotKey) = 0;
    // Unknown hot keys are ignored.
    virtual void unregisterHotKey(KXHotKey* hotKey) = 0;

    // The installed service, else the refusing one.
    static KXHotKeyService& shared();
    // Not owned; null goes back to refusing.
    static void install(KXHotKeyService* service);

    // One line on standard error: "kx: hot key <identifier> (<combination>): <text>".
    static void log(const KXHotKey& hotKey, const std::string& text);
};

// Refuses every hot key, with a log line: desktops without global hot keys.
class KXRefusingHotKeyService final : public KXHotKeyService {
public:
    bool registerHotKey(KXHotKey* hotKey) override;
    void unregisterHotKey(KXHotKey*) override {}
};
