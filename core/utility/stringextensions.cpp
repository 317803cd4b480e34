/*
 * Replaces substrings, tests for containment and trims UTF-8 text by character set. Trimming
 * decodes the text into Character records that remember their byte offsets, moves two indexes
 * inwards while the set accepts the character there, and cuts the original bytes between them. The
 * public trim functions differ just in the ends and the set they pass to trimEnds. Nothing here
 * keeps state between calls.
 */
#include "core/utility/stringextensions.h"

#include <cstddef>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/utf8.h"

// The result is built in a second string and swapped in at the end, so text stays unchanged during
// the scan, and what and with may even be views into it. Matches do not overlap: replacing "aa" by
// "b" in "aaa" gives "ba".
void replaceEvery(std::string& text, std::string_view what, std::string_view with) {
    // An empty what is found at every position without moving from forward, so the loop below
    // would never end.
    if (what.empty()) return;
    std::size_t at = text.find(what);
    if (at == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    while (at != std::string::npos) {
        out.append(text, from, at - from);
        out.append(with);
        from = at + what.size();
        at = text.find(what, from);
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
}

namespace {

// Stands for a byte that does not start a valid sequence; no set holds it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Character {
    std::size_t offset;
    std::size_t length;
    char32_t codePoint;
};

// Reads the character at i; an invalid sequence yields one byte of kInvalid.
Character readCharacter(const std::string& s, std::size_t i) {
    char32_t cp;
    const std::size_t len = platform::decodeUtf8(s, i, cp);
    // The length of 1 keeps decode moving past a bad byte; a length of 0 would hold it there
    // forever.
    if (len == 0) return {i, 1, kInvalid};
    return {i, len, cp};
}

std::vector<Character> decode(const std::string& s) {
    std::vector<Character> out;
    // A character takes at least one byte, so the byte count is an upper bound for the number of
    // records.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        out.push_back(readCharacter(s, i));
        i += out.back().length;
    }
    return out;
}

bool isSpaceSeparator(char32_t c) {
    // U+200B, just after the range, is a format character rather than a separator and is not
    // trimmed.
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool isWhitespace(char32_t c) { return c == 0x09 || isSpaceSeparator(c); }

bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

enum class Ends { Both, Left, Right };

// For " é " (bytes 20 C3 A9 20) the records start at offsets 0, 1 and 3. Trimming both ends leaves
// first = 1 and last = 2, so begin is 1, end is 1 + 2 = 3, and the two bytes of é are returned.
std::string trimEnds(const std::optional<std::string>& string, const StringTrim::CharacterSet& set, Ends ends) {
    if (!string || string->empty()) return {};
    const std::vector<Character> chars = decode(*string);
    std::size_t first = 0, last = chars.size();
    if (ends != Ends::Right)
        while (first < last && set.characterIsMember(chars[first].codePoint)) ++first;
    if (ends != Ends::Left)
        while (last > first && set.characterIsMember(chars[last - 1].codePoint)) --last;
    // Reached when every character was trimmed. There is no record to take an offset from then:
    // first may equal the count, or last may be 0, and last - 1 would wrap around.
    if (first == last) return {};
    const std::size_t begin = chars[first].offset;
    const std::size_t end = chars[last - 1].offset + chars[last - 1].length;
    return string->substr(begin, end - begin);
}

}  // namespace

bool isContainsString(const std::optional<std::string>& text, const std::optional<std::string>& part) {
    // find reports an empty part at position 0, so without this test an empty part would count as
    // contained.
    if (!text || !part || part->empty()) return false;
    return text->find(*part) != std::string::npos;
}

StringTrim::CharacterSet StringTrim::CharacterSet::characterSetWithCharactersInString(const std::string& characters) {
    // The predicate is copied along with its CharacterSet; the shared pointer lets the copies use
    // one set and keeps it alive as long as any of them exists.
    auto members = std::make_shared<std::set<char32_t>>();
    // trimEnds also asks about kInvalid, so storing it here would make stray bytes trimmable.
    for (const Character& c : decode(characters))
        if (c.codePoint != kInvalid) members->insert(c.codePoint);
    return CharacterSet([members](char32_t c) { return members->count(c) != 0; });
}

StringTrim::CharacterSet StringTrim::CharacterSet::whitespaceCharacterSet() { return CharacterSet(isWhitespace); }

StringTrim::CharacterSet StringTrim::CharacterSet::newlineCharacterSet() { return CharacterSet(isNewline); }

StringTrim::CharacterSet StringTrim::CharacterSet::whitespaceAndNewlineCharacterSet() {
    return CharacterSet([](char32_t c) { return isWhitespace(c) || isNewline(c); });
}

std::string StringTrim::trim(const std::optional<std::string>& string, const CharacterSet& trimCharacterSet) {
    return trimEnds(string, trimCharacterSet, Ends::Both);
}

std::string StringTrim::trimLeft(const std::optional<std::string>& string, const CharacterSet& trimCharacterSet) {
    return trimEnds(string, trimCharacterSet, Ends::Left);
}

std::string StringTrim::trimRight(const std::optional<std::string>& string, const CharacterSet& trimCharacterSet) {
    return trimEnds(string, trimCharacterSet, Ends::Right);
}

// Line breaks are not in this set: " \na " becomes "\na", since trimming stops at the newline.
std::string StringTrim::trimWhitespace(const std::optional<std::string>& string) {
    return trim(string, CharacterSet::whitespaceCharacterSet());
}

std::string StringTrim::trimLeftWhitespace(const std::optional<std::string>& string) {
    return trimLeft(string, CharacterSet::whitespaceCharacterSet());
}

std::string StringTrim::trimRightWhitespace(const std::optional<std::string>& string) {
    return trimRight(string, CharacterSet::whitespaceCharacterSet());
}

std::string StringTrim::trimNewline(const std::optional<std::string>& string) {
    return trim(string, CharacterSet::newlineCharacterSet());
}

std::string StringTrim::trimLeftNewline(const std::optional<std::string>& string) {
    return trimLeft(string, CharacterSet::newlineCharacterSet());
}

std::string StringTrim::trimRightNewline(const std::optional<std::string>& string) {
    return trimRight(string, CharacterSet::newlineCharacterSet());
}

// One set for both kinds matters when they alternate: " \n\ta" gives "a" here, while a whitespace
// trim followed by a newline trim would leave "\ta".
std::string StringTrim::trimWhitespaceAndNewline(const std::optional<std::string>& string) {
    return trim(string, CharacterSet::whitespaceAndNewlineCharacterSet());
}

std::string StringTrim::trimLeftWhitespaceAndNewline(const std::optional<std::string>& string) {
    return trimLeft(string, CharacterSet::whitespaceAndNewlineCharacterSet());
}

std::string StringTrim::trimRightWhitespaceAndNewline(const std::optional<std::string>& string) {
    return trimRight(string, CharacterSet::whitespaceAndNewlineCharacterSet());
}
