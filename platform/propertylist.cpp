/*
 * Converts a Value tree to property list bytes and back, in a binary and an XML form. Binary
 * writing takes two passes: the tree is first flattened into a numbered object table, then the
 * objects, their offsets and a trailer are written, because the width of a reference depends on
 * the final object count. Binary reading starts from the trailer and follows references
 * recursively, with budgets for the values and bytes produced. The XML side writes and parses in
 * one recursive pass over a single string. Failures travel up as false, and the public functions
 * turn them into nullopt.
 */
#include "platform/propertylist.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "platform/base64.h"
#include "platform/utf8.h"

// Our own reader and writer rather than the system library: the files we read
// may have been edited by hand or by an attacker, so every offset, count,
// depth and the total expansion of shared binary objects is checked here, and
// integers keep their full signed 64-bit range in both formats.
//
// Conventions of both formats:
// - Strings are UTF-8. Invalid UTF-8 met on writing or in a binary string is
//   replaced by U+FFFD (a lone bad byte must not make a whole cache
//   unwritable); an XML document that is not valid UTF-8 is refused.
// - Integers outside the signed 64-bit range are refused on reading.
// - A key repeated in one dictionary keeps its last value.
// - Nesting deeper than kMaxDepth is refused by the readers and the writers
//   alike, so whatever is written reads back.
// - A binary UID object reads as the dictionary {"$ref": n}, the shape
//   our archives give references in both formats. Binary sets read as arrays.
// - XML dates carry whole seconds (the format has no fractions); writing a
//   date outside the years 0000-9999 to XML fails.

namespace platform {

namespace {

// The root is at depth 0, so a value at depth 512 is accepted and one at 513 is refused. The
// readers and writers recurse once per level, so this also bounds their use of the stack.
constexpr std::size_t kMaxDepth = 512;
// 512 MiB, checked in readPropertyList before either reader starts.
constexpr std::size_t kMaxInputBytes = std::size_t(512) << 20;

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// ---------------------------------------------------------------- UTF-8

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ---------------------------------------------------------------- dates

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end of a year and the month
    // lengths follow one formula. For 2001-01-01 the year becomes 2000, era is 5, yoe is 0, and
    // doy and doe are both 306. The result is 5 * 146097 + 306 - 719468 = 11323 days after
    // 1970-01-01.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted down first to make era round
    // down. That keeps yoe within 0 to 399 for years before 0 as well.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Undoes daysFromCivil step by step. For 11323 the shifted value is 730791, so era is 5 and
    // doe is 306; yoe is 0, doy is 306 and mp is 10. That gives day 1 and month 1, and the last
    // line moves the year from 2000 to 2001 because January and February belong to the March-based
    // year before.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Dates in a Value count seconds from 2001-01-01T00:00:00Z, while the calendar functions count
// days from 1970. This constant, 11323, converts between the two.
const std::int64_t kReferenceDays = daysFromCivil(2001, 1, 1);

std::optional<std::string> formatDate(double seconds) {
    // Beyond these bounds the year has more than four digits.
    if (!std::isfinite(seconds) || seconds < -63200000000.0 || seconds > 252500000000.0) return std::nullopt;
    // Fractions are dropped downwards, also before the reference date: -0.5 becomes -1, not 0.
    const auto whole = static_cast<std::int64_t>(std::floor(seconds));
    std::int64_t days = whole / 86400;
    std::int64_t rest = whole % 86400;
    // Integer division truncates toward zero, so a moment before the reference leaves a negative
    // remainder. For -1 second, days is 0 and rest is -1; the adjustment makes them -1 and 86399,
    // which prints as 2000-12-31T23:59:59Z.
    if (rest < 0) rest += 86400, --days;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days + kReferenceDays, y, m, d);
    // The bounds on seconds keep the conversion to an integer in range but are only approximate in
    // years; this test is the exact one, and it guarantees the four digits that parseDate expects.
    if (y < 0 || y > 9999) return std::nullopt;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(y), m, d,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return std::string(buf);
}

std::optional<double> parseDate(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.fraction]Z
    const auto digits = [&](std::size_t at, std::size_t n, unsigned& v) {
        if (at + n > s.size()) return false;
        v = 0;
        for (std::size_t k = at; k < at + n; ++k) {
            if (s[k] < '0' || s[k] > '9') return false;
            v = v * 10 + unsigned(s[k] - '0');
        }
        return true;
    };
    unsigned y, mo, d, h, mi, sec;
    // The length test comes first because the separators are then read by index without further
    // checks. Twenty characters is the shortest form, ending in Z at index 19.
    if (s.size() < 20 || !digits(0, 4, y) || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d) ||
        s[10] != 'T' || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, sec))
        return std::nullopt;
    double fraction = 0;
    std::size_t i = 19;
    if (s[i] == '.') {
        double scale = 0.1;
        ++i;
        const std::size_t first = i;
        // Each digit adds a tenth of the weight of the one before, so .25 gives 0.2 + 0.05. A
        // point without digits after it is refused.
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) fraction += (s[i] - '0') * scale;
        if (i == first) return std::nullopt;
    }
    if (i + 1 != s.size() || s[i] != 'Z') return std::nullopt;
    // February is listed with 29 days, and the 29th is refused separately when the year is not a
    // leap year: 2000 is one, 1900 is not.
    static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month is checked before it is used as an index into the table, so the order of these
    // conditions matters. A seconds value of 60 is refused, so leap seconds cannot be read.
    if (mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 ||
        sec > 59)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(y, mo, d) - kReferenceDays;
    // For 2001-01-01T00:01:00.5Z, days is 0 and the result is 60.5.
    return double(days * 86400 + std::int64_t(h) * 3600 + mi * 60 + sec) + fraction;
}

// ---------------------------------------------------------------- binary writer

