// Stored hot-key combinations and this desktop's keys: the stored codes and
// modifier bits keep their meaning, Command is Ctrl+Alt both ways, and
// values that are no combination are refused.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/kxkeycombination.h"

namespace {

// kxDesktopCombination() turns a stored key code and flags into a Qt key, an X keysym and Qt
// modifiers, and kxShortcutText() names the same combination. The keysym is that of the unshifted
// key: the capture default includes Shift, yet gives 0x73, a small s.
TEST(KXKeyCombinationTest, StoredCombinationsBecomeDesktopKeys) {
    struct Case {
        const char* name;
        KXKeyCombination stored;
        int qtKey;
        std::uint32_t keysym;
        Qt::KeyboardModifiers modifiers;
        std::string text;
    };
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    // The flags are read bit by bit. 0x120000 is Command 0x100000 with Shift 0x20000, giving
    // Ctrl+Alt and Shift. Command with Control adds no second Ctrl, and 0x10000 and 0x200000 are
    // dropped, so 0x12 with Command and both of these is Ctrl+Alt+1.
    const Case cases[] = {
        {"capture default", {1, 0x120000}, Qt::Key_S, 0x73, ctrlAlt | Qt::ShiftModifier, "Ctrl+Alt+Shift+S"},
        {"next message default", {8, 0x120000}, Qt::Key_C, 0x63, ctrlAlt | Qt::ShiftModifier, "Ctrl+Alt+Shift+C"},
        {"show main default", {13, 0x120000}, Qt::Key_W, 0x77, ctrlAlt | Qt::ShiftModifier, "Ctrl+Alt+Shift+W"},
        {"control alone", {8, kKXModifierControl}, Qt::Key_C, 0x63, Qt::ControlModifier, "Ctrl+C"},
        {"option alone", {0, kKXModifierOption}, Qt::Key_A, 0x61, Qt::AltModifier, "Alt+A"},
        {"command with control is still ctrl+alt",
         {0x0D, kKXModifierCommand | kKXModifierControl},
         Qt::Key_W,
         0x77,
         ctrlAlt,
         "Ctrl+Alt+W"},
        {"caps lock and keypad bits mean nothing",
         {0x12, kKXModifierCommand | 0x10000 | 0x200000},
         Qt::Key_1,
         0x31,
         ctrlAlt,
         "Ctrl+Alt+1"},
        {"punctuation",
         {0x2C, kKXModifierControl | kKXModifierShift},
         Qt::Key_Slash,
         0x2f,
         Qt::ControlModifier | Qt::ShiftModifier,
         "Ctrl+Shift+/"},
        {"function key without modifiers", {0x7A, 0}, Qt::Key_F1, 0xffbe, Qt::NoModifier, "F1"},
        {"arrow", {0x7B, kKXModifierCommand}, Qt::Key_Left, 0xff51, ctrlAlt, "Ctrl+Alt+Left"},
        {"return", {0x24, kKXModifierOption}, Qt::Key_Return, 0xff0d, Qt::AltModifier, "Alt+Return"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto desktop = kxDesktopCombination(c.stored);
        ASSERT_TRUE(desktop.has_value());
        EXPECT_EQ(desktop->qtKey, c.qtKey);
        EXPECT_EQ(desktop->keysym, c.keysym);
        EXPECT_EQ(desktop->modifiers, c.modifiers);
        EXPECT_EQ(kxShortcutText(c.stored), c.text);
    }
    // No key, or a key this desktop cannot name.
    for (const KXKeyCombination& none : {KXKeyCombination{-1, 0x120000}, KXKeyCombination{0x47, 0x120000},
                                         KXKeyCombination{0x0A, 0}, KXKeyCombination{100000, 0}}) {
        SCOPED_TRACE(none.keyCode);
        // The key code alone decides here, whatever the flags. 100000 lies far outside the codes 0
        // to 127 scanned further down, so a lookup by code has to keep to its bounds.
        EXPECT_FALSE(kxDesktopCombination(none).has_value());
        EXPECT_EQ(kxShortcutText(none), "");
    }
}

TEST(KXKeyCombinationTest, PressedKeysAreStoredWithCtrlAltAsCommand) {
    struct Case {
        const char* name;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        KXKeyCombination stored;
    };
    // Ctrl and Alt together become the Command bit; alone, each keeps its own. Ctrl+Shift is
    // 0x40000 + 0x20000 = 0x60000, and Alt+Shift is 0x80000 + 0x20000 = 0xA0000. Qt reports the
    // shifted symbol as the key, so Exclam, Question and Backtab have to lead back to the keys 1,
    // slash and Tab.
    const Case cases[] = {
        {"ctrl+alt+shift+s", Qt::Key_S, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, {1, 0x120000}},
        {"ctrl+alt+w", Qt::Key_W, Qt::ControlModifier | Qt::AltModifier, {13, kKXModifierCommand}},
        {"ctrl+shift+c", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, {8, 0x60000}},
        {"alt+x", Qt::Key_X, Qt::AltModifier, {7, kKXModifierOption}},
        {"shifted digit is its key", Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, {0x12, 0x60000}},
        {"shifted punctuation", Qt::Key_Question, Qt::AltModifier | Qt::ShiftModifier, {0x2C, 0xA0000}},
        {"meta and keypad are not part of it",
         Qt::Key_K,
         Qt::MetaModifier | Qt::KeypadModifier | Qt::AltModifier,
         {0x28, kKXModifierOption}},
        {"back tab is tab", Qt::Key_Backtab, Qt::ShiftModifier | Qt::ControlModifier, {0x30, 0x60000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kxStoredCombination(c.qtKey, c.modifiers), c.stored);
    }
    EXPECT_FALSE(kxStoredCombination(Qt::Key_Shift, Qt::ShiftModifier).has_value());
    EXPECT_FALSE(kxStoredCombination(Qt::Key_unknown, Qt::ControlModifier).has_value());
}

TEST(KXKeyCombinationTest, EveryDesktopKeyComesBackAsTheSameStoredKey) {
    int keys = 0;
    for (std::int64_t code = 0; code < 128; ++code) {
        // Control with Option is not among the flag sets because it cannot survive the round trip:
        // as Ctrl+Alt it comes back as Command.
        for (std::uint64_t flags : {kKXModifierCommand | kKXModifierShift, kKXModifierControl, kKXModifierOption}) {
            const KXKeyCombination stored{code, flags};
            const auto desktop = kxDesktopCombination(stored);
            // Codes without a desktop key are skipped, so the count at the end is needed to show
            // that the loop compared something.
            if (!desktop) continue;
            SCOPED_TRACE(kxShortcutText(stored));
            ++keys;
            EXPECT_EQ(kxStoredCombination(desktop->qtKey, desktop->modifiers), stored);
        }
    }
    // At least 70 nameable keys under three sets of flags, 210 of the 384 combinations tried.
    EXPECT_GE(keys, 3 * 70);
}

TEST(KXKeyCombinationTest, OnlyDictionariesWithANumericKeyCodeAreCombinations) {
    const KXKeyCombination s{1, 0x120000};
    // A recorder's value carries "characters" beside the key code and flags; fromValue() reads the
    // same combination with or without it.
    platform::Dictionary recorded = kxRecorderValue(s);
    EXPECT_EQ(recorded["characters"], platform::Value("s"));
    EXPECT_EQ(KXKeyCombination::fromValue(platform::Value(recorded)), s);
    EXPECT_EQ(KXKeyCombination::fromValue(platform::Value(s.dictionary())), s);

    struct Bad {
        const char* name;
        platform::Value value;
    };
    // The key code must be there and be a number. Flags, when given, must be a number that is not
    // negative; they may be missing, as in the cleared value below.
    const Bad bad[] = {
        {"absent", platform::Value()},
        {"text", platform::Value("ctrl+alt+s")},
        {"no key code", platform::Value(platform::Dictionary{{"modifierFlags", platform::Value(1)}})},
        {"key code text", platform::Value(platform::Dictionary{{"keyCode", platform::Value("1")}})},
        {"negative flags", platform::Value(platform::Dictionary{{"keyCode", platform::Value(1)},
                                                                {"modifierFlags", platform::Value(-5)}})},
        {"flags text", platform::Value(platform::Dictionary{{"keyCode", platform::Value(1)},
                                                            {"modifierFlags", platform::Value("x")}})},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(KXKeyCombination::fromValue(b.value).has_value());
    }
    // Any negative key code is no key.
    const auto cleared =
        KXKeyCombination::fromValue(platform::Value(platform::Dictionary{{"keyCode", platform::Value(-7)}}));
    // No key is still a combination, unlike the bad values above. The hot-key controller needs the
    // difference: a cleared recorder stays cleared, while a bad value is replaced by the default.
    ASSERT_TRUE(cleared.has_value());
    EXPECT_TRUE(cleared->isCleared());
}

// A global hot key on a plain S or on Shift+S would swallow ordinary typing. Alt+S and F1 type no
// text, so neither counts as taking it, and F1 needs no modifier for that.
TEST(KXKeyCombinationTest, CombinationsThatWouldTakeTypingAreKnown) {
    EXPECT_TRUE(kxCombinationTakesTyping(*kxDesktopCombination({1, 0})));
    EXPECT_TRUE(kxCombinationTakesTyping(*kxDesktopCombination({1, kKXModifierShift})));
    EXPECT_FALSE(kxCombinationTakesTyping(*kxDesktopCombination({1, kKXModifierOption})));
    EXPECT_FALSE(kxCombinationTakesTyping(*kxDesktopCombination({0x7A, 0})));
}

}  // namespace
