// The one Base64 codec: the encoder on the RFC 4648 vectors, and each reading
// on the same texts, so that where the readings part is seen side by side.
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

using platform::base64Append;
using platform::base64Decode;
using platform::base64Encode;
using platform::Base64Reading;

namespace {

using Bytes = std::optional<std::string>;
const Bytes kRefused = std::nullopt;

// The explicit size keeps zero bytes; building a string from the bare pointer would stop at the
// first one.
std::string bytesOf(const char* text, std::size_t size) { return std::string(text, size); }

}  // namespace

TEST(Base64, Rfc4648VectorsEncodeAndEveryReadingDecodesThem) {
    // The rows cover each remainder of the length divided by three, and the high bytes reach the
    // last two letters of the alphabet: ff fe fd splits into the values 63, 63, 59, 61, which is
    // "//79".
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
        {bytesOf("\0\0\0\0", 4), "AAAAAA=="},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& [bytes, text] : vectors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64Encode(bytes), text);
        for (Base64Reading reading :
             {Base64Reading::Strict, Base64Reading::Wrapped, Base64Reading::Lenient, Base64Reading::Tolerant})
            EXPECT_EQ(base64Decode(text, reading), bytes) << static_cast<int>(reading);
    }
    EXPECT_EQ(base64Decode("Zm9vYmFy"), "foobar") << "Strict is the default";
}

TEST(Base64, ReadingsPartOnSpacePaddingAndForeignCharacters) {
    struct Case {
        const char* name;
        std::string text;
        Bytes strict, wrapped, lenient, tolerant;
    };
    // The tolerant column follows from two rules. A character outside the alphabet counts as all
    // one bits: in "QUJ*" the third byte is 0x40 from J combined with 0xff, giving 0xff. A group
    // whose third character is '=' yields one byte and ends the data, so "QQ==QUJD" gives "A" and
    // "Q===" gives 0x43, "C". The lenient column drops padding wherever it stands and joins the
    // rest: "QQ==QUJD" is read as QQQUJD, whose 36 bits give four bytes and four spare bits.
    const Case cases[] = {
        {"unpadded pair", "QQ", kRefused, "A", "A", "A"},
        {"unpadded triple", "QUI", kRefused, "AB", "AB", "AB"},
        {"spare bits are not looked at", "QR==", "A", "A", "A", "A"},
        {"a lone last character", "QUJDQ", kRefused, kRefused, kRefused, "ABC"},
        {"a lone character", "Q", kRefused, kRefused, kRefused, ""},
        {"padding alone", "====", kRefused, "", "", "\xff"},
        {"wrapped lines", "Zm9v\r\nYmFy", kRefused, "foobar", "foobar", "foobar"},
        {"blanks inside groups", " Zm 9v\tYm\nFy \r\n", kRefused, "foobar", "foobar", "foobar"},
        {"vertical tab and form feed", "Zm9v\vYmFy\f", kRefused, kRefused, "foobar", "foo\xfd\x89\x85\xcb"},
        {"data after padding", "QQ==QUJD", kRefused, kRefused, "A\x04\x14$", "A"},
        {"padding inside a group", "QU=JD", kRefused, kRefused, "ABC", "A"},
        {"padding in a group's second place", "Q===", kRefused, kRefused, kRefused, "C"},
        {"a group of padding", "QUJD====QUJD", kRefused, kRefused, "ABCABC", "ABC\xff"},
        {"more padding than the group needs", "QQ====", kRefused, "A", "A", "A"},
        {"a character outside the alphabet", "QUJ*", kRefused, kRefused, kRefused, "AB\xff"},
        {"URL-safe letters are outside", "QUJ-", kRefused, kRefused, kRefused, "AB\xff"},
        {"a byte above 127", "QUJ\x80", kRefused, kRefused, kRefused, "AB\xff"},
        {"a zero byte", bytesOf("QU\0JD", 5), kRefused, kRefused, kRefused, "AO\xc9"},
        {"outsiders do not end the data", "****QUJD", kRefused, kRefused, kRefused,
         "\xff\xff\xff"
         "ABC"},
    };
    // All four readings are checked on the same row, so a change made for one of them shows at
    // once if it moves another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64Decode(c.text, Base64Reading::Strict), c.strict);
        EXPECT_EQ(base64Decode(c.text, Base64Reading::Wrapped), c.wrapped);
        EXPECT_EQ(base64Decode(c.text, Base64Reading::Lenient), c.lenient);
        EXPECT_EQ(base64Decode(c.text, Base64Reading::Tolerant), c.tolerant);
    }
}

// A piece can be appended on its own only if its length is a multiple of three; any other length
// would put padding or spare bits in the middle of the text.
TEST(Base64, EncodingInPiecesOfWholeGroupsGivesTheWholeText) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(4648);
    std::string bytes(3 * 1000 + 2, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string pieces = "prefix:";
    // The 3002 bytes make 142 pieces of 21, each becoming 28 characters without padding, and a
    // last piece of 20, the only one that ends in '='.
    for (std::size_t at = 0; at < bytes.size(); at += 3 * 7)
        base64Append(pieces, std::string_view(bytes).substr(at, 3 * 7));
    EXPECT_EQ(pieces, "prefix:" + base64Encode(bytes));
    // Seven is the length of "prefix:", which base64Append had to leave in place.
    EXPECT_EQ(base64Decode(pieces.substr(7)), bytes);
}
