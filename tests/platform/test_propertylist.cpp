/*
 * Tests reading and writing property lists in XML and binary form: round trips, exchange with
 * libplist in both directions, exact bytes of the binary form and refusal of malformed input. The
 * parameterised tests write a value, read it back and compare it with the original, once per
 * format. For the exchange, values are converted to or from libplist's node tree, so one library
 * reads what the other wrote. Malformed binary input is made by cutting or patching a good file,
 * or by building a tiny one by hand.
 */
#include "platform/propertylist.h"
#include "tests/platform/valueprinter.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using platform::Array;
using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::PlistFormat;
using platform::readPropertyList;
using platform::Value;
using platform::writePropertyList;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

const char* formatName(PlistFormat f) { return f == PlistFormat::Xml ? "xml" : "binary"; }

std::optional<Value> roundTrip(const Value& v, PlistFormat format) {
    const auto bytes = writePropertyList(v, format);
    // A value that cannot be written gives nullopt without a failed expectation, while bytes that
    // cannot be read back are reported below with the reader's message.
    if (!bytes) return std::nullopt;
    std::string error;
    auto back = readPropertyList(*bytes, &error);
    EXPECT_TRUE(back) << formatName(format) << ": " << error;
    return back;
}

// A value with every type, as a roster cache would hold them: whole-second
// dates (the XML form has no fractions) and text in several scripts.
Value sampleValue() {
    // The integers sit on both sides of the one, two and four byte limits, such as 255 and 256,
    // and at both ends of the signed 64-bit range. The 1000-byte block is too long for the short
    // length form of the binary format. Dates count seconds from the start of 2001, so -978307200
    // is the start of 1970.
    return Value(Dictionary{
        {"flags", Value(Array{Value(true), Value(false)})},
        {"integers", Value(Array{Value(0), Value(1), Value(255), Value(256), Value(65535), Value(65536),
                                 Value(std::int64_t(4294967295)), Value(std::int64_t(4294967296)), Value(-1),
                                 Value(-255), Value(kMin), Value(kMax)})},
        {"reals", Value(Array{Value(0.5), Value(-1e300), Value(3.141592653589793), Value(5e-324), Value(2.0)})},
        {"strings", Value(Array{Value(""), Value("plain ascii"), Value("h\xC3\xA9llo \xE2\x9C\x93"),
                                Value("\xE5\xBC\xA0\xE4\xB8\x89"), Value("emoji \xF0\x9F\x98\x80 end"),
                                Value("markup <&> \"quotes\" 'apos' tab\tnl\ncr\rctl\x01")})},
        {"data", Value(Array{Value(Data{}), Value(Data{0, 1, 2, 255}), Value(Data(1000, 0xAB))})},
        {"dates", Value(Array{Value(Date{0}), Value(Date{-978307200}), Value(Date{1e9}), Value(Date{-86401})})},
        {"nested", Value(Array{Value(Array{}), Value(Dictionary{}),
                               Value(Dictionary{{"k", Value(Array{Value(Dictionary{{"deep", Value(1)}})})}})})},
        {"\xE5\x90\x8D key with <markup>", Value("value")},
    });
}

// ---- libplist conversion for the cross-checks

plist_t toLibplist(const Value& v) {
    switch (v.type()) {
    case Value::Type::Bool: return plist_new_bool(v.toBool());
    // The cast keeps the bit pattern: -1 travels as 2^64 - 1, and fromLibplist casts it back to
    // -1.
    case Value::Type::Integer: return plist_new_uint(static_cast<std::uint64_t>(v.toInteger()));
    case Value::Type::Real: return plist_new_real(v.toReal());
    // c_str() ends at the first zero byte, so this conversion suits only strings without one, as
    // in the sample.
    case Value::Type::String: return plist_new_string(v.asString()->c_str());
    case Value::Type::Data:
        return plist_new_data(reinterpret_cast<const char*>(v.asData()->data()), v.asData()->size());
    case Value::Type::Date: {
        const double s = v.asDate()->secondsSinceReference;
        // Rounds down and does not cut towards zero, which keeps the microseconds from going
        // negative: -0.25 becomes -1 s and 750000 us. The whole seconds must fit in 32 bits, as
        // the sample dates do.
        const double whole = std::floor(s);
        return plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>((s - whole) * 1e6));
    }
    case Value::Type::Array: {
        plist_t a = plist_new_array();
        // Appending hands the new node over to the array, so freeing the root later frees the
        // whole tree.
        for (const Value& e : *v.asArray()) plist_array_append_item(a, toLibplist(e));
        return a;
    }
    case Value::Type::Dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [k, e] : *v.asDictionary()) plist_dict_set_item(d, k.c_str(), toLibplist(e));
        return d;
    }
    // Null values and objects have no node of their own in a property list.
    default: return nullptr;
    }
}

