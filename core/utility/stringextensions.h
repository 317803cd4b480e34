#pragma once
// Small text helpers of the core: replacement, a containment test and trimming by
// character sets. Texts are UTF-8; trimming works on whole characters, and a
// byte that does not start a valid UTF-8 sequence counts as one character
// that belongs to no set, so trimming stops there and never splits a sequence.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Replaces every occurrence of what (left to right, not overlapping) by with,
// in one pass; the replacement is not scanned again. An empty what changes
// nothing.
void replaceEvery(std::string& text, std::string_view what, std::string_view with);

// Whether text contains part. An absent text, or an absent or empty part,
// gives false.
bool isContainsString(const std::optional<std::string>& text, const std::optional<std::string>& part);

class StringTrim {
public:
    // A set of characters (Unicode code points).
    class CharacterSet {
    public:
        explicit CharacterSet(std::function<bool(char32_t)> isMember) : m_isMember(std::move(isMember)) {}

        // The characters of a UTF-8 text (bytes that are not UTF-8 are skipped).
        static CharacterSet characterSetWithCharactersInString(const std::string& characters);
        // Space separators (general category Zs) and the tab.
        static CharacterSet whitespaceCharacterSet();
        // U+000A to U+000D, U+0085, U+2028 and U+2029.
        static CharacterSet newlineCharacterSet();
        static CharacterSet whitespaceAndNewlineCharacterSet();

        bool characterIsMember(char32_t c) const { return m_isMember && m_isMember(c); }

    private:
        std::function<bool(char32_t)> m_isMember;
    };

    StringTrim() = delete;

    // Each gives a new text, never absent: an absent or empty text gives "".
    static std::string trim(const std::optional<std::string>& string, const CharacterSet& trimCharacterSet);
    static std::string trimLeft(const std::optional<std::string>& string, const CharacterSet& trimCharacterSet);
    static std::string trimRight(const std::optional<std::string>& string, const CharacterSet& trimCharacterSet);

    static std::string trimWhitespace(const std::optional<std::string>& string);
    static std::string trimLeftWhitespace(const std::optional<std::string>& string);
    static std::string trimRightWhitespace(const std::optional<std::string>& string);
    static std::string trimNewline(const std::optional<std::string>& string);
    static std::string trimLeftNewline(const std::optional<std::string>& string);
    static std::string trimRightNewline(const std::optional<std::string>& string);
    static std::string trimWhitespaceAndNewline(const std::optional<std::string>& string);
    static std::string trimLeftWhitespaceAndNewline(const std::optional<std::string>& string);
    static std::string trimRightWhitespaceAndNewline(const std::optional<std::string>& string);
};
