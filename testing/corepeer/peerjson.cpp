/*
 * Parses, stores and writes JSON values. Json::parse hands the text to a PeerJsonReader, whose
 * read methods share one cursor, m_at, and recurse through readValue; each starts on the first
 * character of its piece and, on success, leaves the cursor just past the last. A failure travels
 * up as false, so parse returns nothing rather than a half-built value. Lookups on the wrong kind
 * answer with shared constants or fallbacks, and dump walks the tree through dumpTo, which appends
 * to one string.
 */
#include "testing/corepeer/peerjson.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace corepeer {

namespace {

// One lasting null lets the lookups return a reference even when nothing was found, so chained
// lookups through missing members still end in null.
const Json& peerJsonNull() {
    static const Json null;
    return null;
}

// Bounds the recursion, and with it the stack that hostile or broken input can use up. The
// outermost value has depth 0, so a value at depth 64 is still read and one at 65 is refused.
constexpr int kPeerJsonMaxDepth = 64;

// Writes one code point as one to four bytes. It does no checks: readString has already joined
// surrogate pairs and refused lone ones. For example 0x20AC takes the three-byte branch and
// becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

void dumpString(std::string& out, const std::string& text) {
    out.push_back('"');
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xE4 is negative and would pass the test for
        // being below 0x20; the unsigned copy keeps it out of the escapes.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                out += escaped;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

// A recursive-descent reader over one text; every failure records where
// and why and unwinds by returning false.
class PeerJsonReader {
public:
    // Keeps a view and no copy, so the text must outlive the reader.
    explicit PeerJsonReader(std::string_view text) : m_text(text) {}

    bool readDocument(Json& out) {
        skipBlanks();
        if (!readValue(out, 0)) return false;
        skipBlanks();
        // Without this check "1 2" would be accepted as 1.
        if (m_at != m_text.size()) return fail("text after the value");
        return true;
    }
    const std::string& error() const { return m_error; }

private:
    bool fail(const std::string& why) {
        // The first reason is kept. The offset counts bytes and is where the cursor stands, which
        // can be just past the culprit: the text "\q", quotes included, is reported at offset 3.
        if (m_error.empty()) m_error = why + " at offset " + std::to_string(m_at);
        return false;
    }
    bool atEnd() const { return m_at >= m_text.size(); }
    // The null character stands for the end, so the tests for digits and punctuation fail there
    // without a check of their own.
    char peek() const { return atEnd() ? '\0' : m_text[m_at]; }
    void skipBlanks() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++m_at;
    }
    bool literal(std::string_view word) {
        // substr stops at the end of the text, so a cut-off "tru" simply compares unequal. Letters
        // after a full match, as in "truex", are left for the caller to refuse.
        if (m_text.substr(m_at, word.size()) != word) return fail("unknown literal");
        m_at += word.size();
        return true;
    }

    bool readValue(Json& out, int depth) {
        if (depth > kPeerJsonMaxDepth) return fail("nesting too deep");
        if (atEnd()) return fail("value expected");
        switch (peek()) {
        case '{': return readObject(out, depth);
        case '[': return readArray(out, depth);
        case '"': {
            std::string text;
            if (!readString(text)) return false;
            out = Json(std::move(text));
            return true;
        }
        // The value is set before the word is checked; that does no harm, because a failed parse
        // discards it.
        case 't': out = Json(true); return literal("true");
        case 'f': out = Json(false); return literal("false");
        case 'n': out = Json(); return literal("null");
        // A character that starts no value also ends up here, and readNumber reports it as "value
        // expected".
        default: return readNumber(out);
        }
    }

    bool readObject(Json& out, int depth) {
        ++m_at;  // '{'
        Json::Object members;
        skipBlanks();
        if (peek() == '}') {
            ++m_at;
            out = Json(std::move(members));
            return true;
        }
        for (;;) {
            skipBlanks();
            // This also refuses a trailing comma: after one, the loop comes back here and finds
            // '}' where a name must stand.
            if (peek() != '"') return fail("member name expected");
            std::string key;
            if (!readString(key)) return false;
            skipBlanks();
            if (peek() != ':') return fail("':' expected");
            ++m_at;
            skipBlanks();
            Json value;
            if (!readValue(value, depth + 1)) return false;
            // Names are not compared, so a repeated one is stored twice. Lookups return the first
            // match: {"a":1,"a":2} gives 1 for "a", though dump writes both members.
            members.emplace_back(std::move(key), std::move(value));
            skipBlanks();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() == '}') {
                ++m_at;
                out = Json(std::move(members));
                return true;
            }
            return fail("',' or '}' expected");
        }
    }

