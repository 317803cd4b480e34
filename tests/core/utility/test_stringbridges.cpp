#include "core/utility/stringbridges.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Whether s is already valid UTF-8: toNSString keeps valid text as it stands.
bool isUtf8(const std::string& s) { return s.find('\0') == std::string::npos && toNSString(s) == s; }

// Reaches the formatter with a format the compiler cannot check (a null one).
std::string formatUnchecked(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformatString(format, args);
    va_end(args);
    return text;
}

}  // namespace

TEST(StringBridges, ToStdStringGivesTheBytesOfStringsUpToTheFirstNul) {
    EXPECT_EQ(toStdString(platform::Value()), "");
    EXPECT_EQ(toStdString(platform::Value(42)), "");
    EXPECT_EQ(toStdString(platform::Value(platform::Array{platform::Value("x")})), "");
    EXPECT_EQ(toStdString(platform::Value("")), "");
    EXPECT_EQ(toStdString(platform::Value("a\xC3\xA9")), "a\xC3\xA9");
    EXPECT_EQ(toStdString(platform::Value("ab\0cd"s)), "ab");

    // Absent and empty texts both become the empty byte string.
    EXPECT_EQ(toStdString(std::optional<std::string>()), "");
    EXPECT_EQ(toStdString(std::optional<std::string>("")), "");
    EXPECT_EQ(toStdString(std::optional<std::string>("ab\0cd"s)), "ab");
    EXPECT_EQ(toStdString("ab\0cd"s), "ab");
    EXPECT_EQ(toStdString(static_cast<const char*>(nullptr)), "");
}

TEST(StringBridges, ToNSStringKeepsUtf8AndReadsOtherBytesAsLatin1) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"ab\0cd"s, "ab"},
        {"caf\xE9", "caf\xC3\xA9"},                                          // 4 characters, the last one é
        {"\xF0\x9F\x98\x80 \xE4\xB8\xAD", "\xF0\x9F\x98\x80 \xE4\xB8\xAD"},  // valid 4- and 3-byte forms
        {"\xC3", "\xC3\x83"},                                                // sequence cut short at the end
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                                    // overlong form
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},                        // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},            // above U+10FFFF
        {"\xFF\x00\xFE"s, "\xC3\xBF"},                                       // cut at NUL before decoding
    };
    for (const Case& c : cases) {
        const std::string text = toNSString(c.bytes);
        EXPECT_EQ(text, c.text) << "bytes: " << c.bytes;
        EXPECT_TRUE(isUtf8(text));
    }
}

TEST(StringBridges, Utf8WithoutNulSurvivesTheRoundTrip) {
    for (const std::string s : {"plain", "a\xC3\xA9", "\xE5\xBC\xA0\xE4\xB8\x89", "\xF0\x9F\x98\x80", " \t\n"}) {
        EXPECT_EQ(toStdString(platform::Value(toNSString(s))), s);
    }
    std::string everyByte;
    for (int b = 1; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
    const std::string text = toNSString(everyByte);
    EXPECT_TRUE(isUtf8(text));
    EXPECT_EQ(text.size(), 127u + 2 * 128u);  // no byte lost
}

TEST(StringBridges, FormatStringProducesWholeTextsAcrossTheBufferBoundary) {
    EXPECT_EQ(formatUnchecked(nullptr), "");
    EXPECT_EQ(formatUnchecked(nullptr, 1, "x"), "");
    EXPECT_EQ(formatString("%d-%s-%05.1f", 42, "x", 2.25), "42-x-002.2");
    for (std::size_t length : {255u, 256u, 257u, 100000u}) {
        const std::string text(length, 'q');
        EXPECT_EQ(formatString("%s", text.c_str()), text) << length;
    }
    // A NUL produced by the format is part of the text.
    EXPECT_EQ(formatString("a%cb", 0), "a\0b"s);
}

TEST(StringBridges, FormatterFailureGivesTheEmptyTextInsteadOfGrowingWithoutBound) {
    // In the C locale a wide character beyond ASCII cannot be encoded, so the
    // formatter reports failure on every attempt, whatever the buffer size.
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    if (!locale || std::strcmp(locale, "C") != 0) GTEST_SKIP() << "needs the C locale";
    const wchar_t wide[] = {0x4E2D, 0};
    EXPECT_EQ(formatString("%ls", wide), "");
    EXPECT_EQ(formatString("ok %d", 1), "ok 1");  // nothing left behind
}

TEST(StringBridges, ListsConvertInOrder) {
    EXPECT_TRUE(toStringList(platform::Value()).empty());
    EXPECT_TRUE(toStringList(platform::Value("not an array")).empty());
    const platform::Array array = {platform::Value("b"), platform::Value("a\0x"s), platform::Value(5),
                                   platform::Value("c")};
    EXPECT_EQ(toStringList(platform::Value(array)), (std::vector<std::string>{"b", "a", "", "c"}));

    EXPECT_TRUE(toNSArray({}).empty());
    const platform::Array converted = toNSArray({"z", "caf\xE9", "y"});
    ASSERT_EQ(converted.size(), 3u);
    EXPECT_EQ(*converted[0].asString(), "z");
    EXPECT_EQ(*converted[1].asString(), "caf\xC3\xA9");
    EXPECT_EQ(*converted[2].asString(), "y");
}
