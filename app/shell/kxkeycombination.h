#pragma once
// Key combinations of the global hot keys, in the form the user defaults
// keep them: a dictionary {"keyCode": key code, "modifierFlags": modifier
// bits}, and from the recorder a third entry "characters" (what the key
// types without modifiers), kept as given.
//
// Key codes number the keys by their place on the ANSI keyboard (1 is the
// key that types "s", 8 "c", 13 "w"); -1 is no key (a cleared recorder).
// Modifier bits: Shift 0x20000, Control 0x40000, Option 0x80000, Command
// 0x100000; other bits are carried along and mean nothing here.
//
// On this desktop Shift is Shift, Control is Ctrl, Option is Alt and Command
// is Ctrl+Alt, so the stored defaults (Shift+Command with S, C and W) are
// Ctrl+Alt+Shift+S, C and W and leave Ctrl+Shift+C and W to terminals and
// browsers. Going back, Ctrl+Alt together is stored as Command, Ctrl alone
// as Control and Alt alone as Option.
#include <QtCore/qnamespace.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/value.h"

inline constexpr std::uint64_t kKXModifierShift = 0x20000;
inline constexpr std::uint64_t kKXModifierControl = 0x40000;
inline constexpr std::uint64_t kKXModifierOption = 0x80000;
inline constexpr std::uint64_t kKXModifierCommand = 0x100000;
inline constexpr std::int64_t kKXNoKeyCode = -1;

struct KXKeyCombination {
    std::int64_t keyCode = kKXNoKeyCode;
    std::uint64_t modifierFlags = 0;

    bool isCleared() const { return keyCode < 0; }
    // {"keyCode", "modifierFlags"}.
    platform::Dictionary dictionary() const;
    // A stored value: a dictionary whose "keyCode" is a number; modifier
    // flags default to 0 and negative ones are refused. nullopt for
    // anything else.
    static std::optional<KXKeyCombination> fromValue(const platform::Value& value);
    bool operator==(const KXKeyCombination&) const = default;
};

// The same combination as this desktop's keys: a Qt key, its X keysym and
// the modifiers (Shift, Control, Alt).
struct KXDesktopCombination {
    int qtKey = 0;
    std::uint32_t keysym = 0;
    Qt::KeyboardModifiers modifiers;
};

// nullopt for a cleared combination or a key code outside the table.
std::optional<KXDesktopCombination> kxDesktopCombination(const KXKeyCombination& combination);
// A pressed key (Qt key, shifted symbols of the ANSI layout taken as their
// key) with its modifiers as a stored combination; nullopt for a key outside
// the table. Meta and keypad bits are not part of a combination.
std::optional<KXKeyCombination> kxStoredCombination(int qtKey, Qt::KeyboardModifiers modifiers);
// What the key types without modifiers ("s" for 1); empty when the key
// types nothing or is unknown.
std::string kxKeyCharacters(std::int64_t keyCode);
// The recorder's value: the dictionary with "characters".
platform::Dictionary kxRecorderValue(const KXKeyCombination& combination);
// "Ctrl+Alt+Shift+S" (the portable text a menu shortcut takes); empty for
// a cleared or unknown combination.
std::string kxShortcutText(const KXKeyCombination& combination);
// Whether a desktop-wide grab of the combination would take ordinary
// typing: no Ctrl or Alt and not a function key.
bool kxCombinationTakesTyping(const KXDesktopCombination& combination);
