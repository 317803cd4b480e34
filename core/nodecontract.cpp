#include "core/nodecontract.h"

#include <cstring>

#include "core/utility/pinyin.h"

namespace {

// The texts of one entry of a pinyin map, in order; non-texts are skipped.
std::vector<std::string> textsOfEntry(const std::shared_ptr<const platform::Dictionary>& map, const char* entry) {
    std::vector<std::string> texts;
    if (!map) return texts;
    auto it = map->find(entry);
    if (it == map->end()) return texts;
    const platform::Array* list = it->second.asArray();
    if (!list) return texts;
    texts.reserve(list->size());
    for (const platform::Value& v : *list)
        if (const std::string* s = v.asString()) texts.push_back(*s);
    return texts;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Whether a text of the map's entry holds the key.
bool entryContains(const std::shared_ptr<const platform::Dictionary>& map, const char* entry, const std::string& key) {
    if (!map) return false;
    auto it = map->find(entry);
    if (it == map->end()) return false;
    const platform::Array* list = it->second.asArray();
    if (!list) return false;
    for (const platform::Value& v : *list)
        if (const std::string* s = v.asString(); s && contains(*s, key)) return true;
    return false;
}

}  // namespace

void PinyinSearchKeys::setPinyinMap(platform::Dictionary map) {
    // An empty map is stored as none: most objects never get a name.
    std::shared_ptr<const platform::Dictionary> replacement;
    if (!map.empty()) replacement = std::make_shared<const platform::Dictionary>(std::move(map));
    std_lock_guard<std_mutex> guard(pinyin_mutex);
    m_map.swap(replacement);
    // The old map is released after the guard, outside the lock.
}

platform::Dictionary PinyinSearchKeys::pinyinMap() const {
    std::shared_ptr<const platform::Dictionary> map;
    {
        std_lock_guard<std_mutex> guard(pinyin_mutex);
        map = m_map;
    }
    return map ? *map : platform::Dictionary{};
}

std::vector<std::string> PinyinSearchKeys::pinyin() const {
    std::shared_ptr<const platform::Dictionary> map;
    {
        std_lock_guard<std_mutex> guard(pinyin_mutex);
        map = m_map;
    }
    // The map is immutable once installed, so copying its texts needs no lock.
    return textsOfEntry(map, "PinyinFull");
}

std::vector<std::string> PinyinSearchKeys::pinyinFirst() const {
    std::shared_ptr<const platform::Dictionary> map;
    {
        std_lock_guard<std_mutex> guard(pinyin_mutex);
        map = m_map;
    }
    return textsOfEntry(map, "PinyinFirst");
}

bool PinyinSearchKeys::isHitKey(const OptionalText& key, const OptionalText& name, bool testName) const {
    if (!key || key->empty()) return false;
    if (testName && (!name || name->empty())) return false;

    std::shared_ptr<const platform::Dictionary> map;
    {
        std_lock_guard<std_mutex> guard(pinyin_mutex);
        map = m_map;
    }
    // Searched in place: the installed map is immutable, and a search runs
    // over every contact at each keystroke.
    if (entryContains(map, "PinyinFull", *key) || entryContains(map, "PinyinFirst", *key)) return true;

    const std::string plainName = name ? *name : std::string();
    if (contains(plainName, *key)) return true;
    return contains(lowercaseText(plainName), lowercaseText(*key));
}

platform::Dictionary PinyinSearchKeys::computeMap(const OptionalText& text) {
    if (!text) return {};
    // Texts end at their first NUL byte on their way to UTF-8, as everywhere
    // the core turns text objects into byte strings.
    std::string utf8 = text->substr(0, std::strlen(text->c_str()));
    if (utf8.empty()) return {};
    return buildPinyinMap(utf8);
}

int compareOrderingTexts(const OptionalText& mine, const OptionalText& theirs) {
    const std::string a = mine ? lowercaseText(*mine) : std::string();
    const std::string b = theirs ? lowercaseText(*theirs) : std::string();
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string lowercaseText(const std::string& text) {
    std::string lowered = text;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}
