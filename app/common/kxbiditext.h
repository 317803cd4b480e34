#pragma once
// Text that a sender chose and that the window shows (names, links, file
// names), with the characters that reorder what follows them made visible.
//
// An override such as U+202E makes "photo\u202Egpj.exe" read "photoexe.jpg";
// a person must read what the name or the link really is. Each directional
// formatting character (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) is replaced by its code point in brackets ("[U+202E]"), so
// the text reads in the order it is stored; every other character is kept.
// Both forms cost one pass and copy nothing when there is nothing to
// replace.
#include <QString>
#include <string>
#include <string_view>

bool kxHasBidiControl(std::string_view text);
std::string kxVisibleBidi(std::string text);

bool kxHasBidiControl(const QString& text);
QString kxVisibleBidi(const QString& text);
