#include "core/utility/pinyin.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/utility/pinyintable.h"
#include "platform/utf8.h"

namespace {

// The converter reads the ideographs up to U+9FA4; U+9FA5 is copied.
constexpr char32_t kLastConverted = kPinyinTableLast - 1;

bool isConverted(char32_t cp) { return cp >= kPinyinTableFirst && cp <= kLastConverted; }

const char* tableEntry(char32_t cp) { return PinyinTable[cp - kPinyinTableFirst]; }

// ---- the byte-level converter ------------------------------------------

// Sequence length announced by a lead byte (up to the old six-byte forms),
// 0 for a byte that cannot lead one.
std::size_t announcedLength(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    if ((b & 0xFC) == 0xF8) return 5;
    if ((b & 0xFE) == 0xFC) return 6;
    return 0;
}

bool endsLine(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// Appends the conversion of [p, end) (stopping early at a zero byte) to `out`,
// never letting `out` grow beyond `limit` bytes: a piece that would not fit
// ends the conversion. The blank rule looks only at what this call wrote.
void appendPinyin(std::string& out, const char* p, const char* end, std::size_t limit) {
    const std::size_t start = out.size();
    while (p < end && *p != 0) {
        const std::size_t n = announcedLength(static_cast<unsigned char>(*p));
        if (n == 0) return;
        std::size_t present = 1;
        while (present < n && p + present < end && p[present] != 0) ++present;
        if (present < n) {
            // Cut short by the end of the text: keep what is there and stop.
            if (out.size() + present <= limit) out.append(p, present);
            return;
        }
        if (n == 3) {
            const auto* u = reinterpret_cast<const unsigned char*>(p);
            const char32_t cp = (char32_t(u[0] & 0x0F) << 12) | (char32_t(u[1] & 0x3F) << 6) | char32_t(u[2] & 0x3F);
            if (isConverted(cp)) {
                const char* entry = tableEntry(cp);
                const std::size_t entryLength = std::strlen(entry);
                const bool blankBefore = out.size() > start && !endsLine(out.back());
                if (out.size() + blankBefore + entryLength + 1 > limit) return;
                if (blankBefore) out.push_back(' ');
                out.append(entry, entryLength);
                out.push_back(' ');
                p += 3;
                continue;
            }
        }
        if (out.size() + n > limit) return;
        out.append(p, n);
        p += n;
    }
}

// ---- characters of a name ----------------------------------------------

// UTF-8 forms of the Latin-1 characters U+0080..U+00FF.
struct Latin1Forms {
    char bytes[128][2];
    constexpr Latin1Forms() : bytes{} {
        for (int i = 0; i < 128; ++i) {
            const int cp = 0x80 + i;
            bytes[i][0] = static_cast<char>(0xC0 | (cp >> 6));
            bytes[i][1] = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
};
constexpr Latin1Forms kLatin1;

// Calls f(code point, its UTF-8 bytes) for each character of the name. Like
// every text of the core, the name ends at its first zero byte, and one that
// is not valid UTF-8 is read as Latin-1.
template <class F>
void forEachCharacter(std::string_view name, F&& f) {
    name = name.substr(0, name.find('\0'));
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const auto* end = p + name.size();
    if (platform::isValidUtf8(name)) {
        char32_t cp;
        for (std::size_t i = 0; i < name.size();) {
            const std::size_t n = platform::decodeUtf8(name, i, cp);
            f(cp, name.substr(i, n));
            i += n;
        }
        return;
    }
    for (; p < end; ++p) {
        if (*p < 0x80)
            f(char32_t(*p), std::string_view(reinterpret_cast<const char*>(p), 1));
        else
            f(char32_t(*p), std::string_view(kLatin1.bytes[*p - 0x80], 2));
    }
}

// ---- words and their spellings -----------------------------------------

// One word of a spelling: its readings are the "|"-separated fields of text.
struct Word {
    std::string_view text;
    std::size_t count;  // number of fields
};

Word wordOf(std::string_view text) {
    std::size_t bars = 0;
    for (char c : text) bars += (c == '|');
    return Word{text, bars + 1};
}

std::string_view reading(const Word& w, std::size_t index) {
    if (w.count == 1) return w.text;
    std::size_t from = 0;
    for (; index > 0; --index) from = w.text.find('|', from) + 1;
    const std::size_t to = w.text.find('|', from);
    return w.text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
}

// The first character of a reading (a bounded lead-byte length).
std::string_view firstCharacter(std::string_view r) {
    if (r.empty()) return r;
    std::size_t n = announcedLength(static_cast<unsigned char>(r[0]));
    if (n == 0) n = 1;
    return r.substr(0, n);
}

// The product of the words' readings in product order (the earlier word
// varying slowest), cut after `cap` entries or before the full spellings
// would pass kMaxPinyinSpellingBytes (the first is always kept).
// Spelling t picks, for the words from last to first, reading t mod count
// and goes on with t / count: the mixed-radix count that the pairwise
// product runs through. Building only the spellings kept makes the cost
// linear in kept spellings times name length, whatever the number of
// polyphonic characters.
void appendSpellings(const std::vector<Word>& words, std::size_t cap, bool keepEmpty, platform::Array& full,
                     platform::Array& first) {
    if (words.empty() || cap == 0) return;
    std::size_t total = 1;
    for (const Word& w : words) {
        if (w.count > 1) total = (total > cap / w.count) ? cap : total * w.count;
    }
    if (total > cap) total = cap;

    std::vector<std::size_t> picks(total > 1 ? words.size() : 0, 0);
    std::size_t bytes = 0;
    for (std::size_t t = 0; t < total; ++t) {
        if (!picks.empty()) {
            std::size_t rest = t;
            for (std::size_t i = words.size(); i-- > 0;) {
                const std::size_t count = words[i].count;
                picks[i] = rest % count;
                rest /= count;
                if (rest == 0) {
                    std::fill(picks.begin(), picks.begin() + static_cast<std::ptrdiff_t>(i), 0);
                    break;
                }
            }
        }
        std::size_t fullLength = 0, firstLength = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string_view r = reading(words[i], picks.empty() ? 0 : picks[i]);
            fullLength += r.size();
            firstLength += firstCharacter(r).size();
        }
        if (t > 0 && fullLength > kMaxPinyinSpellingBytes - std::min(bytes, kMaxPinyinSpellingBytes)) break;
        bytes += fullLength;
        if (fullLength == 0 && !keepEmpty) continue;
        std::string f, l;
        f.reserve(fullLength);
        l.reserve(firstLength);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string_view r = reading(words[i], picks.empty() ? 0 : picks[i]);
            f.append(r);
            l.append(firstCharacter(r));
        }
        full.emplace_back(std::move(f));
        first.emplace_back(std::move(l));
    }
}

// The words of a name, one per character: what its conversion on its own,
// followed by a blank, splits into (see toPinyinByCharacter); words that
// offer only one empty reading change no spelling and are left out.
std::vector<Word> wordsOfName(const std::string& name) {
    static constexpr std::string_view kBar = "|";
    std::vector<Word> words;
    words.reserve(name.size());
    forEachCharacter(name, [&](char32_t cp, std::string_view bytes) {
        if (cp == ' ') return;
        if (cp == '|') {
            words.push_back(wordOf(kBar));
        } else if (isConverted(cp)) {
            const std::string_view entry = tableEntry(cp);
            if (!entry.empty()) words.push_back(wordOf(entry));
        } else {
            words.push_back(Word{bytes, 1});
        }
    });
    return words;
}

// The words of a converted text: the pieces between blanks.
std::vector<Word> wordsOfText(std::string_view text) {
    std::vector<Word> words;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t to = text.find(' ', from);
        if (to == std::string_view::npos) to = text.size();
        words.push_back(wordOf(text.substr(from, to - from)));
        from = to + 1;
    }
    return words;
}

std::unique_ptr<char[]> loadPinyinFirstLetters() {
    auto letters = std::make_unique<char[]>(kPinyinTableSize);
    std::memcpy(letters.get(), PinyinFirstLetterTable, kPinyinTableSize);
    return letters;
}

}  // namespace