Value fromLibplist(plist_t p) {
    switch (plist_get_node_type(p)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(p, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(p, &u);
        return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(p, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        std::uint64_t n = 0;
        // The pointer leads into the node and is not ours to free. The text is copied with its
        // length, so it outlives the tree.
        const char* s = plist_get_string_ptr(p, &n);
        return Value(std::string(s, n));
    }
    case PLIST_DATA: {
        std::uint64_t n = 0;
        const char* s = plist_get_data_ptr(p, &n);
        return Value(Data(s, s + n));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(p, &sec, &usec);
        return Value(Date{sec + usec / 1e6});
    }
    case PLIST_ARRAY: {
        Array a;
        for (std::uint32_t i = 0; i < plist_array_get_size(p); ++i)
            a.push_back(fromLibplist(plist_array_get_item(p, i)));
        return Value(std::move(a));
    }
    case PLIST_DICT: {
        Dictionary d;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(p, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(p, it, &key, &item);
            // A null key is how the iterator reports the end of the dictionary.
            if (!key) break;
            d.emplace(key, fromLibplist(item));
            // The key is a fresh copy that belongs to the caller, unlike item, which stays part of
            // the dictionary.
            free(key);
        }
        free(it);
        return Value(std::move(d));
    }
    default: return Value();
    }
}

// Owns a libplist tree and frees it on every way out of a function. It must not be copied, as both
// copies would free the same tree.
struct LibplistNode {
    plist_t p = nullptr;
    ~LibplistNode() {
        if (p) plist_free(p);
    }
};

std::string libplistWrite(const Value& v, PlistFormat format) {
    LibplistNode node{toLibplist(v)};
    char* out = nullptr;
    std::uint32_t n = 0;
    if (format == PlistFormat::Xml)
        plist_to_xml(node.p, &out, &n);
    else
        plist_to_bin(node.p, &out, &n);
    // Copied before the buffer is freed, and with its length, because the binary form contains
    // zero bytes.
    std::string bytes(out, n);
    free(out);
    return bytes;
}

std::optional<Value> libplistRead(const std::string& bytes, PlistFormat format) {
    LibplistNode node;
    if (format == PlistFormat::Xml)
        plist_from_xml(bytes.data(), bytes.size(), &node.p);
    else
        plist_from_bin(bytes.data(), bytes.size(), &node.p);
    // The pointer starts as null and stays so when libplist cannot parse the bytes.
    if (!node.p) return std::nullopt;
    return fromLibplist(node.p);
}

class PropertyList : public testing::TestWithParam<PlistFormat> {};

TEST_P(PropertyList, EveryTypeRoundTrips) {
    const Value sample = sampleValue();
    // An empty result is unequal to any value, so a failed write or read fails this check as well.
    EXPECT_EQ(roundTrip(sample, GetParam()), sample);
    // Scalars at the top level too, not only inside containers.
    for (const Value& v : {Value(true), Value(kMin), Value(-0.0), Value("top"), Value(Data{9}), Value(Date{60})})
        EXPECT_EQ(roundTrip(v, GetParam()), v);
}

TEST_P(PropertyList, SpecialRealsRoundTrip) {
    const auto back = roundTrip(
        Value(Array{Value(std::numeric_limits<double>::infinity()), Value(-std::numeric_limits<double>::infinity()),
                    Value(std::numeric_limits<double>::quiet_NaN())}),
        GetParam());
    ASSERT_TRUE(back);
    const Array& a = *back->asArray();
    EXPECT_EQ(a[0].toReal(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(a[1].toReal(), -std::numeric_limits<double>::infinity());
    // NaN is unequal even to itself, so the elements are checked one by one, and this one with
    // isnan.
    EXPECT_TRUE(a[2].isReal() && std::isnan(a[2].toReal()));
}

TEST_P(PropertyList, ValuesWithoutAPropertyListFormAreNotWritten) {
    struct Thing : platform::Object {};
    // Two of the cases are a sound container with one bad element, which is enough to refuse the
    // whole value.
    for (const Value& v : {Value(), Value(std::make_shared<Thing>()), Value(Array{Value(1), Value()}),
                           Value(Dictionary{{"k", Value(std::make_shared<Thing>())}})})
        EXPECT_FALSE(writePropertyList(v, GetParam()));
}

TEST_P(PropertyList, InvalidUtf8IsReplacedNotPassedOn) {
    // Bytes that are not valid UTF-8 become U+FFFD, which is EF BF BD. The lone FF gives one, and
    // so does C3 without its second byte, while the bracket after it is kept. ED A0 80 would
    // encode half of a surrogate pair and is replaced byte by byte, giving three.
    const auto back = roundTrip(Value(Dictionary{{"bad\xFF key", Value("a\xC3(b\xED\xA0\x80")}}), GetParam());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back,
              Value(Dictionary{{"bad\xEF\xBF\xBD key", Value("a\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")}}));
}

TEST_P(PropertyList, LargeRosterRoundTrips) {
    // The size of a roster cache of 10,000 contacts: object references and
    // offsets need more than one byte, shared keys are written once.
    Dictionary roster;
    for (int i = 0; i < 10000; ++i) {
        const std::string jid = "user" + std::to_string(i) + "@example.test";
        roster.emplace(jid, Value(Dictionary{{"jid", Value(jid)},
                                             {"showname", Value("\xE5\xBC\xA0 " + std::to_string(i))},
                                             {"presence", Value(i % 7 - 3)},
                                             {"isLeaf", Value(1)},
                                             {"children", Value(Array{})},
                                             {"groupItems", Value(Array{Value("dept"), Value("team")})}}));
    }
    const Value v(Dictionary{{"rosterMap", Value(std::move(roster))}, {"version", Value("v1")}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(roundTrip(v, GetParam()), v);
    // Printed for information; no limit is checked. The << operands are evaluated from left to
    // right, so the time is taken before the extra write that measures the size.
    std::cout << "[ info ] " << formatName(GetParam()) << " 10,000-contact round trip: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
              << " ms, " << writePropertyList(v, GetParam())->size() << " bytes\n";
}

TEST_P(PropertyList, OurOutputReadsTheSameInLibplist) {
    const Value sample = sampleValue();
    const auto bytes = writePropertyList(sample, GetParam());
    ASSERT_TRUE(bytes);
    // The round trip alone would miss a mistake that our writer and reader share; a second library
    // reading the bytes would show it.
    EXPECT_EQ(libplistRead(*bytes, GetParam()), sample);
}

TEST_P(PropertyList, LibplistOutputReadsTheSameInOurs) {
    const Value sample = sampleValue();
    std::string error;
    EXPECT_EQ(readPropertyList(libplistWrite(sample, GetParam()), &error), sample) << error;
}

INSTANTIATE_TEST_SUITE_P(Formats, PropertyList, testing::Values(PlistFormat::Xml, PlistFormat::Binary),
                         [](const auto& info) { return std::string(formatName(info.param)); });

// ---- format details

TEST(PropertyListBinary, UsesTheCompactEncodings) {
    const std::string ascii = *writePropertyList(Value("abc"), PlistFormat::Binary);
    // 0x53 marks an ASCII string of three characters. The literal is split after it because a, b
    // and c are hex digits and would be taken as part of the escape.
    EXPECT_EQ(ascii.substr(0, 12), std::string("bplist00\x53"
                                               "abc",
                                               12));
    // Non-ASCII text travels as UTF-16BE, a surrogate pair for U+1F600.
    const std::string wide = *writePropertyList(Value("\xC3\xA9\xF0\x9F\x98\x80"), PlistFormat::Binary);
    // 0x63 marks a UTF-16 string of three units: 00E9, then D83D and DE00 for the emoji. The
    // length counts units and not characters, of which there are two.
    EXPECT_EQ(wide.substr(8, 7), std::string("\x63\x00\xE9\xD8\x3D\xDE\x00", 7));
    // Negative integers take eight bytes, small positive ones one.
    EXPECT_EQ(writePropertyList(Value(-2), PlistFormat::Binary)->substr(8, 9),
              std::string("\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 9));
    // The low half of the marker is a power of two: 0x10 means one byte, while 0x13 above means
    // eight. The shorter forms hold unsigned numbers, which is why -2 needs the full width.
    EXPECT_EQ(writePropertyList(Value(5), PlistFormat::Binary)->substr(8, 2), std::string("\x10\x05", 2));
    // A repeated string is stored once.
    const std::string shared =
        *writePropertyList(Value(Array{Value("same"), Value("same"), Value("same")}), PlistFormat::Binary);
    // The header takes 8 bytes, the array 4 (a marker and three one-byte references), the string 5
    // (a marker and four letters), the offset table 2 and the trailer 32.
    EXPECT_EQ(shared.size(), 8u + 4 + 5 + 2 + 32);
}

TEST(PropertyListBinary, DatesKeepFractionsXmlKeepsWholeSeconds) {
    const Value date(Date{12.75});
    EXPECT_EQ(roundTrip(date, PlistFormat::Binary), date);
    EXPECT_EQ(roundTrip(date, PlistFormat::Xml), Value(Date{12}));
    // The XML writer rounds down and does not cut towards zero: -0.5 becomes -1, just as 12.75
    // becomes 12.
    EXPECT_EQ(roundTrip(Value(Date{-0.5}), PlistFormat::Xml), Value(Date{-1}));
    const std::string xml = *writePropertyList(Value(Date{-978307200}), PlistFormat::Xml);
    EXPECT_NE(xml.find("<date>1970-01-01T00:00:00Z</date>"), std::string::npos);
    // Years beyond four digits have no XML form.
    EXPECT_FALSE(writePropertyList(Value(Date{1e18}), PlistFormat::Xml));
    EXPECT_FALSE(writePropertyList(Value(Date{std::numeric_limits<double>::infinity()}), PlistFormat::Xml));
    // The binary form stores a date as a double, so no calendar year has to be worked out and the
    // limit does not apply.
    EXPECT_TRUE(writePropertyList(Value(Date{1e18}), PlistFormat::Binary));
}

TEST(PropertyListBinary, UidsReadAsReferenceDictionaries) {
    // "bplist00", a one-byte UID 5, offset table, trailer.
    std::string bytes = std::string("bplist00\x80\x05\x08", 11);
    // The trailer gives one-byte offsets and references, one object, object 0 as the top and the
    // offset table at byte 10, just after the UID. The lengths are spelled out because a literal
    // would otherwise end at its first zero byte.
    bytes += std::string("\0\0\0\0\0\0\x01\x01", 8) + std::string("\0\0\0\0\0\0\0\x01", 8) + std::string(8, '\0') +
             std::string("\0\0\0\0\0\0\0\x0A", 8);
    std::string error;
    EXPECT_EQ(readPropertyList(bytes, &error), Value(Dictionary{{"$ref", Value(5)}})) << error;
}

// Patches an eight-byte big-endian number into the trailer.
std::string withTrailerField(std::string bytes, std::size_t fromEnd, std::uint64_t value) {
    // Writes the high byte first. fromEnd is the distance from the end of the file to the start of
    // the field: 8 for the position of the offset table, 16 for the top object and 24 for the
    // object count. The string was passed by value, so the caller's good file stays intact.
    for (int k = 0; k < 8; ++k) bytes[bytes.size() - fromEnd + k] = static_cast<char>(value >> (56 - 8 * k));
    return bytes;
}

// A binary list written by hand: objects (after "bplist00"), one-byte refs
// and offsets, the top object 0.
std::string handMadeBinary(const std::string& objects, const std::vector<std::uint8_t>& offsets) {
    std::string bytes = "bplist00" + objects;
    // The offset table starts right after the objects. Offsets count from the start of the file,
    // so the first object is at 8.
    const std::size_t table = bytes.size();
    for (std::uint8_t o : offsets) bytes += static_cast<char>(o);
    bytes += std::string("\0\0\0\0\0\0\x01\x01", 8);
    // The count and the table position below are written as a single byte after seven zeros, so
    // both have to stay under 256.
    bytes += std::string(7, '\0') + static_cast<char>(offsets.size());
    bytes += std::string(8, '\0');
    bytes += std::string(7, '\0') + static_cast<char>(table);
    return bytes;
}

TEST(PropertyListBinary, MalformedInputIsRefused) {
    const std::string good = *writePropertyList(sampleValue(), PlistFormat::Binary);
    // Damaged headers and cut files come first, then patched trailers, then small files with one
    // broken object each. In "\xA1\x00" the array of one element names object 0, which is the
    // array itself. The overflowing count is 2^63 units of UTF-16; doubled to get bytes it would
    // wrap to 0 in 64 bits and pass a plain length check.
    const std::string cases[] = {
        "bplist00",
        "bplist01" + good.substr(8),
        good.substr(0, good.size() - 1),
        good.substr(0, good.size() / 2),
        withTrailerField(good, 8, ~std::uint64_t(0)),                     // offset table beyond the end
        withTrailerField(good, 8, 3),                                     // offset table inside the header
        withTrailerField(good, 24, std::uint64_t(1) << 60),               // absurd object count
        withTrailerField(good, 16, 1u << 20),                             // top object out of range
        handMadeBinary(std::string("\xA1\x05", 2), {8}),                  // reference out of range
        handMadeBinary(std::string("\xA1\x00", 2), {8}),                  // array holding itself
        handMadeBinary(std::string("\xD1\x01\x01\x10\x01", 5), {8, 11}),  // integer as a key
        handMadeBinary(std::string("\x5F\x10\x7F"
                                   "ab",
                                   5),
                       {8}),                                                             // string longer than the file
        handMadeBinary(std::string("\x6F\x13\x80\0\0\0\0\0\0\0", 10), {8}),              // count overflowing
        handMadeBinary(std::string("\x14\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0", 17), {8}),  // 2^64
        handMadeBinary(std::string("\x00", 1), {8}),                                     // null object
        handMadeBinary(std::string("\x10\x01", 2), {40}),                                // offset into the table
        handMadeBinary(std::string("\x24\0\0\0\0", 5), {8}),                             // real of a bad size
        handMadeBinary(std::string("\x12\0\0", 3), {8}),  // integer cut short by the table
    };
    for (const std::string& bytes : cases) {
        std::string error;
        EXPECT_FALSE(readPropertyList(bytes, &error)) << testing::PrintToString(bytes);
        // A refusal has to come with a message, so a bare failure without a reason does not pass.
        EXPECT_FALSE(error.empty());
    }
    // Any cut of a valid file is survived, whatever it reads as.
    for (std::size_t n = 0; n < good.size(); n += 7) (void)readPropertyList(good.substr(0, n));
}

TEST(PropertyListBinary, SharedObjectsCannotExpandWithoutBound) {
    // Forty nested arrays, each holding the next one twice: 2^40 values if
    // expanded. Refused quickly by the expansion budget.
    std::string objects;
    std::vector<std::uint8_t> offsets;
    for (int i = 0; i < 40; ++i) {
        // Each array takes three bytes, so array i starts at 8 + 3 * i. The value after the last
        // one is at 128, which still fits the one-byte offsets.
        offsets.push_back(static_cast<std::uint8_t>(8 + objects.size()));
        objects += '\xA2';
        // The same reference is written twice, so every level doubles the number of values below
        // it while the file grows by just three bytes.
        objects += static_cast<char>(i + 1);
        objects += static_cast<char>(i + 1);
    }
    offsets.push_back(static_cast<std::uint8_t>(8 + objects.size()));
    objects += '\x09';
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(readPropertyList(handMadeBinary(objects, offsets), &error));
    // The message is checked so that a refusal for some other reason does not count as a pass.
    EXPECT_NE(error.find("expands"), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(PropertyListXml, AcceptsWhatHandEditedFilesContain) {
    // Starts with a byte order mark and has a DOCTYPE with an inner declaration and an attribute
    // that contains ">". A reader that looked for the next ">" would stop too early at both.
    const std::string doc =
        "\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- edited -->\n<!DOCTYPE plist [ <!ELEMENT x ANY> ]>\n"
        "<plist version=\"1.0\" extra='a > b'><dict>\n"
        "  <key>s</key><string>a &lt;&amp;&gt; &#65;&#x42; <![CDATA[<raw>]]><!-- c --></string>\n"
        "  <key>empty</key><string/>\n"
        "  <key>hex</key><integer> 0x1F </integer>\n"
        "  <key>min</key><integer>-9223372036854775808</integer>\n"
        "  <key>real</key><real>+1.5e3</real>\n"
        "  <key>int-real</key><real>7</real>\n"
        "  <key>t</key><true></true>\n"
        "  <key>data</key><data>\n  AAEC\n  /w==\n</data>\n"
        "  <key>date</key><date>2000-02-29T23:59:59.5Z</date>\n"
        "  <key>e</key><array/>\n"
        "</dict></plist>\n<!-- trailing -->\n";
    std::string error;
    const auto v = readPropertyList(doc, &error);
    ASSERT_TRUE(v) << error;
    // The numeric references 65 and 0x42 become A and B, the CDATA text is taken literally and the
    // comment leaves no trace.
    EXPECT_EQ((*v)["s"], Value("a <&> AB <raw>"));
    EXPECT_EQ((*v)["empty"], Value(""));
    EXPECT_EQ((*v)["hex"], Value(31));
    EXPECT_EQ((*v)["min"], Value(kMin));
    EXPECT_EQ((*v)["real"], Value(1500.0));
    // The element decides the type, not the look of the number: 7 inside real is a Real.
    EXPECT_EQ((*v)["int-real"], Value(7.0));
    EXPECT_EQ((*v)["t"], Value(true));
    // The base64 text is spread over two lines with spaces around it: AAEC gives 0, 1, 2 and /w==
    // gives 255.
    EXPECT_EQ((*v)["data"], Value(Data{0, 1, 2, 255}));
    // The moment is half a second before 1 March 2000, and from that day to the start of 2001
    // there are 306 days. The reader keeps the fraction even though our XML writer would drop it.
    EXPECT_EQ((*v)["date"], Value(Date{-86400 * 306 - 0.5}));
    EXPECT_EQ((*v)["e"], Value(Array{}));
    // A bare value without the plist element.
    EXPECT_EQ(readPropertyList("<integer>-4</integer>"), Value(-4));
}

TEST(PropertyListXml, MalformedInputIsRefused) {
    const std::string open = "<plist version=\"1.0\">";
    // Several cases lie just past a limit: the two long integers are one above the largest and one
    // below the smallest 64-bit value, 1114112 is the first number after the last Unicode code
    // point, and 2001 had no 29 February. Bad UTF-8 is refused on reading, whereas the writer
    // replaces it.
    const std::string cases[] = {
        "",
        "   ",
        "not xml",
        open,
        open + "</plist>",
        open + "<dict><key>a</key></dict></plist>",
        open + "<dict><string>no key</string></dict></plist>",
        open + "<array><string>x</array></plist>",
        open + "<integer>12x</integer></plist>",
        open + "<integer></integer></plist>",
        open + "<integer>9223372036854775808</integer></plist>",
        open + "<integer>-9223372036854775809</integer></plist>",
        open + "<real>1e400</real></plist>",
        open + "<date>2001-13-01T00:00:00Z</date></plist>",
        open + "<date>2001-02-29T00:00:00Z</date></plist>",
        open + "<date>2001-01-01 00:00:00</date></plist>",
        open + "<data>AB$C</data></plist>",
        open + "<data>A</data></plist>",
        open + "<blob/></plist>",
        open + "<string>&unknown;</string></plist>",
        open + "<string>&#xD800;</string></plist>",
        open + "<string>&#1114112;</string></plist>",
        open + "<string>a<b/>c</string></plist>",
        open + "<string>unterminated</plist>",
        open + "<true>yes</true></plist>",
        open + "<true/><false/></plist>",
        open + "<true/></plist>trailing",
        open + "<string>\xC3\x28</string></plist>",
        open + "<!-- never closed",
        "<!DOCTYPE plist [ never closed",
    };
    for (const std::string& doc : cases) {
        std::string error;
        EXPECT_FALSE(readPropertyList(doc, &error)) << doc;
        EXPECT_FALSE(error.empty()) << doc;
    }
}

TEST(PropertyListXml, DeepNestingIsRefusedNotOverflowed) {
    std::string doc;
    // No tag is closed, so the input is broken in two ways. The check for "deep" below needs the
    // nesting limit to be met before the reader gets to the missing end.
    for (int i = 0; i < 100000; ++i) doc += "<array>";
    std::string error;
    EXPECT_FALSE(readPropertyList(doc, &error));
    EXPECT_NE(error.find("deep"), std::string::npos) << error;
    // The writers hold to the same bound, so what they write reads back.
    Value deep(Array{});
    // 512 wraps around one empty array make 513 nested arrays, the deepest value that is accepted.
    for (int i = 0; i < 512; ++i) deep = Value(Array{std::move(deep)});
    for (PlistFormat f : {PlistFormat::Xml, PlistFormat::Binary}) EXPECT_EQ(roundTrip(deep, f), deep);
    // One level more is the first to be refused, so together with the loop above this fixes the
    // limit exactly.
    deep = Value(Array{std::move(deep)});
    EXPECT_FALSE(writePropertyList(deep, PlistFormat::Xml));
    EXPECT_FALSE(writePropertyList(deep, PlistFormat::Binary));
    // Many entity starts without an end are refused in linear time.
    EXPECT_FALSE(readPropertyList("<string>" + std::string(4 << 20, '&') + "</string>"));
}

}  // namespace