    bool readArray(Json& out, int depth) {
        ++m_at;  // '['
        Json::Array items;
        skipBlanks();
        if (peek() == ']') {
            ++m_at;
            out = Json(std::move(items));
            return true;
        }
        for (;;) {
            skipBlanks();
            Json value;
            // For a trailing comma, as in [1,], readValue meets the ']' and fails.
            if (!readValue(value, depth + 1)) return false;
            items.push_back(std::move(value));
            skipBlanks();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() == ']') {
                ++m_at;
                out = Json(std::move(items));
                return true;
            }
            return fail("',' or ']' expected");
        }
    }

    bool readHex4(std::uint32_t& code) {
        // The cursor never passes the end, so the subtraction cannot wrap; the test makes the four
        // unchecked reads below stay inside the text.
        if (m_text.size() - m_at < 4) return fail("short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }

    // Appends the decoded text to out, which the callers pass in empty. Bytes from 0x20 up are
    // copied as they stand, apart from the quote and the backslash.
    bool readString(std::string& out) {
        ++m_at;  // '"'
        for (;;) {
            if (atEnd()) return fail("unterminated string");
            const char c = m_text[m_at++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (atEnd()) return fail("unterminated escape");
            const char e = m_text[m_at++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t code = 0;
                if (!readHex4(code)) return false;
                // A high surrogate must be followed at once by an escaped low one, and the two
                // make one code point: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                if (code >= 0xD800 && code <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (m_text.substr(m_at, 2) != "\\u") return fail("lone surrogate");
                    m_at += 2;
                    if (!readHex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return fail("lone surrogate");
                }
                appendUtf8(out, code);
                break;
            }
            default: return fail("unknown escape");
            }
        }
    }

    bool readNumber(Json& out) {
        const std::size_t start = m_at;
        if (peek() == '-') ++m_at;
        if (!(peek() >= '0' && peek() <= '9')) return fail("value expected");
        // A leading zero ends the integer part, so in "012" the cursor stops at the 1 and the
        // caller refuses the rest.
        if (peek() == '0') {
            ++m_at;
        } else {
            while (peek() >= '0' && peek() <= '9') ++m_at;
        }
        bool integral = true;
        if (peek() == '.') {
            integral = false;
            ++m_at;
            if (!(peek() >= '0' && peek() <= '9')) return fail("digit expected");
            while (peek() >= '0' && peek() <= '9') ++m_at;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++m_at;
            if (peek() == '+' || peek() == '-') ++m_at;
            if (!(peek() >= '0' && peek() <= '9')) return fail("digit expected");
            while (peek() >= '0' && peek() <= '9') ++m_at;
        }
        // strtoll and strtod need a terminated string, which a view into the text is not.
        const std::string digits(m_text.substr(start, m_at - start));
        if (integral) {
            // strtoll reports overflow through errno and does not clear it on success, so an old
            // error has to be wiped first. An integer too large for 64 bits, such as
            // 9223372036854775808, falls through and is kept as a double.
            errno = 0;
            char* end = nullptr;
            const long long value = std::strtoll(digits.c_str(), &end, 10);
            if (errno == 0 && end && *end == '\0') {
                out = Json(value);
                return true;
            }
        }
        const double value = std::strtod(digits.c_str(), nullptr);
        // Refuses a number like 1e999, which strtod turns into infinity and JSON has no way to
        // write.
        if (!std::isfinite(value)) return fail("number out of range");
        out = Json(value);
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::string m_error;
};

}  // namespace

Json Json::strings(const std::vector<std::string>& texts) {
    Array items;
    items.reserve(texts.size());
    for (const auto& text : texts) items.emplace_back(text);
    return Json(std::move(items));
}

Json& Json::set(const std::string& key, Json value) {
    if (!isObject()) m_value = Object{};
    auto& members = std::get<Object>(m_value);
    // Searches from the front, so with repeated names the member replaced is the one that lookups
    // return.
    for (auto& member : members) {
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    members.emplace_back(key, std::move(value));
    return *this;
}

Json& Json::push(Json value) {
    if (!isArray()) m_value = Array{};
    std::get<Array>(m_value).push_back(std::move(value));
    return *this;
}

// Compares the names one after another. The reference points into this value, so it must not be
// used after the object is changed or destroyed.
const Json& Json::operator[](const std::string& key) const {
    if (const auto* members = std::get_if<Object>(&m_value))
        for (const auto& member : *members)
            if (member.first == key) return member.second;
    return peerJsonNull();
}

const Json& Json::operator[](std::size_t index) const {
    if (const auto* items = std::get_if<Array>(&m_value))
        if (index < items->size()) return (*items)[index];
    return peerJsonNull();
}

// Tells a member that is null from one that is missing, which operator[] cannot.
bool Json::has(const std::string& key) const {
    if (const auto* members = std::get_if<Object>(&m_value))
        for (const auto& member : *members)
            if (member.first == key) return true;
    return false;
}

std::size_t Json::size() const {
    if (const auto* items = std::get_if<Array>(&m_value)) return items->size();
    if (const auto* members = std::get_if<Object>(&m_value)) return members->size();
    return 0;
}

std::string Json::str(const std::string& fallback) const {
    if (const auto* text = std::get_if<std::string>(&m_value)) return *text;
    return fallback;
}

std::optional<std::string> Json::text() const {
    if (const auto* text = std::get_if<std::string>(&m_value)) return *text;
    return std::nullopt;
}

std::int64_t Json::integer(std::int64_t fallback) const {
    if (const auto* value = std::get_if<std::int64_t>(&m_value)) return *value;
    if (const auto* value = std::get_if<double>(&m_value)) {
        // The limits lie just inside the 64-bit range of about 9.223e18, so the cast is defined;
        // NaN fails the comparisons. 3.0 gives 3, while 2.5 gives the fallback.
        if (*value >= -9.2e18 && *value <= 9.2e18 && std::trunc(*value) == *value)
            return static_cast<std::int64_t>(*value);
    }
    return fallback;
}

bool Json::boolean(bool fallback) const {
    if (const auto* value = std::get_if<bool>(&m_value)) return *value;
    return fallback;
}

const Json::Array& Json::items() const {
    // A lasting empty list lets callers loop over a value of another kind without a check.
    static const Array none;
    if (const auto* items = std::get_if<Array>(&m_value)) return *items;
    return none;
}

const Json::Object& Json::members() const {
    static const Object none;
    if (const auto* members = std::get_if<Object>(&m_value)) return *members;
    return none;
}

std::string Json::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

void Json::dumpTo(std::string& out) const {
    // kind() is the index of the variant's alternative, so each std::get below relies on Kind and
    // the variant listing their types in the same order.
    switch (kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += std::get<bool>(m_value) ? "true" : "false"; break;
    case Kind::Integer: out += std::to_string(std::get<std::int64_t>(m_value)); break;
    case Kind::Real: {
        char text[32];
        // Seventeen significant digits bring back the same double when read again. The longest
        // result has 24 characters and fits. A whole value such as 3.0 is written as 3, so it
        // comes back as an Integer.
        std::snprintf(text, sizeof text, "%.17g", std::get<double>(m_value));
        out += text;
        break;
    }
    case Kind::String: dumpString(out, std::get<std::string>(m_value)); break;
    case Kind::Array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : std::get<Array>(m_value)) {
            if (!first) out += ", ";
            first = false;
            item.dumpTo(out);
        }
        out.push_back(']');
        break;
    }
    case Kind::Object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, value] : std::get<Object>(m_value)) {
            if (!first) out += ", ";
            first = false;
            dumpString(out, key);
            out += ": ";
            value.dumpTo(out);
        }
        out.push_back('}');
        break;
    }
    }
}

std::optional<Json> Json::parse(std::string_view text, std::string* error) {
    PeerJsonReader reader(text);
    Json value;
    // The value may already be filled when this fails, for instance on text after it, and is then
    // dropped.
    if (!reader.readDocument(value)) {
        if (error) *error = reader.error();
        return std::nullopt;
    }
    if (error) error->clear();
    return value;
}

}  // namespace corepeer