void toPinyin(const char* text, char* buffer, std::size_t bufferSize) {
    if (!text || !buffer || bufferSize == 0) return;
    std::string out;
    appendPinyin(out, text, text + std::strlen(text), bufferSize - 1);
    std::memcpy(buffer, out.data(), out.size());
    buffer[out.size()] = 0;
}

std::string toPinyinByCharacter(const std::string& name) {
    std::string out;
    out.reserve(name.size() * 2);
    forEachCharacter(name, [&](char32_t cp, std::string_view bytes) {
        if (isConverted(cp)) {
            out.append(tableEntry(cp));
            out.push_back(' ');
        } else {
            out.append(bytes);
        }
        out.push_back(' ');
    });
    return out;
}

platform::Dictionary buildPinyinMap(const std::string& name) {
    platform::Array full, first;
    appendSpellings(wordsOfName(name), kMaxPinyinSpellings, false, full, first);
    platform::Dictionary map;
    map.emplace(kPinyinFullKey, std::move(full));
    map.emplace(kPinyinFirstKey, std::move(first));
    return map;
}

void combinePinyinLists(std::vector<std::string>& soFar, const std::vector<std::string>& next, std::size_t limit) {
    if (soFar.empty()) {
        soFar.assign(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(std::min(limit, next.size())));
        return;
    }
    std::vector<std::string> product;
    product.reserve(std::min(limit, soFar.size() * next.size()));
    for (const std::string& a : soFar) {
        for (const std::string& b : next) {
            if (product.size() == limit) break;
            product.push_back(a + b);
        }
    }
    soFar = std::move(product);
}