class BinaryWriter {
public:
    // The trailer names object 0 as the top, so the root must be the first object numbered.
    // flatten also returns 0 on failure, which is why the flag is tested too.
    bool add(const Value& root) { return flatten(root, 0) == 0 && !m_failed; }

    // Call this only after add has returned true: it relies on at least one object, as count - 1
    // would wrap around at zero. The Value given to add must still be alive, because the table
    // points into it.
    std::string finish() {
        const std::uint64_t count = m_objects.size();
        // Must be set before the first writeObject, which writes references at this width. The
        // largest index decides: 256 objects have 255 as the last index and need one byte, 257
        // need two.
        m_refSize = bytesFor(count - 1);
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        offsets.reserve(count);
        for (const Object& o : m_objects) {
            offsets.push_back(out.size());
            writeObject(out, o);
        }
        const std::uint64_t tableOffset = out.size();
        // The table starts after the last object, so its own offset is larger than any it lists,
        // and a width that holds it holds them all.
        const unsigned offsetSize = bytesFor(tableOffset);
        for (std::uint64_t off : offsets) putUInt(out, off, offsetSize);
        // The trailer is 32 bytes long: six zero bytes, the two widths, then the object count, the
        // top index and the table offset in eight bytes each. BinaryReader finds it by counting
        // back from the end of the input.
        out.append(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(m_refSize);
        putUInt(out, count, 8);
        putUInt(out, 0, 8);
        putUInt(out, tableOffset, 8);
        return out;
    }

private:
    enum class Kind { Value, Key };
    // One numbered entry of the output. It owns neither pointer: value points into the caller's
    // tree and key into m_strings. refs is filled for arrays and dictionaries only.
    struct Object {
        Kind kind;
        const Value* value;      // Kind::Value
        const std::string* key;  // Kind::Key (a dictionary key or an interned string)
        std::vector<std::uint64_t> refs;
    };

    // Only powers of two are returned, because integer and count markers store the width as an
    // exponent. 300 needs two bytes, and 70000 takes four although three would hold it.
    static unsigned bytesFor(std::uint64_t v) {
        if (v <= 0xFF) return 1;
        if (v <= 0xFFFF) return 2;
        if (v <= 0xFFFFFFFFu) return 4;
        return 8;
    }

    static void putUInt(std::string& out, std::uint64_t v, unsigned n) {
        // Writes the highest byte first, as the format requires: 0x0102 in two bytes is 01 02.
        // Bits above n bytes are dropped, so callers choose n large enough.
        for (unsigned k = n; k-- > 0;) out += static_cast<char>((v >> (8 * k)) & 0xFF);
    }

    // The low half of the marker holds counts up to 14, and the value 15 there means that an
    // integer object with the real count follows. For a string, 14 gives 5E, 15 gives 5F 10 0F,
    // and 300 gives 5F 11 01 2C.
    static void putMarker(std::string& out, unsigned type, std::uint64_t count) {
        if (count < 15) {
            out += static_cast<char>((type << 4) | count);
            return;
        }
        out += static_cast<char>((type << 4) | 0xF);
        const unsigned n = bytesFor(count);
        out += static_cast<char>(0x10 | (n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3));
        putUInt(out, count, n);
    }

    static void putString(std::string& out, const std::string& raw) {
        // ASCII text takes one byte per character under marker 5. Other text is written as UTF-16
        // under marker 6, where the count is in 16-bit units rather than bytes or characters.
        if (isAscii(raw)) {
            putMarker(out, 0x5, raw.size());
            out += raw;
            return;
        }
        const std::string s = sanitizeUtf8(raw);
        std::u16string units;
        units.reserve(s.size());
        char32_t cp;
        for (std::size_t i = 0; i < s.size();) {
            i += decodeUtf8(s, i, cp);  // valid after sanitizing
            if (cp >= 0x10000) {
                // Code points above U+FFFF need two units. For U+1F600 the remainder is F600,
                // whose upper ten bits give D83D and lower ten bits give DE00.
                cp -= 0x10000;
                units += static_cast<char16_t>(0xD800 + (cp >> 10));
                units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            } else {
                units += static_cast<char16_t>(cp);
            }
        }
        putMarker(out, 0x6, units.size());
        for (char16_t u : units) putUInt(out, u, 2);
    }

    std::uint64_t newObject(Kind kind, const Value* value, const std::string* key) {
        m_objects.push_back(Object{kind, value, key, {}});
        return m_objects.size() - 1;
    }

    std::uint64_t intern(const std::string& s) {
        // A string is written once, whether it occurs as a key, as a value or both. The object
        // points at the map's own copy of the text; an unordered_map does not move its elements
        // when it grows, so the pointer stays good until the writer goes.
        auto [it, inserted] = m_strings.try_emplace(s, 0);
        if (inserted) it->second = newObject(Kind::Key, nullptr, &it->first);
        return it->second;
    }

    // Numbers the value and everything below it, depth first, and returns its index. A container
    // takes its number before its children, so the array [7, 7, true] becomes object 0 with
    // references 1, 1 and 2. After a failure the returned index means nothing and add discards the
    // result.
    std::uint64_t flatten(const Value& v, std::size_t depth) {
        if (m_failed) return 0;
        if (depth > kMaxDepth) {
            m_failed = true;
            return 0;
        }
        switch (v.type()) {
        case Value::Type::Absent:
        case Value::Type::Object: m_failed = true; return 0;
        case Value::Type::String: return intern(*v.asString());
        case Value::Type::Integer: {
            // Equal integers share one object. The entry points at the first Value that held the
            // number, and later ones only return its index.
            auto [it, inserted] = m_integers.try_emplace(v.toInteger(), 0);
            if (inserted) it->second = newObject(Kind::Value, &v, nullptr);
            return it->second;
        }
        case Value::Type::Bool: {
            std::optional<std::uint64_t>& slot = v.toBool() ? m_true : m_false;
            if (!slot) slot = newObject(Kind::Value, &v, nullptr);
            return *slot;
        }
        case Value::Type::Array: {
            const std::uint64_t id = newObject(Kind::Value, &v, nullptr);
            std::vector<std::uint64_t> refs;
            refs.reserve(v.asArray()->size());
            for (const Value& e : *v.asArray()) refs.push_back(flatten(e, depth + 1));
            // The references are collected in a local vector and stored by index at the end,
            // because the recursion appends to m_objects and may move its elements. A reference to
            // the entry held across the loop could dangle.
            m_objects[id].refs = std::move(refs);
            return id;
        }
        case Value::Type::Dictionary: {
            const std::uint64_t id = newObject(Kind::Value, &v, nullptr);
            const Dictionary& d = *v.asDictionary();
            // The format puts all key references first and all value references after them. For a
            // 1 and b 2, numbered in that order, the objects are the dictionary 0, a 1, the number
            // one 2, b 3 and the number two 4, so refs is 1, 3, 2, 4.
            std::vector<std::uint64_t> refs(2 * d.size());
            std::size_t k = 0;
            for (const auto& [key, value] : d) {
                refs[k] = intern(key);
                refs[d.size() + k] = flatten(value, depth + 1);
                ++k;
            }
            m_objects[id].refs = std::move(refs);
            return id;
        }
        // Other kinds, such as reals, dates and data, get an object for each occurrence, even when
        // two are equal.
        default: return newObject(Kind::Value, &v, nullptr);
        }
    }

    void putDouble(std::string& out, unsigned marker, double d) const {
        // The bits are copied through memcpy, since reading a double through an integer pointer is
        // undefined behaviour. putUInt then fixes the byte order whatever the machine's own is.
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        out += static_cast<char>(marker);
        putUInt(out, bits, 8);
    }

    void putRefs(std::string& out, const std::vector<std::uint64_t>& refs) const {
        for (std::uint64_t r : refs) putUInt(out, r, m_refSize);
    }

    void writeObject(std::string& out, const Object& o) const {
        if (o.kind == Kind::Key) {
            putString(out, *o.key);
            return;
        }
        const Value& v = *o.value;
        switch (v.type()) {
        case Value::Type::Bool: out += static_cast<char>(v.toBool() ? 0x09 : 0x08); break;
        case Value::Type::Integer: {
            const std::int64_t i = v.toInteger();
            // Negative numbers always take eight bytes (two's complement);
            // the shorter forms are unsigned.
            const unsigned n = i < 0 ? 8 : bytesFor(static_cast<std::uint64_t>(i));
            // The low half of the marker is the power of two of the width. 200 is written as 10
            // C8, and -1 as 13 followed by eight FF bytes.
            out += static_cast<char>(0x10 | (n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3));
            putUInt(out, static_cast<std::uint64_t>(i), n);
            break;
        }
        case Value::Type::Real: putDouble(out, 0x23, v.toReal()); break;
        case Value::Type::Date: putDouble(out, 0x33, v.asDate()->secondsSinceReference); break;
        case Value::Type::Data: {
            const Data& d = *v.asData();
            putMarker(out, 0x4, d.size());
            out.append(reinterpret_cast<const char*>(d.data()), d.size());
            break;
        }
        case Value::Type::String: putString(out, *v.asString()); break;
        case Value::Type::Array:
            putMarker(out, 0xA, o.refs.size());
            putRefs(out, o.refs);
            break;
        case Value::Type::Dictionary:
            // refs holds a key and a value for each entry, while the marker counts entries.
            putMarker(out, 0xD, o.refs.size() / 2);
            putRefs(out, o.refs);
            break;
        default: break;  // refused by flatten
        }
    }

    // The position in this vector is the number that references use, so entries are only appended
    // and never reordered.
    std::vector<Object> m_objects;
    std::unordered_map<std::string, std::uint64_t> m_strings;
    std::unordered_map<std::int64_t, std::uint64_t> m_integers;
    std::optional<std::uint64_t> m_true, m_false;
    unsigned m_refSize = 1;
    bool m_failed = false;
};

// ---------------------------------------------------------------- binary reader

class BinaryReader {
public:
    // Keeps a pointer into the caller's bytes, which must outlive the reader.
    BinaryReader(std::string_view bytes)
        : m_d(reinterpret_cast<const unsigned char*>(bytes.data())), m_size(bytes.size()) {}

