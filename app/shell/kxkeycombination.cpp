/*
 * Translates key combinations between three forms: the stored key code with modifier flags, the Qt
 * key and X keysym used on the desktop, and the text shown to the user. One constant table drives
 * the translations, and a key without a row has no desktop form. kxStoredCombination turns a key
 * event into the stored form, and kxDesktopCombination goes the other way. Command stands for Ctrl
 * and Alt together, so both directions must keep the same modifier rule.
 */
#include "app/shell/kxkeycombination.h"

#include <array>

namespace {

// One key in all its forms. Printable rows leave characters and name null, and readers then derive
// the text from keysym and qtKey.
struct KXKeyTableRow {
    std::int64_t keyCode;
    int qtKey;
    int shiftedQtKey;  // the key's shifted symbol on the ANSI layout; 0 when none
    std::uint32_t keysym;
    const char* characters;
    const char* name;  // in shortcut texts
};

// Printable keys: the Qt key of a Latin-1 key is its upper-case character
// and the keysym its lower-case one.
constexpr KXKeyTableRow kxKeyComboRow(std::int64_t keyCode, char typed, char shifted) {
    // Qt numbers letter keys by their capitals: 's' (115) becomes 115 - 97 + 65 = 83, which is
    // 'S'. Digits and punctuation stay as they are.
    const char upper = (typed >= 'a' && typed <= 'z') ? char(typed - 'a' + 'A') : typed;
    return {keyCode, int(upper), int(shifted), std::uint32_t(static_cast<unsigned char>(typed)), nullptr, nullptr};
}

constexpr KXKeyTableRow kxKeyComboSpecial(std::int64_t keyCode, Qt::Key key, std::uint32_t keysym, const char* name) {
    // The empty characters string, unlike null, says that the key gives no text; this holds for
    // Space too.
    return {keyCode, int(key), 0, keysym, "", name};
}

// Key codes and Qt keys must stay unique, since the lookups return the first match. The codes have
// gaps: 0x0A, for instance, has no row and so cannot be shown or grabbed.
constexpr std::array kxKeyComboTable = {
    kxKeyComboRow(0x00, 'a', 0),
    kxKeyComboRow(0x01, 's', 0),
    kxKeyComboRow(0x02, 'd', 0),
    kxKeyComboRow(0x03, 'f', 0),
    kxKeyComboRow(0x04, 'h', 0),
    kxKeyComboRow(0x05, 'g', 0),
    kxKeyComboRow(0x06, 'z', 0),
    kxKeyComboRow(0x07, 'x', 0),
    kxKeyComboRow(0x08, 'c', 0),
    kxKeyComboRow(0x09, 'v', 0),
    kxKeyComboRow(0x0B, 'b', 0),
    kxKeyComboRow(0x0C, 'q', 0),
    kxKeyComboRow(0x0D, 'w', 0),
    kxKeyComboRow(0x0E, 'e', 0),
    kxKeyComboRow(0x0F, 'r', 0),
    kxKeyComboRow(0x10, 'y', 0),
    kxKeyComboRow(0x11, 't', 0),
    kxKeyComboRow(0x12, '1', '!'),
    kxKeyComboRow(0x13, '2', '@'),
    kxKeyComboRow(0x14, '3', '#'),
    kxKeyComboRow(0x15, '4', '$'),
    kxKeyComboRow(0x16, '6', '^'),
    kxKeyComboRow(0x17, '5', '%'),
    kxKeyComboRow(0x18, '=', '+'),
    kxKeyComboRow(0x19, '9', '('),
    kxKeyComboRow(0x1A, '7', '&'),
    kxKeyComboRow(0x1B, '-', '_'),
    kxKeyComboRow(0x1C, '8', '*'),
    kxKeyComboRow(0x1D, '0', ')'),
    kxKeyComboRow(0x1E, ']', '}'),
    kxKeyComboRow(0x1F, 'o', 0),
    kxKeyComboRow(0x20, 'u', 0),
    kxKeyComboRow(0x21, '[', '{'),
    kxKeyComboRow(0x22, 'i', 0),
    kxKeyComboRow(0x23, 'p', 0),
    kxKeyComboRow(0x25, 'l', 0),
    kxKeyComboRow(0x26, 'j', 0),
    kxKeyComboRow(0x27, '\'', '"'),
    kxKeyComboRow(0x28, 'k', 0),
    kxKeyComboRow(0x29, ';', ':'),
    kxKeyComboRow(0x2A, '\\', '|'),
    kxKeyComboRow(0x2B, ',', '<'),
    kxKeyComboRow(0x2C, '/', '?'),
    kxKeyComboRow(0x2D, 'n', 0),
    kxKeyComboRow(0x2E, 'm', 0),
    kxKeyComboRow(0x2F, '.', '>'),
    kxKeyComboRow(0x32, '`', '~'),
    kxKeyComboSpecial(0x24, Qt::Key_Return, 0xff0d, "Return"),
    kxKeyComboSpecial(0x30, Qt::Key_Tab, 0xff09, "Tab"),
    kxKeyComboSpecial(0x31, Qt::Key_Space, 0x0020, "Space"),
    kxKeyComboSpecial(0x33, Qt::Key_Backspace, 0xff08, "Backspace"),
    kxKeyComboSpecial(0x35, Qt::Key_Escape, 0xff1b, "Esc"),
    kxKeyComboSpecial(0x7A, Qt::Key_F1, 0xffbe, "F1"),
    kxKeyComboSpecial(0x78, Qt::Key_F2, 0xffbf, "F2"),
    kxKeyComboSpecial(0x63, Qt::Key_F3, 0xffc0, "F3"),
    kxKeyComboSpecial(0x76, Qt::Key_F4, 0xffc1, "F4"),
    kxKeyComboSpecial(0x60, Qt::Key_F5, 0xffc2, "F5"),
    kxKeyComboSpecial(0x61, Qt::Key_F6, 0xffc3, "F6"),
    kxKeyComboSpecial(0x62, Qt::Key_F7, 0xffc4, "F7"),
    kxKeyComboSpecial(0x64, Qt::Key_F8, 0xffc5, "F8"),
    kxKeyComboSpecial(0x65, Qt::Key_F9, 0xffc6, "F9"),
    kxKeyComboSpecial(0x6D, Qt::Key_F10, 0xffc7, "F10"),
    kxKeyComboSpecial(0x67, Qt::Key_F11, 0xffc8, "F11"),
    kxKeyComboSpecial(0x6F, Qt::Key_F12, 0xffc9, "F12"),
    kxKeyComboSpecial(0x73, Qt::Key_Home, 0xff50, "Home"),
    kxKeyComboSpecial(0x77, Qt::Key_End, 0xff57, "End"),
    kxKeyComboSpecial(0x74, Qt::Key_PageUp, 0xff55, "PgUp"),
    kxKeyComboSpecial(0x79, Qt::Key_PageDown, 0xff56, "PgDown"),
    kxKeyComboSpecial(0x75, Qt::Key_Delete, 0xffff, "Del"),
    kxKeyComboSpecial(0x7B, Qt::Key_Left, 0xff51, "Left"),
    kxKeyComboSpecial(0x7E, Qt::Key_Up, 0xff52, "Up"),
    kxKeyComboSpecial(0x7C, Qt::Key_Right, 0xff53, "Right"),
    kxKeyComboSpecial(0x7D, Qt::Key_Down, 0xff54, "Down"),
};

const KXKeyTableRow* kxKeyComboByCode(std::int64_t keyCode) {
    for (const KXKeyTableRow& row : kxKeyComboTable)
        if (row.keyCode == keyCode) return &row;
    return nullptr;
}

// Qt reports Shift+1 as the key '!', so the shifted symbol must find the row of '1' as well. The
// test against 0 keeps an unknown key 0 from matching the first letter row.
const KXKeyTableRow* kxKeyComboByQtKey(int qtKey) {
    for (const KXKeyTableRow& row : kxKeyComboTable)
        if (row.qtKey == qtKey || (row.shiftedQtKey != 0 && row.shiftedQtKey == qtKey)) return &row;
    return nullptr;
}

// Covers F1 to F35, although the table ends at F12.
bool kxKeyComboIsFunctionKey(int qtKey) { return qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35; }

}  // namespace

