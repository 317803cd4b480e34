/*
 * Checks and unpacks the members of one command object into plain C++ values. The required readers
 * look the key up at once: a missing key reads as null and so fails the type check like a wrong
 * type. The optional ones ask has() first, so the fallback stands in for an absent key, while a
 * null or wrongly typed member still throws.
 */
#pragma once
// The peer's readers of command fields: each throws PeerCommandError, whose
// text becomes the failed reply's "error".
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/corepeer/peerjson.h"

namespace corepeer {

// A command that cannot run as given; its text is the reply's "error".
class PeerCommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline std::string peerRequiredText(const Json& command, const std::string& key) {
    const Json& value = command[key];
    if (!value.isString()) throw PeerCommandError("\"" + key + "\" must be a string");
    return value.str();
}

inline std::string peerRequiredNonEmpty(const Json& command, const std::string& key) {
    std::string text = peerRequiredText(command, key);
    if (text.empty()) throw PeerCommandError("\"" + key + "\" must not be empty");
    return text;
}

inline std::string peerOptionalText(const Json& command, const std::string& key, const std::string& fallback = {}) {
    if (!command.has(key)) return fallback;
    return peerRequiredText(command, key);
}

inline std::int64_t peerOptionalInteger(const Json& command, const std::string& key, std::int64_t fallback,
                                        std::int64_t low, std::int64_t high) {
    if (!command.has(key)) return fallback;
    const Json& value = command[key];
    // integer() returns its argument when the value is no whole number it can hold, so two
    // different fallbacks expose a fraction: with limits 0 and 10, 2.5 gives -1 and 11, while 3.0
    // gives 3 twice. low - 1 and high + 1 must themselves fit in 64 bits.
    if (!value.isNumber() || value.integer(low - 1) != value.integer(high + 1))
        throw PeerCommandError("\"" + key + "\" must be an integer");
    const std::int64_t number = value.integer();
    if (number < low || number > high)
        throw PeerCommandError("\"" + key + "\" must lie between " + std::to_string(low) + " and " +
                               std::to_string(high));
    return number;
}

inline std::vector<std::string> peerTextList(const Json& command, const std::string& key) {
    // An absent key and an empty list look the same to the caller.
    if (!command.has(key)) return {};
    const Json& value = command[key];
    if (!value.isArray()) throw PeerCommandError("\"" + key + "\" must be a list of strings");
    std::vector<std::string> texts;
    for (const Json& item : value.items()) {
        if (!item.isString()) throw PeerCommandError("\"" + key + "\" must be a list of strings");
        texts.push_back(item.str());
    }
    return texts;
}

}  // namespace corepeer
