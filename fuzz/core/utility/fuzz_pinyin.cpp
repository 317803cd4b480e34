// Feeds arbitrary bytes to the pinyin operations and checks what every result
// must hold: parallel capped arrays, no empty or malformed spellings in a
// pinyin map, conversions that respect their buffer, and a map that agrees
// with the lists built from the character-by-character text.
#include "core/utility/pinyin.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::vector<std::string> strings(const platform::Value& v) {
    std::vector<std::string> out;
    const platform::Array* a = v.asArray();
    check(a != nullptr);
    for (const platform::Value& e : *a) {
        check(e.isString());
        out.push_back(*e.asString());
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);

    const platform::Dictionary map = buildPinyinMap(name);
    check(map.size() == 2 && map.count("PinyinFull") && map.count("PinyinFirst"));
    const std::vector<std::string> full = strings(map.at("PinyinFull"));
    const std::vector<std::string> first = strings(map.at("PinyinFirst"));
    check(full.size() == first.size() && full.size() <= kMaxPinyinSpellings);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        bytes += full[i].size();
        check(i == 0 || bytes <= kMaxPinyinSpellingBytes);
        check(!full[i].empty() && !first[i].empty());
        check(validUtf8(full[i]) && validUtf8(first[i]));
    }

    // The lists over the character-by-character text hold the same spellings,
    // empty ones included.
    std::vector<std::string> listFull, listFirst;
    {
        platform::Array a, b;
        check(buildPinyinLists(toPinyinByCharacter(name).c_str(), a, b) == 0);
        check(a.size() == b.size() && a.size() <= kMaxPinyinSpellings);
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!b[i].asString()->empty()) listFull.push_back(*b[i].asString());
            if (!a[i].asString()->empty()) listFirst.push_back(*a[i].asString());
        }
    }
    check(listFull == full && listFirst == first);

    // The raw text through the converter: a C string of the bytes before the
    // first zero, in an exactly sized heap block.
    const std::size_t textLength = std::strlen(name.c_str());
    std::vector<char> text(name.c_str(), name.c_str() + textLength + 1);
    const std::size_t enough = 7 * textLength + 1;
    std::vector<char> big(enough + 8, '\x7f');
    toPinyin(text.data(), big.data(), enough);
    const std::string whole(big.data());
    check(whole.size() < enough);
    for (std::size_t i = enough; i < big.size(); ++i) check(big[i] == '\x7f');
    const std::size_t smallSize = 1 + size % 17;
    std::vector<char> small(smallSize + 8, '\x7f');
    toPinyin(text.data(), small.data(), smallSize);
    const std::string part(small.data());
    check(part.size() < smallSize && whole.compare(0, part.size(), part) == 0);
    for (std::size_t i = smallSize; i < small.size(); ++i) check(small[i] == '\x7f');

    (void)toPinyinString(name);

    platform::Array a, b;
    check(buildPinyinLists(text.data(), a, b) == 0);
    check(a.size() == b.size() && a.size() <= kMaxPinyinSpellings);
    return 0;
}
