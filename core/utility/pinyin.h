#pragma once
// Pinyin spellings of names, so Chinese names can be searched by their full
// pinyin or by its first letters.
//
// A "character" is a Unicode code point of the UTF-8 text; one outside the
// Basic Multilingual Plane is a character like any other and stands for
// itself. The ideographs U+4E00..U+9FA4 are replaced by their readings from
// PinyinTable (core/utility/pinyintable.h); everything else is copied.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/value.h"

// The most spellings a name yields; further combinations of polyphonic
// characters are dropped (the first ones in product order are kept).
inline constexpr std::size_t kMaxPinyinSpellings = 256;

// The most bytes the full spellings of one name take together: a long name
// stops adding spellings before this (its first spelling is always kept), so
// a map stays within a small multiple of the name's own length.
inline constexpr std::size_t kMaxPinyinSpellingBytes = 256 * 1024;

// The two keys of a pinyin map.
inline constexpr const char* kPinyinFullKey = "PinyinFull";
inline constexpr const char* kPinyinFirstKey = "PinyinFirst";

// Converts the NUL-terminated UTF-8 `text` into `buffer` (`bufferSize` bytes):
// each ideograph of the table becomes all its readings joined by "|" with a
// blank after it, and a blank before it unless it starts the output or follows
// a blank, tab, CR or LF; other sequences are copied as they stand (a lead
// byte decides their length; continuation bytes are not examined). A byte that
// cannot lead a sequence ends the conversion, and so does a sequence cut short
// by the end of the text (its bytes before the end are copied). Writes whole
// pieces only and at most bufferSize - 1 bytes, then a terminating zero, so an
// output that would not fit ends early at a character boundary; 7 bytes per
// input byte plus one always suffice (an ideograph's three bytes give at most
// its longest entry and two blanks, 19 bytes). A null text or buffer writes
// nothing.
void toPinyin(const char* text, char* buffer, std::size_t bufferSize);

// The name converted one character at a time: each character's conversion
// followed by one blank ("zhang  san  " for the two ideographs of Zhang San).
// The name ends at its first zero byte; one that is not valid UTF-8 is read
// as Latin-1 (each byte a character), as the rest of the core reads texts.
std::string toPinyinByCharacter(const std::string& name);

// The pinyin map of a UTF-8 name: "PinyinFull" and "PinyinFirst", each an
// array of texts (possibly empty). Each character, read as
// toPinyinByCharacter reads the name, is one word: an ideograph of the table
// offers each of its readings, a blank nothing, a "|" two empty readings, any
// other character itself. The full spellings pick one
// reading per word, the earlier words varying slowest; the first-letter
// spellings take the first character of each picked reading, entry for entry.
// At most kMaxPinyinSpellings entries each, and no more than
// kMaxPinyinSpellingBytes of full spellings (the first ones in that order);
// duplicates stay; empty spellings are left out. Never fails; keeps no state.
platform::Dictionary buildPinyinMap(const std::string& name);

// Replaces `soFar` by its product with `next`: empty `soFar` becomes a copy of
// `next`; otherwise each string of `soFar` in order joined with each string of
// `next` in order. At most `limit` results, the first ones of that order.
void combinePinyinLists(std::vector<std::string>& soFar, const std::vector<std::string>& next,
                        std::size_t limit = kMaxPinyinSpellings);

// The text converted by toPinyin in pieces of at most 32 bytes, cut before a
// character that would cross the limit; the blank rule starts afresh with each
// piece, and a byte that ends the conversion ends only its own piece.
std::string toPinyinString(const std::string& text);

// Converts the whole NUL-terminated `text` with toPinyin and splits the result
// into words at blanks and into readings at "|" (a run of characters outside
// the table is one reading, its first character its first letter). Appends
// every first-letter spelling to `firstLetters` and every full spelling to
// `fullSpellings`, empty ones included, capped like buildPinyinMap. A null text
// appends nothing. Returns 0.
int buildPinyinLists(const char* text, platform::Array& firstLetters, platform::Array& fullSpellings);

// True when `key` occurs (byte-wise, case-sensitive) in a string of
// `fullSpellings` or, after those, of `firstLetterSpellings`.
bool pinyinArraysContain(const std::string& key, const std::vector<std::string>& fullSpellings,
                         const std::vector<std::string>& firstLetterSpellings);

// The first letter of a UTF-16 code unit from PinyinFirstLetterTable for
// U+4E00..U+9FA5 ('#' for the few ideographs without a reading); any other
// unit gives its own low eight bits. The table is copied on first use, once,
// also when the first calls race.
char pinyinFirstLetter(char16_t unit);