    std::optional<Value> read(std::string& error) {
        // The shortest possible file is 42 bytes: the 8-byte header, one object byte, one offset
        // byte and the 32-byte trailer. The check also makes the reads from the trailer below stay
        // within the input.
        if (m_size < 8 + 1 + 1 + 32) return fail(error, "binary property list too short");
        const unsigned char* t = m_d + m_size - 32;
        m_offsetSize = t[6];
        m_refSize = t[7];
        m_count = readUInt(t + 8, 8);
        const std::uint64_t top = readUInt(t + 16, 8);
        m_table = readUInt(t + 24, 8);
        const std::uint64_t trailerAt = m_size - 32;
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return fail(error, "bad offset or reference size");
        if (m_count == 0 || top >= m_count) return fail(error, "bad object count or top object");
        // Objects need at least one byte after the header, so the table cannot start before 9. The
        // count is compared by division, because multiplying it by the offset size could overflow
        // with a huge count from the file.
        if (m_table < 9 || m_table > trailerAt || m_count > (trailerAt - m_table) / m_offsetSize)
            return fail(error, "offset table out of bounds");
        // Shared objects may be referred to many times; bound what they can
        // expand to, generously for real files (shared keys and strings).
        m_valuesLeft = std::max<std::uint64_t>(std::uint64_t(1) << 20, m_count * 16);
        // The floor is 64 MiB, so the factor of 16 takes over for inputs above 4 MiB. For values
        // the floor is 1048576, and the factor takes over above 65536 objects.
        m_bytesLeft = std::max<std::uint64_t>(std::uint64_t(64) << 20, std::uint64_t(m_size) * 16);
        // Allocated only now, when the table check has tied the count to the size of the input.
        m_state.assign(m_count, 0);
        Value out;
        if (!readObject(top, 0, out)) return fail(error, m_error);
        return out;
    }

private:
    static std::optional<Value> fail(std::string& error, std::string text) {
        error = std::move(text);
        return std::nullopt;
    }

