#pragma once
// The application's user-visible texts: one table from the keys that the
// code uses to English texts.
//
// A key without an entry answers the key itself, as the platform's string
// lookup does with an empty default value; so a missing entry shows the key
// rather than nothing. Formats keep their key's placeholders in the same
// order (KXFormat fills them after the lookup).
//
// The table is built once and never changes: text() may be called from any
// thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class KXLocalized {
public:
    static std::string text(std::string_view key);
    static bool hasText(std::string_view key);
    // Every (key, text) pair, sorted by key.
    static std::vector<std::pair<std::string, std::string>> entries();

    // Gives the core the same lookup for the texts it shows itself (the
    // reserved roots of the organisation tree).
    static void installInCore();
};