std::string toPinyinString(const std::string& text) {
    static constexpr std::size_t kPiece = 32;
    std::string out;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        // Whole sequences (by their lead bytes) up to the piece size; a stray
        // byte counts as one.
        const char* pieceEnd = p;
        while (pieceEnd < end) {
            std::size_t n = announcedLength(static_cast<unsigned char>(*pieceEnd));
            if (n == 0) n = 1;
            n = std::min<std::size_t>(n, static_cast<std::size_t>(end - pieceEnd));
            if (static_cast<std::size_t>(pieceEnd + n - p) > kPiece) break;
            pieceEnd += n;
        }
        appendPinyin(out, p, pieceEnd, std::string::npos);
        p = pieceEnd;
    }
    return out;
}

int buildPinyinLists(const char* text, platform::Array& firstLetters, platform::Array& fullSpellings) {
    if (!text) return 0;
    std::string converted;
    appendPinyin(converted, text, text + std::strlen(text), std::string::npos);
    appendSpellings(wordsOfText(converted), kMaxPinyinSpellings, true, fullSpellings, firstLetters);
    return 0;
}

bool pinyinArraysContain(const std::string& key, const std::vector<std::string>& fullSpellings,
                         const std::vector<std::string>& firstLetterSpellings) {
    for (const std::string& s : fullSpellings)
        if (s.find(key) != std::string::npos) return true;
    for (const std::string& s : firstLetterSpellings)
        if (s.find(key) != std::string::npos) return true;
    return false;
}

char pinyinFirstLetter(char16_t unit) {
    if (unit < kPinyinTableFirst || unit > kPinyinTableLast) return static_cast<char>(unit & 0xFF);
    static const std::unique_ptr<char[]> letters = loadPinyinFirstLetters();
    return letters[unit - kPinyinTableFirst];
}