    bool bad(const char* text) {
        // Keeps the first reason, so the innermost cause survives while the recursion unwinds. It
        // returns false so that a failing check can be a single return statement.
        if (m_error.empty()) m_error = text;
        return false;
    }

    static std::uint64_t readUInt(const unsigned char* p, unsigned n) {
        std::uint64_t v = 0;
        for (unsigned k = 0; k < n; ++k) v = (v << 8) | p[k];
        return v;
    }

    // Reads the element count of a marker at pos; sets `after` to the first
    // byte past the marker (and its count object).
    bool readCount(std::uint64_t pos, unsigned low, std::uint64_t& count, std::uint64_t& after) {
        if (low != 0xF) {
            count = low;
            after = pos + 1;
            return true;
        }
        // An object must end before the offset table starts, so m_table is the limit here, not the
        // end of the input.
        if (pos + 2 > m_table) return bad("truncated count");
        const unsigned char m = m_d[pos + 1];
        if ((m >> 4) != 0x1 || (m & 0xF) > 3) return bad("bad count");
        const unsigned n = 1u << (m & 0xF);
        if (pos + 2 + n > m_table) return bad("truncated count");
        // For 5F 11 01 2C at offset 8, the second marker gives n = 2, count becomes 300 and after
        // becomes 12, where the text begins.
        count = readUInt(m_d + pos + 2, n);
        after = pos + 2 + n;
        return true;
    }

    bool spend(std::uint64_t values, std::uint64_t bytes) {
        // Both budgets are tested before either is reduced, because they are unsigned and would
        // wrap around to a huge allowance.
        if (values > m_valuesLeft || bytes > m_bytesLeft) return bad("property list expands too far");
        m_valuesLeft -= values;
        m_bytesLeft -= bytes;
        return true;
    }

    bool refAt(std::uint64_t pos, std::uint64_t& ref) {
        // Checks the index that was read but not the position; callers first make sure that the
        // whole list of references lies before the table.
        ref = readUInt(m_d + pos, m_refSize);
        return ref < m_count || bad("object reference out of range");
    }

