// Pinyin conversion: the generated table, the converter, the pinyin map with
// its product of polyphonic readings and its cap, and the helpers around them.
#include "core/utility/pinyin.h"
#include "core/utility/pinyintable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

Strings stringsOf(const platform::Value& v) {
    Strings out;
    const platform::Array* a = v.asArray();
    EXPECT_NE(a, nullptr);
    if (!a) return out;
    for (const platform::Value& e : *a) {
        EXPECT_TRUE(e.isString());
        if (const std::string* s = e.asString()) out.push_back(*s);
    }
    return out;
}

struct Spellings {
    Strings full, first;
};

Spellings mapOf(const std::string& name) {
    const platform::Dictionary map = buildPinyinMap(name);
    EXPECT_EQ(map.size(), 2u);
    Spellings s;
    if (auto it = map.find("PinyinFull"); it != map.end()) {
        s.full = stringsOf(it->second);
    } else {
        ADD_FAILURE() << "no PinyinFull";
    }
    if (auto it = map.find("PinyinFirst"); it != map.end()) {
        s.first = stringsOf(it->second);
    } else {
        ADD_FAILURE() << "no PinyinFirst";
    }
    return s;
}

// toPinyin over a heap copy of exactly the text's size, so reading past the
// terminating zero is caught by the address sanitizer.
std::string converted(const std::string& text, std::size_t bufferSize = 4096) {
    auto exact = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(exact.get(), text.c_str(), text.size() + 1);
    std::vector<char> buffer(bufferSize, 0);
    toPinyin(exact.get(), buffer.data(), buffer.size());
    return std::string(buffer.data());
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(PinyinTable, WellKnownRowsHaveTheirReadings) {
    const struct {
        char32_t cp;
        const char* entry;
    } rows[] = {
        {0x4E00, "yi"},
        {0x4E01, "ding|zheng"},
        {0x4E09, "san"},
        {0x4E2D, "zhong"},
        {0x4E50, "le|yue"},
        {0x4E86, "le|liao"},
        {0x4F1A, "hui|kuai"},
        {0x5F20, "zhang"},
        {0x66FE, "ceng|zeng"},
        {0x884C, "hang|xing"},
        {0x91CD, "chong|zhong"},
        {0x957F, "chang|zhang"},
        {0x9FA4, "xie"},
        {0x9FA5, "yu"},
        // fixed rows: the one with four readings, and the five that repeat one
        {0x8457, "zhao|zhe|zhu|zhuo"},
        {0x5BD3, "yu|yu"},
        {0x65BC, "yu|yu"},
        {0x751A, "shen|shen"},
        {0x7EAA, "ji|ji"},
        {0x54BD, "xi|yan|yan"},
    };
    for (const auto& r : rows)
        EXPECT_STREQ(PinyinTable[r.cp - kPinyinTableFirst], r.entry) << std::hex << unsigned(r.cp);
}

TEST(PinyinTable, EntriesAreSortedLowerCaseReadingsAndLettersFollowThem) {
    ASSERT_EQ(std::strlen(PinyinFirstLetterTable), kPinyinTableSize);
    std::size_t polyphonic = 0, empty = 0, longest = 0;
    std::vector<char32_t> repeating, longestAt;
    for (std::size_t i = 0; i < kPinyinTableSize; ++i) {
        const std::string entry = PinyinTable[i];
        if (entry.empty()) {
            ++empty;
            EXPECT_EQ(PinyinFirstLetterTable[i], '#') << i;
            continue;
        }
        Strings readings;
        std::size_t from = 0;
        for (std::size_t bar; (bar = entry.find('|', from)) != std::string::npos; from = bar + 1)
            readings.push_back(entry.substr(from, bar - from));
        readings.push_back(entry.substr(from));
        polyphonic += readings.size() > 1;
        bool repeats = false;
        for (std::size_t k = 0; k < readings.size(); ++k) {
            ASSERT_FALSE(readings[k].empty()) << i;
            for (char c : readings[k]) {
                ASSERT_TRUE(c >= 'a' && c <= 'z') << i;
            }
            if (k > 0) {
                ASSERT_LE(readings[k - 1], readings[k]) << i;
                repeats = repeats || readings[k - 1] == readings[k];
            }
        }
        const char32_t cp = kPinyinTableFirst + static_cast<char32_t>(i);
        if (repeats) repeating.push_back(cp);
        if (entry.size() > longest) longestAt.clear();
        if (entry.size() >= longest) {
            longest = entry.size();
            longestAt.push_back(cp);
        }
        EXPECT_EQ(PinyinFirstLetterTable[i], entry[0]) << i;
    }
    EXPECT_GT(polyphonic, 700u);
    EXPECT_LT(empty, 20u);
    // Only the fixed rows repeat a reading; the converter's bound on its
    // output rests on the longest entry.
    EXPECT_EQ(repeating, (std::vector<char32_t>{0x54BD, 0x5BD3, 0x65BC, 0x751A, 0x7EAA}));
    EXPECT_EQ(longest, kPinyinLongestEntry);
    EXPECT_EQ(longestAt, std::vector<char32_t>{0x8457});
}

TEST(PinyinMap, SpellingsInProductOrder) {
    const struct {
        std::string name;
        Strings full, first;
    } cases[] = {
        {"张三", {"zhangsan"}, {"zs"}},
        {"乐乐", {"lele", "leyue", "yuele", "yueyue"}, {"ll", "ly", "yl", "yy"}},
        {"曾长", {"cengchang", "cengzhang", "zengchang", "zengzhang"}, {"cc", "cz", "zc", "zz"}},
        {"著", {"zhao", "zhe", "zhu", "zhuo"}, {"z", "z", "z", "z"}},
        // a repeated reading stays: the name is spelled twice
        {"寓", {"yu", "yu"}, {"y", "y"}},
        {"公寓", {"gongyu", "gongyu"}, {"gy", "gy"}},
        // mixed reading counts: the earlier character varies slowest
        {"著乐",
         {"zhaole", "zhaoyue", "zhele", "zheyue", "zhule", "zhuyue", "zhuole", "zhuoyue"},
         {"zl", "zy", "zl", "zy", "zl", "zy", "zl", "zy"}},
        {"Tom 张", {"Tomzhang"}, {"Tomz"}},
        {"a|b", {"ab", "ab"}, {"ab", "ab"}},
        {"龤", {"xie"}, {"x"}},
    };
    for (const auto& c : cases) {
        const Spellings s = mapOf(c.name);
        EXPECT_EQ(s.full, c.full) << c.name;
        EXPECT_EQ(s.first, c.first) << c.name;
    }
}

TEST(PinyinMap, BlankAndEmptyNamesGiveEmptyArrays) {
    for (const std::string& name : Strings{"", " ", "   ", "|", std::string("\0\0", 2), " | "}) {
        const Spellings s = mapOf(name);
        EXPECT_TRUE(s.full.empty()) << '"' << name << '"';
        EXPECT_TRUE(s.first.empty()) << '"' << name << '"';
    }
}

TEST(PinyinMap, OtherCharactersStandForThemselvesWhole) {
    const struct {
        std::string name, full, first;
    } cases[] = {
        {"é张", "ézhang", "éz"},                                             // two-byte character kept whole
        {"\xF0\xA0\x80\x80三", "\xF0\xA0\x80\x80san", "\xF0\xA0\x80\x80s"},  // outside the BMP: one character
        {"龥", "龥", "龥"},                                                  // U+9FA5 is not converted
        {"\xE4\xB7\xBF", "\xE4\xB7\xBF", "\xE4\xB7\xBF"},                    // U+4DFF, just before the table
        {"A1 b", "A1b", "A1b"},
        {std::string("ab\0\xFF"
                     "cd",
                     6),
         "ab", "ab"},  // the name ends at a zero byte
    };
    for (const auto& c : cases) {
        const Spellings s = mapOf(c.name);
        EXPECT_EQ(s.full, Strings{c.full}) << c.name;
        EXPECT_EQ(s.first, Strings{c.first}) << c.name;
    }
}

TEST(PinyinMap, InvalidUtf8IsReadAsLatin1AndNothingIsReadPastTheEnd) {
    // A lead byte cut short by the end of the name: no byte after the name is
    // read, and the spellings stay valid UTF-8.
    const std::string cut = std::string("张") + "\xE4";
    auto exact = std::make_unique<char[]>(cut.size());
    std::memcpy(exact.get(), cut.data(), cut.size());
    const Spellings s = mapOf(std::string(exact.get(), cut.size()));
    EXPECT_EQ(s.full, Strings{"\xC3\xA5\xC2\xBC\xC2\xA0\xC3\xA4"});
    EXPECT_EQ(s.first, Strings{"\xC3\xA5\xC2\xBC\xC2\xA0\xC3\xA4"});

    EXPECT_EQ(mapOf("a\x80"
                    "b")
                  .full,
              Strings{"a\xC2\x80"
                      "b"});
}

TEST(PinyinMap, CapKeepsTheFirstSpellingsInProductOrder) {
    // 25 characters of two readings each would give 2^25 spellings.
    const Spellings s = mapOf(repeat("乐", 25));
    ASSERT_EQ(s.full.size(), kMaxPinyinSpellings);
    ASSERT_EQ(s.first.size(), kMaxPinyinSpellings);
    EXPECT_EQ(s.full.front(), repeat("le", 25));
    EXPECT_EQ(s.full[1], repeat("le", 24) + "yue");
    EXPECT_EQ(s.full.back(), repeat("le", 17) + repeat("yue", 8));
    EXPECT_EQ(s.first.back(), repeat("l", 17) + repeat("y", 8));

    // The same as the first entries of the full pairwise product.
    const std::string name = "著乐长曾乐会行重长著";  // 4*2*2*2*2*2*2*2*2*4 = 4096 spellings
    Strings full, first;
    for (const std::string& ch : Strings{"著", "乐", "长", "曾", "乐", "会", "行", "重", "长", "著"}) {
        const Spellings one = mapOf(ch);
        combinePinyinLists(full, one.full, 100000);
        combinePinyinLists(first, one.first, 100000);
    }
    ASSERT_EQ(full.size(), 4096u);
    const Spellings capped = mapOf(name);
    EXPECT_EQ(capped.full, Strings(full.begin(), full.begin() + kMaxPinyinSpellings));
    EXPECT_EQ(capped.first, Strings(first.begin(), first.begin() + kMaxPinyinSpellings));
}

TEST(PinyinMap, LongPolyphonicNamesStayBounded) {
    // Thousands of polyphonic characters: each spelling is the whole name
    // long, so the byte budget keeps fewer than the cap.
    // Every reading of both characters has the same length, so each
    // spelling takes the same bytes.
    const Spellings s = mapOf(repeat("长曾 ", 2000));
    const std::size_t length = 9 * 2000;  // "changceng" per pair
    ASSERT_EQ(s.full.size(), kMaxPinyinSpellingBytes / length);
    ASSERT_EQ(s.first.size(), s.full.size());
    // (EXPECT_TRUE: a failure should not print these texts)
    EXPECT_TRUE(s.full.front() == repeat("changceng", 2000));
    EXPECT_TRUE(s.full.back() == repeat("changceng", 1998) + "zhangzeng" + "changzeng");  // spelling 13
    EXPECT_TRUE(s.first.front() == repeat("cc", 2000));

    // A name whose one spelling passes the budget keeps that spelling.
    const Spellings huge = mapOf(repeat("乐", 150000));
    ASSERT_EQ(huge.full.size(), 1u);
    EXPECT_TRUE(huge.full.front() == repeat("le", 150000));
}

TEST(PinyinMap, AgreesWithTheListsOfTheCharacterByCharacterText) {
    for (const std::string& name : Strings{"张三", "乐乐", "Tom 张", "a|b", "é著 x", "  ",
                                           "\xFF\xFE"
                                           "z"}) {
        platform::Array first, full;
        EXPECT_EQ(buildPinyinLists(toPinyinByCharacter(name).c_str(), first, full), 0);
        Strings nonEmptyFull, nonEmptyFirst;
        for (std::size_t i = 0; i < full.size(); ++i) {
            if (!full[i].asString()->empty()) nonEmptyFull.push_back(*full[i].asString());
            if (!first[i].asString()->empty()) nonEmptyFirst.push_back(*first[i].asString());
        }
        const Spellings s = mapOf(name);
        EXPECT_EQ(s.full, nonEmptyFull) << name;
        EXPECT_EQ(s.first, nonEmptyFirst) << name;
    }
}

TEST(PinyinCombine, ProductOrderAndLimit) {
    Strings list;
    combinePinyinLists(list, {"a", "b", "c"}, 2);
    EXPECT_EQ(list, (Strings{"a", "b"}));
    combinePinyinLists(list, {"x", "y"});
    EXPECT_EQ(list, (Strings{"ax", "ay", "bx", "by"}));
    combinePinyinLists(list, {"1", "2"}, 3);
    EXPECT_EQ(list, (Strings{"ax1", "ax2", "ay1"}));
    combinePinyinLists(list, {""});
    EXPECT_EQ(list, (Strings{"ax1", "ax2", "ay1"}));
}

TEST(PinyinConvert, CopiesConvertsAndPlacesBlanks) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"ab中文c", "ab zhong wen c"},
        {"中文", "zhong wen "},
        {"乐", "le|yue "},
        {"\xE9\xBE\xA4", "xie "},          // U+9FA4, the last converted
        {"\xE9\xBE\xA5", "\xE9\xBE\xA5"},  // U+9FA5 copied
        {"\xE4\xB7\xBF", "\xE4\xB7\xBF"},  // U+4DFF copied
        {" 中", " zhong "},
        {"\t中", "\tzhong "},
        {"\r中", "\rzhong "},
        {"\n中", "\nzhong "},
        {"1中", "1 zhong "},
        {"x中", "x zhong "},
        {"x著", "x zhao|zhe|zhu|zhuo "},                     // the longest entry: 19 bytes for three
        {"é😀", "é😀"},                                        // two- and four-byte sequences copied
        {"\xF8\x88\x80\x80\x80z", "\xF8\x88\x80\x80\x80z"},  // the old five-byte form
        {"\xFC\x84\x80\x80\x80\x80z", "\xFC\x84\x80\x80\x80\x80z"},
        // a byte that cannot lead a sequence ends the conversion
        {"a\x80"
         "b",
         "a"},
        {"a\xFF"
         "b",
         "a"},
        {"a\xFE"
         "b",
         "a"},
        // cut short by the end of the text: the bytes before it, then stop
        {"a\xE4", "a\xE4"},
        {"a\xE4\xB8", "a\xE4\xB8"},
        {"\xF0\x9F", "\xF0\x9F"},
        {"\xFC\x84\x80", "\xFC\x84\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(converted(c.in), c.out) << c.in;
}

