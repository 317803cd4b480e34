/*
 * Builds a flat JSON object as text and picks single members back out of one, without making a
 * document tree. Writing goes through one routine that appends a quoted key and ready JSON text to
 * a shared body string. Reading scans the object from its start on each lookup, stepping over
 * values until the key matches, and hands back the raw slice of the value. The typed readers then
 * decode or convert that slice, and yield nothing when it has another form.
 */
#include "tests/support/jsonobject.h"

#include "xmpp/xml/utf8.h"

#include <cstdio>
#include <cstdlib>

namespace kxtest {

namespace {

void skipSpace(const std::string& s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

// Moves i past one string starting at its opening quote; false when unterminated.
bool skipString(const std::string& s, size_t& i) {
    for (++i; i < s.size(); ++i) {
        // Stepping over the character after a backslash keeps an escaped quote from ending the
        // string.
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"') {
            ++i;
            return true;
        }
    }
    return false;
}

// Moves i past one value of any kind; nesting is tracked by a depth counter,
// so deep input cannot exhaust the stack.
bool skipValue(const std::string& s, size_t& i) {
    skipSpace(s, i);
    if (i >= s.size()) return false;
    if (s[i] == '"') return skipString(s, i);
    // A bare word or number runs up to a delimiter and is not validated, so in {"a":} the value is
    // an empty slice.
    if (s[i] != '{' && s[i] != '[') {
        while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\n') ++i;
        return true;
    }
    size_t depth = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            // Strings are passed whole, so brackets inside them never change the depth.
            if (!skipString(s, i)) return false;
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']') {
            // The first character was an opening bracket, so depth is at least 1 here and cannot
            // wrap below zero.
            if (--depth == 0) {
                ++i;
                return true;
            }
        }
        ++i;
    }
    return false;
}

unsigned long hex4(const std::string& s, size_t i) {
    if (i + 4 > s.size()) return 0xFFFD;
    return std::strtoul(s.substr(i, 4).c_str(), nullptr, 16);
}

// The text of a JSON string literal (with its quotes), or nothing.
std::optional<std::string> decodeString(const std::string& raw) {
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
    std::string out;
    const size_t last = raw.size() - 1;  // the closing quote
    for (size_t i = 1; i < last; ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        if (++i >= last) break;
        switch (raw[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            // All four digits must lie before the closing quote. A cut-off escape becomes U+FFFD,
            // and the jump of four then ends the loop.
            unsigned long cp = i + 4 < last ? hex4(raw, i + 1) : 0xFFFD;
            i += 4;
            if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < last && raw[i + 1] == '\\' && raw[i + 2] == 'u') {
                const unsigned long low = hex4(raw, i + 3);
                if (low >= 0xDC00 && low < 0xE000) {
                    // A surrogate pair makes one code point: D83D and DE00 give 0x10000 + 0xF400 +
                    // 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            xmpp::appendUtf8(out, static_cast<uint32_t>(cp));
            break;
        }
        // Covers the quote, backslash and slash escapes, which stand for themselves.
        default: out += raw[i];
        }
    }
    return out;
}

}  // namespace

std::string JsonObject::quote(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be negative and
        // pass the test for control characters below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

// The value goes in verbatim, so it must already be valid JSON. Repeated keys are not detected.
JsonObject& JsonObject::addMember(const std::string& key, const std::string& json) {
    if (!body_.empty()) body_ += ", ";
    body_ += quote(key) + ": " + json;
    return *this;
}

JsonObject& JsonObject::add(const std::string& key, const std::string& value) { return addMember(key, quote(value)); }
// Without this overload a string literal would convert to bool rather than std::string. Null is
// written as an empty string.
JsonObject& JsonObject::add(const std::string& key, const char* value) {
    return addMember(key, quote(value ? value : ""));
}
JsonObject& JsonObject::add(const std::string& key, long long value) { return addMember(key, std::to_string(value)); }
JsonObject& JsonObject::add(const std::string& key, bool value) { return addMember(key, value ? "true" : "false"); }
JsonObject& JsonObject::addRaw(const std::string& key, const std::string& json) { return addMember(key, json); }

std::optional<std::string> JsonObject::member(const std::string& json, const std::string& key) {
    size_t i = 0;
    skipSpace(json, i);
    if (i >= json.size() || json[i] != '{') return std::nullopt;
    ++i;
    while (true) {
        skipSpace(json, i);
        if (i >= json.size() || json[i] != '"') return std::nullopt;
        const size_t keyStart = i;
        if (!skipString(json, i)) return std::nullopt;
        const auto name = decodeString(json.substr(keyStart, i - keyStart));
        skipSpace(json, i);
        if (i >= json.size() || json[i] != ':') return std::nullopt;
        ++i;
        skipSpace(json, i);
        const size_t valueStart = i;
        if (!skipValue(json, i)) return std::nullopt;
        // Keys are compared after decoding, so an escaped spelling matches too. The first of
        // duplicate keys wins, and text after it is not examined.
        if (name == key) return json.substr(valueStart, i - valueStart);
        skipSpace(json, i);
        // After the last member comes a closing brace instead of a comma, which is how a search
        // for an absent key ends.
        if (i >= json.size() || json[i] != ',') return std::nullopt;
        ++i;
    }
}

std::optional<std::string> JsonObject::stringMember(const std::string& json, const std::string& key) {
    const auto m = member(json, key);
    if (!m) return std::nullopt;
    return decodeString(*m);
}

std::optional<long long> JsonObject::intMember(const std::string& json, const std::string& key) {
    const auto m = member(json, key);
    if (!m || m->empty()) return std::nullopt;
    char* end = nullptr;
    const long long v = std::strtoll(m->c_str(), &end, 10);
    // The whole slice must be consumed, so 1.5, true and a quoted "12" all yield nothing.
    if (end != m->c_str() + m->size()) return std::nullopt;
    return v;
}

// The raw slice is compared, so a quoted "true" keeps its quotes and does not count; neither does
// a missing member.
bool JsonObject::ok(const std::string& reply) { return member(reply, "ok") == std::optional<std::string>("true"); }

}  // namespace kxtest