    // Decodes the object afresh for each reference to it, so a shared object becomes a separate
    // copy in every place, and each copy is charged to the budgets. The index must be below
    // m_count, which read checks for the top object and refAt for the others. out is set only on
    // success.
    bool readObject(std::uint64_t index, std::size_t depth, Value& out) {
        if (depth > kMaxDepth) return bad("nesting too deep");
        // Set only for containers still open above this one. Meeting such a container again means
        // a cycle, which would otherwise recurse until the depth limit.
        if (m_state[index]) return bad("object refers to itself");
        if (!spend(1, 0)) return false;
        const std::uint64_t pos = readUInt(m_d + m_table + index * m_offsetSize, m_offsetSize);
        if (pos < 8 || pos >= m_table) return bad("object offset out of bounds");
        const unsigned char marker = m_d[pos];
        const unsigned low = marker & 0xF;
        // Cannot wrap around, because pos was just found to be below m_table.
        const std::uint64_t room = m_table - pos - 1;  // bytes after the marker
        switch (marker >> 4) {
        case 0x0:
            if (low == 0x8 || low == 0x9) {
                out = Value(low == 0x9);
                return true;
            }
            return bad("unsupported object type");
        case 0x1: {
            if (low > 4) return bad("bad integer size");
            const unsigned n = 1u << low;
            if (room < n) return bad("truncated integer");
            const unsigned char* p = m_d + pos + 1;
            // Widths below eight bytes are unsigned, so a single FF is 255. Eight bytes are two's
            // complement, so eight FF bytes are -1.
            if (n < 8) {
                out = Value(static_cast<std::int64_t>(readUInt(p, n)));
            } else if (n == 8) {
                out = Value(static_cast<std::int64_t>(readUInt(p, 8)));
            } else {
                // 128-bit: accept only values that fit the signed 64-bit range.
                const std::uint64_t high = readUInt(p, 8), lowPart = readUInt(p + 8, 8);
                // The low half alone must carry the value, so the high half may only repeat its
                // sign: all zeros for a non-negative number, all ones for a negative one.
                const bool negative = lowPart >> 63;
                if (high != (negative ? ~std::uint64_t(0) : 0)) return bad("integer out of range");
                out = Value(static_cast<std::int64_t>(lowPart));
            }
            return true;
        }
        case 0x2: {
            if (low == 2) {
                if (room < 4) return bad("truncated real");
                const auto bits = static_cast<std::uint32_t>(readUInt(m_d + pos + 1, 4));
                float f;
                std::memcpy(&f, &bits, sizeof f);
                out = Value(static_cast<double>(f));
                return true;
            }
            if (low != 3) return bad("bad real size");
            if (room < 8) return bad("truncated real");
            out = Value(readDouble(m_d + pos + 1));
            return true;
        }
        case 0x3:
            if (low != 3) return bad("bad date");
            if (room < 8) return bad("truncated date");
            out = Value(Date{readDouble(m_d + pos + 1)});
            return true;
        case 0x4: {
            std::uint64_t count, after;
            if (!readCount(pos, low, count, after)) return false;
            if (count > m_table - after) return bad("truncated data");
            if (!spend(0, count)) return false;
            out = Value(Data(m_d + after, m_d + after + count));
            return true;
        }
        case 0x5: {
            std::uint64_t count, after;
            if (!readCount(pos, low, count, after)) return false;
            if (count > m_table - after) return bad("truncated string");
            if (!spend(0, count)) return false;
            out = Value(sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(m_d + after), count)));
            return true;
        }
        case 0x6: {
            std::uint64_t count, after;
            if (!readCount(pos, low, count, after)) return false;
            if (count > (m_table - after) / 2) return bad("truncated string");
            // One 16-bit unit becomes at most three bytes of UTF-8, and a surrogate pair becomes
            // four bytes for two units, so this charge covers the worst case.
            if (!spend(0, count * 3)) return false;
            out = Value(readUtf16(m_d + after, count));
            return true;
        }
        case 0x8: {
            // The low half stores the width minus one, unlike the power of two used for integers.
            // The bytes 80 05 read as a reference to 5, and 81 is followed by two bytes.
            const unsigned n = low + 1;
            if (n > 8) return bad("reference number out of range");
            if (room < n) return bad("truncated reference number");
            const std::uint64_t uid = readUInt(m_d + pos + 1, n);
            if (uid > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return bad("reference number out of range");
            out = Value(Dictionary{{"$ref", Value(static_cast<std::int64_t>(uid))}});
            return true;
        }
        case 0xA:
        case 0xC: {
            std::uint64_t count, after;
            if (!readCount(pos, low, count, after)) return false;
            if (count > (m_table - after) / m_refSize) return bad("truncated array");
            // Charged before the slots are allocated, so a large count fails before it takes
            // memory. Each element is charged again when it is read: an array of three numbers
            // costs 1 + 3 + 3 = 7 values.
            if (!spend(count, 0)) return false;
            Array items(count);
            m_state[index] = 1;
            for (std::uint64_t k = 0; k < count; ++k) {
                std::uint64_t ref;
                if (!refAt(after + k * m_refSize, ref) || !readObject(ref, depth + 1, items[k])) return false;
            }
            // Cleared so that the same array may be used again elsewhere in the tree. The failure
            // paths leave it set, since a failure ends the whole read.
            m_state[index] = 0;
            out = Value(std::move(items));
            return true;
        }
        case 0xD: {
            std::uint64_t count, after;
            if (!readCount(pos, low, count, after)) return false;
            // Each entry needs two references. Dividing avoids an overflow that multiplying the
            // count could cause.
            if (count > (m_table - after) / m_refSize / 2) return bad("truncated dictionary");
            if (!spend(count, 0)) return false;
            Dictionary d;
            m_state[index] = 1;
            for (std::uint64_t k = 0; k < count; ++k) {
                std::uint64_t keyRef, valueRef;
                Value key, value;
                // Entry k has its key at position k and its value at position count + k. With two
                // entries and one-byte references, entry 1 takes its key from after + 1 and its
                // value from after + 3.
                if (!refAt(after + k * m_refSize, keyRef) || !refAt(after + (count + k) * m_refSize, valueRef) ||
                    !readObject(keyRef, depth + 1, key))
                    return false;
                // A key reference may point to an object of another type, so the type is tested
                // after decoding and before asString is used.
                if (!key.isString()) return bad("dictionary key is not a string");
                if (!readObject(valueRef, depth + 1, value)) return false;
                d.insert_or_assign(*key.asString(), std::move(value));
            }
            m_state[index] = 0;
            out = Value(std::move(d));
            return true;
        }
        default: return bad("unsupported object type");
        }
    }

    static double readDouble(const unsigned char* p) {
        const std::uint64_t bits = readUInt(p, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    static std::string readUtf16(const unsigned char* p, std::uint64_t units) {
        std::string out;
        out.reserve(units);
        for (std::uint64_t k = 0; k < units; ++k) {
            char32_t u = static_cast<char32_t>(readUInt(p + 2 * k, 2));
            // A high surrogate counts only when a low one follows. The bytes D8 3D DE 00 combine
            // to U+1F600, and the extra step of k skips the second unit. A high surrogate followed
            // by something else falls through and is replaced, and the next unit is then read on
            // its own.
            if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
                const auto next = static_cast<char32_t>(readUInt(p + 2 * (k + 1), 2));
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                    ++k;
                    continue;
                }
            }
            if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // an unpaired surrogate
            appendUtf8(out, u);
        }
        return out;
    }

    const unsigned char* m_d;
    std::uint64_t m_size;
    unsigned m_offsetSize = 0, m_refSize = 0;
    std::uint64_t m_count = 0, m_table = 0;
    std::uint64_t m_valuesLeft = 0, m_bytesLeft = 0;
    std::vector<std::uint8_t> m_state;  // 1 while an array or dictionary is being read (cycle check)
    std::string m_error;
};

// ---------------------------------------------------------------- XML writer