TEST(PinyinConvert, NeverWritesPastTheBufferAndEndsOnWholePieces) {
    const struct {
        std::size_t size;
        std::string out;
    } cases[] = {{1, ""}, {6, ""}, {7, "zhong "}, {10, "zhong "}, {11, "zhong wen "}};
    for (const auto& c : cases) {
        std::vector<char> buffer(32, 'X');
        toPinyin("中文", buffer.data(), c.size);
        EXPECT_EQ(std::string(buffer.data()), c.out) << c.size;
        for (std::size_t i = c.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'X') << c.size;
    }
    std::vector<char> buffer(8, 'X');
    toPinyin(nullptr, buffer.data(), buffer.size());
    toPinyin("abc", buffer.data(), 0);
    toPinyin("abc", nullptr, 8);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "XXXXXXXX");
}

TEST(PinyinConvert, ByCharacterEndsEachPieceWithABlank) {
    EXPECT_EQ(toPinyinByCharacter("张三"), "zhang  san  ");
    EXPECT_EQ(toPinyinByCharacter("a b"), "a   b ");
    EXPECT_EQ(toPinyinByCharacter(""), "");
}

TEST(PinyinConvert, StringCutsPiecesAtCharacterBoundaries) {
    EXPECT_EQ(toPinyinString(""), "");
    EXPECT_EQ(toPinyinString("ab中"), "ab zhong ");
    // The ideograph would cross the 32-byte mark: it starts the next piece,
    // whose blank rule starts afresh.
    EXPECT_EQ(toPinyinString(repeat("a", 31) + "中"), repeat("a", 31) + "zhong ");
    EXPECT_EQ(toPinyinString(repeat("a", 29) + "中"), repeat("a", 29) + " zhong ");
    // A stray byte ends only its own piece.
    std::string stray = "\x80";
    stray += repeat("a", 40);
    EXPECT_EQ(toPinyinString(stray), repeat("a", 9));
    // A cut-short sequence at the very end.
    EXPECT_EQ(toPinyinString("b\xE4\xB8"), "b\xE4\xB8");
}