platform::Dictionary KXKeyCombination::dictionary() const {
    // The flags are stored as a signed integer, which is why fromValue refuses negative ones.
    return {{"keyCode", platform::Value(keyCode)},
            {"modifierFlags", platform::Value(static_cast<std::int64_t>(modifierFlags))}};
}

// Needs a dictionary with a numeric key code; the flags may be missing but must be numeric when
// present. Other entries, such as "characters", are ignored.
std::optional<KXKeyCombination> KXKeyCombination::fromValue(const platform::Value& value) {
    if (!value.isDictionary()) return std::nullopt;
    const platform::Value& code = value["keyCode"];
    const platform::Value& flags = value["modifierFlags"];
    if (!code.isInteger() && !code.isReal()) return std::nullopt;
    if (!flags.isAbsent() && !flags.isInteger() && !flags.isReal()) return std::nullopt;
    if (flags.toInteger() < 0) return std::nullopt;
    KXKeyCombination combination;
    // Negative codes all become kKXNoKeyCode, so -5 loads as a cleared combination just like -1.
    combination.keyCode = code.toInteger() < 0 ? kKXNoKeyCode : code.toInteger();
    combination.modifierFlags = static_cast<std::uint64_t>(flags.toInteger());
    return combination;
}

std::optional<KXDesktopCombination> kxDesktopCombination(const KXKeyCombination& combination) {
    if (combination.isCleared()) return std::nullopt;
    const KXKeyTableRow* row = kxKeyComboByCode(combination.keyCode);
    if (!row) return std::nullopt;
    KXDesktopCombination desktop;
    desktop.qtKey = row->qtKey;
    desktop.keysym = row->keysym;
    const std::uint64_t flags = combination.modifierFlags;
    if (flags & kKXModifierShift) desktop.modifiers |= Qt::ShiftModifier;
    // Command sets both Ctrl and Alt. Flags 0x120000 (Shift and Command) thus give Ctrl+Alt+Shift,
    // and Control with Option gives the same Ctrl+Alt as Command alone.
    if (flags & (kKXModifierControl | kKXModifierCommand)) desktop.modifiers |= Qt::ControlModifier;
    if (flags & (kKXModifierOption | kKXModifierCommand)) desktop.modifiers |= Qt::AltModifier;
    return desktop;
}