void appendEscaped(std::string& out, const std::string& raw) {
    // Sanitized first because XmlReader refuses a whole document over one invalid sequence.
    const std::string s = sanitizeUtf8(raw);
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        // Escaped as well, because XML does not allow the sequence that ends a CDATA section to
        // appear in plain text.
        case '>': out += "&gt;"; break;
        default:
            // Control characters (and CR, which XML readers fold into LF)
            // travel as character references so they come back unchanged.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
                char buf[12];
                std::snprintf(buf, sizeof buf, "&#%u;", unsigned(static_cast<unsigned char>(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
}

// Appends one value with its line break and indents by its depth. On failure it leaves the text
// written so far in out, so the caller must throw the string away, as writePropertyList does.
bool writeXmlValue(std::string& out, const Value& v, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    const std::string indent(depth, '\t');
    out += indent;
    switch (v.type()) {
    case Value::Type::Absent:
    case Value::Type::Object: return false;
    case Value::Type::Bool: out += v.toBool() ? "<true/>\n" : "<false/>\n"; return true;
    case Value::Type::Integer: out += "<integer>" + std::to_string(v.toInteger()) + "</integer>\n"; return true;
    case Value::Type::Real: {
        const double d = v.toReal();
        out += "<real>";
        // to_chars has its own spellings for these values, so they are written by hand in forms
        // that parseReal accepts.
        if (std::isnan(d)) {
            out += "nan";
        } else if (std::isinf(d)) {
            out += d > 0 ? "+infinity" : "-infinity";
        } else {
            char buf[64];
            // Without a precision, to_chars gives the shortest text that reads back as the same
            // double, and it ignores the locale. 0.1 stays 0.1 and 5.0 becomes 5, so it is the
            // element name that keeps it a real.
            const auto r = std::to_chars(buf, buf + sizeof buf, d);
            out.append(buf, r.ptr);
        }
        out += "</real>\n";
        return true;
    }
    case Value::Type::String:
        // The text follows its tag directly, without a line break or indentation, because
        // readValue keeps the white space inside a string.
        out += "<string>";
        appendEscaped(out, *v.asString());
        out += "</string>\n";
        return true;
    case Value::Type::Data: {
        const Data& data = *v.asData();
        out += "<data>";
        base64Append(out, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        out += "</data>\n";
        return true;
    }
    case Value::Type::Date: {
        const std::optional<std::string> text = formatDate(v.asDate()->secondsSinceReference);
        // One date that the format cannot hold makes the whole document fail, rather than being
        // left out or altered.
        if (!text) return false;
        out += "<date>" + *text + "</date>\n";
        return true;
    }
    case Value::Type::Array:
        if (v.asArray()->empty()) {
            out += "<array/>\n";
            return true;
        }
        out += "<array>\n";
        for (const Value& e : *v.asArray())
            if (!writeXmlValue(out, e, depth + 1)) return false;
        out += indent + "</array>\n";
        return true;
    case Value::Type::Dictionary:
        if (v.asDictionary()->empty()) {
            out += "<dict/>\n";
            return true;
        }
        out += "<dict>\n";
        for (const auto& [key, value] : *v.asDictionary()) {
            out += indent + "\t<key>";
            appendEscaped(out, key);
            out += "</key>\n";
            if (!writeXmlValue(out, value, depth + 1)) return false;
        }
        out += indent + "</dict>\n";
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- XML reader

class XmlReader {
public:
    // Keeps a view of the caller's text, and tag names are views into it too, so the text must
    // outlive the reader.
    explicit XmlReader(std::string_view s) : m_s(s) {}

    std::optional<Value> read(std::string& error) {
        // Skips a byte order mark by moving the position, not by shortening the view, so the byte
        // numbers in error messages still count from the start of the input.
        if (m_s.substr(0, 3) == "\xEF\xBB\xBF") m_p = 3;
        if (!isValidUtf8(m_s)) return fail(error, "XML is not valid UTF-8");
        Value out;
        Tag tag;
        if (!skipMisc() || !readTag(tag)) return fail(error, m_error);
        // The plist element is optional: any other first tag is read as the value itself. Inside
        // plist there must be exactly one value, so the next tag has to be its closing tag.
        if (tag.name == "plist" && !tag.closing) {
            if (tag.selfClosing) return fail(error, "empty plist element");
            Tag inner, close;
            if (!skipMisc() || !readTag(inner) || !readValue(inner, 0, out) || !skipMisc() || !readTag(close))
                return fail(error, m_error);
            if (!close.closing || close.name != "plist") return fail(error, "plist element holds more than one value");
        } else if (!readValue(tag, 0, out)) {
            return fail(error, m_error);
        }
        if (!skipMisc()) return fail(error, m_error);
        if (m_p != m_s.size()) return fail(error, "text after the document");
        return out;
    }

private:
    struct Tag {
        std::string_view name;
        bool closing = false;
        bool selfClosing = false;
    };

    static std::optional<Value> fail(std::string& error, std::string text) {
        error = text.empty() ? "malformed XML" : std::move(text);
        return std::nullopt;
    }

    bool bad(std::string text) {
        // The first failure wins, and m_p still stands where the parser stopped, so the message
        // points near the trouble.
        if (m_error.empty()) m_error = std::move(text) + " at byte " + std::to_string(m_p);
        return false;
    }

    bool startsWith(std::string_view prefix) const { return m_s.substr(m_p, prefix.size()) == prefix; }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void skipSpace() {
        while (m_p < m_s.size() && isSpace(m_s[m_p])) ++m_p;
    }

    bool skipPast(std::string_view terminator) {
        // The position stays where it was when the terminator is missing, so the error names the
        // start of the markup and not the end of the input.
        const std::size_t at = m_s.find(terminator, m_p);
        if (at == std::string_view::npos) return bad("unterminated markup");
        m_p = at + terminator.size();
        return true;
    }

    // Whitespace, comments, processing instructions and the document type.
    bool skipMisc() {
        // Repeats until something else begins, since these items may follow each other in any
        // number. Reaching the end of the input also counts as success; where an element is
        // required, readTag then reports it missing.
        for (;;) {
            skipSpace();
            if (startsWith("<!--")) {
                if (!skipPast("-->")) return false;
            } else if (startsWith("<?")) {
                if (!skipPast("?>")) return false;
            } else if (startsWith("<!DOCTYPE")) {
                // Skipped whole, internal subset included; its entity
                // definitions are not honoured (unknown entities fail later).
                char quote = 0;
                int brackets = 0;
                // The step of 9 passes the opening keyword. A closing angle bracket ends the
                // declaration only outside quotes and square brackets, because entity definitions
                // in the subset contain their own.
                for (m_p += 9;; ++m_p) {
                    if (m_p >= m_s.size()) return bad("unterminated document type");
                    const char c = m_s[m_p];
                    if (quote) {
                        if (c == quote) quote = 0;
                    } else if (c == '"' || c == '\'') {
                        quote = c;
                    } else if (c == '[') {
                        ++brackets;
                    } else if (c == ']') {
                        --brackets;
                    } else if (c == '>' && brackets <= 0) {
                        ++m_p;
                        break;
                    }
                }
            } else {
                return true;
            }
        }
    }

    static bool isNameChar(char c) {
        // Bytes from 0x80 up are taken as parts of a name without decoding, which works because
        // read has already checked that the text is valid UTF-8.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
    }

    bool readName(std::string_view& name) {
        const std::size_t start = m_p;
        while (m_p < m_s.size() && isNameChar(m_s[m_p])) ++m_p;
        if (m_p == start) return bad("expected a name");
        name = m_s.substr(start, m_p - start);
        return true;
    }

    // Reads one opening, closing or self-closing tag and leaves m_p just after it. Attributes must
    // be well formed, but their names and values are dropped. m_p must already stand on the angle
    // bracket, so callers skip white space and comments first.
    bool readTag(Tag& tag) {
        if (m_p >= m_s.size() || m_s[m_p] != '<') return bad("expected an element");
        ++m_p;
        tag = Tag{};
        if (m_p < m_s.size() && m_s[m_p] == '/') {
            tag.closing = true;
            ++m_p;
        }
        if (!readName(tag.name)) return false;
        for (;;) {
            skipSpace();
            if (m_p >= m_s.size()) return bad("unterminated tag");
            const char c = m_s[m_p];
            if (c == '>') {
                ++m_p;
                return true;
            }
            // A closing tag cannot also be self-closing; a slash there goes on to the attribute
            // error below.
            if (c == '/' && !tag.closing) {
                if (m_p + 1 >= m_s.size() || m_s[m_p + 1] != '>') return bad("bad empty-element tag");
                m_p += 2;
                tag.selfClosing = true;
                return true;
            }
            if (tag.closing) return bad("attribute in a closing tag");
            std::string_view attribute;
            if (!readName(attribute)) return false;
            skipSpace();
            if (m_p >= m_s.size() || m_s[m_p] != '=') return bad("expected '='");
            ++m_p;
            skipSpace();
            if (m_p >= m_s.size() || (m_s[m_p] != '"' && m_s[m_p] != '\'')) return bad("expected a quoted value");
            // Searches for the same quote character that opened the value, so the other kind may
            // occur inside it.
            const std::size_t end = m_s.find(m_s[m_p], m_p + 1);
            if (end == std::string_view::npos || m_s.substr(m_p, end - m_p).find('<') != std::string_view::npos)
                return bad("bad attribute value");
            m_p = end + 1;
        }
    }

    bool readEntity(std::string& out) {
        // Look only a short way ahead: a scan to the end of the document for
        // every '&' would make a hostile file quadratic.
        const std::size_t end = m_s.substr(0, m_p + 14).find(';', m_p);
        if (end == std::string_view::npos) return bad("bad entity");
        // m_p stands on the ampersand, so the name lies between it and the semicolon. The window
        // of 14 characters leaves room for 12, and the longest code point in hexadecimal without
        // leading zeros needs 8.
        const std::string_view name = m_s.substr(m_p + 1, end - m_p - 1);
        m_p = end + 1;
        if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // The digits must be used up completely, so a number with trailing letters is refused,
            // and so is one that overflows. For x41 after the hash, the base is 16, cp is 0x41 and
            // the letter A is added. Surrogates are refused because UTF-8 cannot hold them.
            if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || cp > 0x10FFFF ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                return bad("bad character reference");
            appendUtf8(out, cp);
        } else {
            return bad("unknown entity");
        }
        return true;
    }

    // Character data up to the closing tag of `element`.
    bool readText(std::string_view element, std::string& out) {
        // Collects the pieces between markup into one string, so text split by a comment or a
        // CDATA section comes out joined. It ends after consuming the closing tag, and an opening
        // tag of any kind is an error.
        for (;;) {
            const std::size_t stop = m_s.find_first_of("<&", m_p);
            if (stop == std::string_view::npos) return bad("unterminated element");
            out.append(m_s.substr(m_p, stop - m_p));
            m_p = stop;
            if (m_s[m_p] == '&') {
                if (!readEntity(out)) return false;
            } else if (startsWith("<![CDATA[")) {
                const std::size_t end = m_s.find("]]>", m_p + 9);
                if (end == std::string_view::npos) return bad("unterminated CDATA section");
                // Copied as it stands: references inside a CDATA section are plain characters and
                // are not decoded.
                out.append(m_s.substr(m_p + 9, end - m_p - 9));
                m_p = end + 3;
            } else if (startsWith("<!--")) {
                if (!skipPast("-->")) return false;
            } else {
                Tag tag;
                if (!readTag(tag)) return false;
                if (!tag.closing || tag.name != element) return bad("unexpected element in text");
                return true;
            }
        }
    }

    // A self-closing element counts as empty text. That is a valid string or key, but
    // parseInteger, parseReal and parseDate refuse it.
    bool readTextOf(const Tag& tag, std::string& out) { return tag.selfClosing || readText(tag.name, out); }

    static std::string_view trim(std::string_view s) {
        while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
        while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
        return s;
    }

    // Accepts white space around the number, one sign and a 0x prefix, so -0x10 gives -16. The
    // digits are read as an unsigned magnitude with the sign kept apart, which makes the range
    // checks below simple.
    static std::optional<std::int64_t> parseInteger(std::string_view s) {
        s = trim(s);
        bool negative = false;
        if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
            negative = s[0] == '-';
            s.remove_prefix(1);
        }
        int base = 10;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            s.remove_prefix(2);
        }
        std::uint64_t magnitude = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
        // from_chars takes no sign for an unsigned type, so a second sign fails here. It also
        // stops at the first character that does not fit, so the end pointer shows whether
        // something was left over.
        if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
        constexpr std::uint64_t kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max());
        if (negative) {
            // The negative side reaches one further than the positive side. A magnitude of 2^63
            // passes only with a minus sign, and subtracting from zero in unsigned arithmetic
            // gives the smallest 64-bit integer without signed overflow.
            if (magnitude > kMax + 1) return std::nullopt;
            return static_cast<std::int64_t>(0 - magnitude);
        }
        if (magnitude > kMax) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }

    static std::optional<double> parseReal(std::string_view s) {
        s = trim(s);
        std::string lower;
        // Only the copy used to compare the special words is lowered, and by ASCII rules, so the
        // locale plays no part.
        for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity")
            return std::numeric_limits<double>::infinity();
        if (lower == "-inf" || lower == "-infinity") return -std::numeric_limits<double>::infinity();
        // from_chars does not accept a leading plus sign, so it is removed here.
        if (!s.empty() && s[0] == '+') s.remove_prefix(1);
        double d = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        // from_chars knows further spellings of infinity and not-a-number; the finite test leaves
        // the words listed above as the accepted ones. A number too large for a double is refused
        // and does not become infinity.
        if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
        return d;
    }

    // Reads the value whose opening tag the caller has just consumed, and on success leaves m_p
    // after its closing tag. out is assigned only once the value is complete.
    bool readValue(const Tag& tag, std::size_t depth, Value& out) {
        if (tag.closing) return bad("unexpected closing tag");
        if (depth > kMaxDepth) return bad("nesting too deep");
        const std::string_view name = tag.name;
        if (name == "dict") {
            Dictionary d;
            if (!tag.selfClosing) {
                for (;;) {
                    Tag keyTag;
                    if (!skipMisc() || !readTag(keyTag)) return false;
                    // The loop reads tags until the closing one, so an empty dictionary written
                    // with two tags ends on its first pass. A key without a value fails in
                    // readValue, which refuses a closing tag.
                    if (keyTag.closing) {
                        if (keyTag.name != "dict") return bad("mismatched closing tag");
                        break;
                    }
                    if (keyTag.name != "key") return bad("expected a key");
                    std::string key;
                    Tag valueTag;
                    Value value;
                    if (!readTextOf(keyTag, key) || !skipMisc() || !readTag(valueTag) ||
                        !readValue(valueTag, depth + 1, value))
                        return false;
                    d.insert_or_assign(std::move(key), std::move(value));
                }
            }
            out = Value(std::move(d));
        } else if (name == "array") {
            Array a;
            if (!tag.selfClosing) {
                for (;;) {
                    Tag itemTag;
                    if (!skipMisc() || !readTag(itemTag)) return false;
                    if (itemTag.closing) {
                        if (itemTag.name != "array") return bad("mismatched closing tag");
                        break;
                    }
                    // The slot is added first and filled in place. The nested call works on its
                    // own containers, so the reference to the last element stays valid.
                    a.emplace_back();
                    if (!readValue(itemTag, depth + 1, a.back())) return false;
                }
            }
            out = Value(std::move(a));
        } else if (name == "true" || name == "false") {
            std::string text;
            if (!readTextOf(tag, text)) return false;
            // The form with separate opening and closing tags is accepted, but only white space
            // may stand between them.
            if (!trim(text).empty()) return bad("text in a boolean");
            out = Value(name == "true");
        } else {
            std::string text;
            // The text is read before the name is looked at, so an unknown element that contains
            // other elements is reported as an unexpected element in text, not as unknown.
            if (!readTextOf(tag, text)) return false;
            if (name == "string") {
                // Strings keep their white space exactly, while numbers and dates are trimmed
                // before parsing.
                out = Value(std::move(text));
            } else if (name == "integer") {
                const auto i = parseInteger(text);
                if (!i) return bad("bad integer");
                out = Value(*i);
            } else if (name == "real") {
                const auto d = parseReal(text);
                if (!d) return bad("bad real");
                out = Value(*d);
            } else if (name == "date") {
                const auto d = parseDate(trim(text));
                if (!d) return bad("bad date");
                out = Value(Date{*d});
            } else if (name == "data") {
                const auto d = base64Decode(text, Base64Reading::Wrapped);
                if (!d) return bad("bad data");
                out = Value(Data(d->begin(), d->end()));
            } else {
                return bad("unknown element");
            }
        }
        return true;
    }

    std::string_view m_s;
    std::size_t m_p = 0;
    std::string m_error;
};

}  // namespace

// Returns nullopt when the value or something inside it cannot be written: an absent value, an
// object, nesting that is too deep or, in XML, a date outside the range. A partial result is never
// returned.
std::optional<std::string> writePropertyList(const Value& value, PlistFormat format) {
    if (format == PlistFormat::Binary) {
        BinaryWriter writer;
        if (!writer.add(value)) return std::nullopt;
        return writer.finish();
    }
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist>\n"
        "<plist version=\"1.0\">\n";
    if (!writeXmlValue(out, value, 0)) return std::nullopt;
    out += "</plist>\n";
    return out;
}

std::optional<Value> readPropertyList(const std::string& bytes, std::string* error) {
    std::string reason;
    std::optional<Value> result;
    if (bytes.empty()) {
        reason = "empty input";
    } else if (bytes.size() > kMaxInputBytes) {
        reason = "property list too large";
    } else if (bytes.compare(0, 6, "bplist") == 0) {
        // Six bytes identify the binary form and the next two its version. Testing them separately
        // gives another version its own message, where the XML reader would only report a missing
        // element.
        if (bytes.compare(0, 8, "bplist00") != 0)
            reason = "unsupported binary property list version";
        else
            result = BinaryReader(bytes).read(reason);
    } else {
        result = XmlReader(bytes).read(reason);
    }
    // The caller's error string is left untouched on success, so it tells nothing unless the
    // result is empty.
    if (!result) setError(error, reason);
    return result;
}

}  // namespace platform