TEST(PinyinLists, WordsSplitAtBlanksWithoutASizeLimit) {
    platform::Array first, full;
    EXPECT_EQ(buildPinyinLists("ab cd", first, full), 0);
    EXPECT_EQ(full, (platform::Array{"abcd"}));
    EXPECT_EQ(first, (platform::Array{"ac"}));

    first.clear();
    full.clear();
    buildPinyinLists("乐 x", first, full);  // "le|yue  x": an empty word between the blanks
    EXPECT_EQ(full, (platform::Array{"lex", "yuex"}));
    EXPECT_EQ(first, (platform::Array{"lx", "yx"}));

    first.clear();
    full.clear();
    buildPinyinLists(" ", first, full);  // empty spellings are kept here
    EXPECT_EQ(full, (platform::Array{""}));
    EXPECT_EQ(first, (platform::Array{""}));

    first.clear();
    full.clear();
    buildPinyinLists(repeat("张", 400).c_str(), first, full);  // far beyond 1024 converted bytes
    EXPECT_EQ(full, (platform::Array{repeat("zhang", 400)}));

    first.clear();
    full.clear();
    EXPECT_EQ(buildPinyinLists(nullptr, first, full), 0);
    EXPECT_TRUE(full.empty() && first.empty());
}

TEST(PinyinContain, FindsKeyInEitherArrayCaseSensitively) {
    const Strings full{"zhangsan", "xzsy"}, first{"zs"};
    EXPECT_TRUE(pinyinArraysContain("zs", full, first));
    EXPECT_TRUE(pinyinArraysContain("zs", {}, first));
    EXPECT_TRUE(pinyinArraysContain("gsa", full, {}));
    EXPECT_FALSE(pinyinArraysContain("ZS", full, first));
    EXPECT_FALSE(pinyinArraysContain("zs", {}, {}));
}

TEST(PinyinFirstLetter, TableLettersAndOtherUnitsLowByte) {
    // First use from several threads at once: the copy is made once.
    std::vector<std::thread> threads;
    std::vector<char> got(4);
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&got, i] { got[i] = pinyinFirstLetter(u'\u5F20'); });
    for (auto& t : threads) t.join();
    for (char c : got) EXPECT_EQ(c, 'z');

    EXPECT_EQ(pinyinFirstLetter(u'\u4E00'), 'y');
    EXPECT_EQ(pinyinFirstLetter(u'\u9FA5'), 'y');
    EXPECT_EQ(pinyinFirstLetter(u'\u5159'), '#');  // an ideograph without a reading
    EXPECT_EQ(pinyinFirstLetter(u'A'), 'A');
    EXPECT_EQ(pinyinFirstLetter(u'\u0141'), 'A');
    EXPECT_EQ(pinyinFirstLetter(u'\u4DFF'), '\xFF');
}
