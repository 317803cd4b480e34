/*
 * Stores an object's pinyin spellings, tests search keys against them and the name, and orders
 * objects by name. A job on the pinyin queue runs computeMap() and hands the dictionary to the
 * owner, and setPinyinMap() cuts such a map down to two text lists. Readers take a shared pointer
 * under the mutex and then scan the unchanging lists without it, so a long search does not hold up
 * an install.
 */
#include "core/model/nodecontract.h"

#include <algorithm>
#include <cstring>

#include "core/utility/pinyin.h"

namespace {

// The texts of one entry of a pinyin map, in order; non-texts are skipped.
std::vector<std::string> textsOfEntry(const platform::Dictionary& map, const char* entry) {
    // A missing entry and one that is not an array both give an empty list.
    std::vector<std::string> texts;
    auto it = map.find(entry);
    if (it == map.end()) return texts;
    const platform::Array* list = it->second.asArray();
    if (!list) return texts;
    texts.reserve(list->size());
    for (const platform::Value& v : *list)
        if (const std::string* s = v.asString()) texts.push_back(*s);
    return texts;
}

platform::Array spellingArrayOf(const std::vector<std::string>& texts) {
    platform::Array array;
    array.reserve(texts.size());
    for (const std::string& t : texts) array.emplace_back(t);
    return array;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

bool anyContains(const std::vector<std::string>& texts, const std::string& key) {
    for (const std::string& t : texts)
        if (contains(t, key)) return true;
    return false;
}

// Bytes outside A to Z pass through, so multi-byte UTF-8 characters stay intact.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the lower-cased haystack holds the lower-cased needle, without
// making either copy.
bool containsIgnoringCase(const std::string& haystack, const std::string& needle) {
    if (needle.size() > haystack.size()) return false;
    // For "ABCD" and "cd", starts 0 and 1 fail on their first byte and start 2 matches both. An
    // empty needle matches at start 0, which is why isHitKey() refuses empty keys first.
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lowerAscii(haystack[i + k]) == lowerAscii(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

}  // namespace

bool PinyinSearchKeys::setPinyinMap(platform::Dictionary map) {
    // Declared before the guard because locals are destroyed in reverse order: the mutex is
    // released first, then the lists swapped into this pointer.
    std::shared_ptr<const Spellings> replacement;
    if (!map.empty()) {
        auto spellings = std::make_shared<Spellings>();
        spellings->full = textsOfEntry(map, "PinyinFull");
        spellings->first = textsOfEntry(map, "PinyinFirst");
        replacement = std::move(spellings);
    }
    std_lock_guard<std_mutex> guard(pinyin_mutex);
    m_map.swap(replacement);
    // The old map is released after the guard, outside the lock.
    const auto sameTexts = [](const Spellings* a, const Spellings* b) {
        // Null equals only null, so going from no map to a map with two empty lists counts as a
        // change.
        if (!a || !b) return a == b;
        return a->full == b->full && a->first == b->first;
    };
    return !sameTexts(m_map.get(), replacement.get());
}

std::shared_ptr<const PinyinSearchKeys::Spellings> PinyinSearchKeys::spellings() const {
    std_lock_guard<std_mutex> guard(pinyin_mutex);
    return m_map;
}

platform::Dictionary PinyinSearchKeys::pinyinMap() const {
    const auto map = spellings();
    if (!map) return {};
    // Rebuilt from the two lists, so other entries of the installed dictionary do not come back.
    return platform::Dictionary{{"PinyinFull", spellingArrayOf(map->full)},
                                {"PinyinFirst", spellingArrayOf(map->first)}};
}

// The installed spellings never change, so copying them needs no lock.
std::vector<std::string> PinyinSearchKeys::pinyin() const {
    const auto map = spellings();
    return map ? map->full : std::vector<std::string>{};
}

std::vector<std::string> PinyinSearchKeys::pinyinFirst() const {
    const auto map = spellings();
    return map ? map->first : std::vector<std::string>{};
}

bool PinyinSearchKeys::isHitKey(const OptionalText& key, const OptionalText& name, bool testName) const {
    if (!key || key->empty()) return false;
    if (testName && (!name || name->empty())) return false;

    // Spellings are matched case-sensitively: key "ZH" misses the spelling "zh". Only the name
    // test below ignores case.
    if (const auto map = spellings(); map && (anyContains(map->full, *key) || anyContains(map->first, *key)))
        return true;
    // Reached without a name only when testName is false; the spellings alone could have hit.
    if (!name) return false;
    return contains(*name, *key) || containsIgnoringCase(*name, *key);
}

platform::Dictionary PinyinSearchKeys::computeMap(const OptionalText& text) {
    if (!text) return {};
    // Texts end at their first NUL byte on their way to UTF-8, as everywhere
    // the core turns text objects into byte strings.
    std::string utf8 = text->substr(0, std::strlen(text->c_str()));
    // "ab\0cd" is converted as "ab", and a text that starts with NUL counts as empty. The empty
    // map makes setPinyinMap() drop the old spellings.
    if (utf8.empty()) return {};
    return buildPinyinMap(utf8);
}

int compareOrderingTexts(const OptionalText& mine, const OptionalText& theirs) {
    static const std::string empty;
    const std::string& a = mine ? *mine : empty;
    const std::string& b = theirs ? *theirs : empty;
    // Bytewise on the lower-cased texts, as std::string::compare would order
    // their copies, without making them.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
        const auto x = static_cast<unsigned char>(lowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(lowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // With a shared prefix the shorter text comes first: "Ann" against "anna" agrees on three
    // bytes, then 3 < 4 gives -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string lowercaseText(const std::string& text) {
    std::string lowered = text;
    // Uses the same folding as compareOrderingTexts(), so two texts that compare as 0 there become
    // equal strings here.
    for (char& c : lowered) c = lowerAscii(c);
    return lowered;
}
