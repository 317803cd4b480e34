#pragma once
// The pinyin readings of the CJK Unified Ideographs U+4E00..U+9FA5, generated
// from the Unihan readings by scripts/generate_pinyin_table.py (the .cpp is
// generated; edit the script, not the table).
#include <cstddef>

inline constexpr char32_t kPinyinTableFirst = 0x4E00;
inline constexpr char32_t kPinyinTableLast = 0x9FA5;                                       // inclusive
inline constexpr std::size_t kPinyinTableSize = kPinyinTableLast - kPinyinTableFirst + 1;  // 20,902
inline constexpr std::size_t kPinyinLongestEntry = 17;

// Indexed by code point minus kPinyinTableFirst. Each entry holds the
// character's toneless readings in lower-case ASCII letters (u-umlaut written
// "v"), joined by "|" in alphabetical order; empty for the few characters
// without any reading. Readings are distinct but in five entries that repeat
// one ("yu|yu" for U+5BD3, "shen|shen" for U+751A, ...); the longest entry is
// kPinyinLongestEntry bytes ("zhao|zhe|zhu|zhuo", U+8457).
extern const char* const PinyinTable[kPinyinTableSize];

// One byte per code point, same index: the first letter of the entry's first
// reading, or '#' where the entry is empty. NUL-terminated after the last.
extern const char PinyinFirstLetterTable[kPinyinTableSize + 1];