std::optional<KXKeyCombination> kxStoredCombination(int qtKey, Qt::KeyboardModifiers modifiers) {
    // Qt reports Shift+Tab as Backtab, which has no row of its own.
    if (qtKey == Qt::Key_Backtab) qtKey = Qt::Key_Tab;
    const KXKeyTableRow* row = kxKeyComboByQtKey(qtKey);
    if (!row) return std::nullopt;
    KXKeyCombination combination;
    combination.keyCode = row->keyCode;
    if (modifiers & Qt::ShiftModifier) combination.modifierFlags |= kKXModifierShift;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    // Both together are stored as Command, so a stored Control with Option comes back as Command
    // after recording, with the same desktop keys. Modifiers other than Shift, Ctrl and Alt are
    // dropped.
    if (ctrl && alt)
        combination.modifierFlags |= kKXModifierCommand;
    else if (ctrl)
        combination.modifierFlags |= kKXModifierControl;
    else if (alt)
        combination.modifierFlags |= kKXModifierOption;
    return combination;
}

std::string kxKeyCharacters(std::int64_t keyCode) {
    const KXKeyTableRow* row = kxKeyComboByCode(keyCode);
    if (!row) return std::string();
    if (row->characters) return row->characters;
    // Without a characters entry the keysym is the ASCII code of the unshifted character, so key
    // code 1 gives "s".
    return std::string(1, static_cast<char>(row->keysym));
}

platform::Dictionary kxRecorderValue(const KXKeyCombination& combination) {
    platform::Dictionary value = combination.dictionary();
    value["characters"] = platform::Value(kxKeyCharacters(combination.keyCode));
    return value;
}

std::string kxShortcutText(const KXKeyCombination& combination) {
    const std::optional<KXDesktopCombination> desktop = kxDesktopCombination(combination);
    if (!desktop) return std::string();
    // Not null here: kxDesktopCombination has already found the row for this code.
    const KXKeyTableRow* row = kxKeyComboByCode(combination.keyCode);
    std::string text;
    if (desktop->modifiers & Qt::ControlModifier) text += "Ctrl+";
    if (desktop->modifiers & Qt::AltModifier) text += "Alt+";
    if (desktop->modifiers & Qt::ShiftModifier) text += "Shift+";
    // Key code 1 with Shift and Command gives "Ctrl+Alt+Shift+S". The unshifted symbol is used for
    // other keys, so Shift with '1' reads "Shift+1" and not "Shift+!".
    if (row->name)
        text += row->name;
    else
        text += static_cast<char>(row->qtKey);
    return text;
}

// Shift alone does not count as a protecting modifier: Shift+A takes typing, while Ctrl+A and a
// bare F5 do not. Return, Tab and the arrow keys count as typing too.
bool kxCombinationTakesTyping(const KXDesktopCombination& combination) {
    if (combination.modifiers & (Qt::ControlModifier | Qt::AltModifier)) return false;
    return !kxKeyComboIsFunctionKey(combination.qtKey);
}
