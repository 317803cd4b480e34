// The core's utility functions on byte strings and values: splitString's
// rule (the one the organisation paths go through), the other string
// operations, values to and from text, and the two demonstrations. Digests,
// folders and disk sizes are in test_kxutility_files.cpp.
#include "core/utility/kxutility.h"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using Pieces = std::vector<std::string>;

// The toolkit's former private splitPath, kept as the rule splitString must
// follow for organisation paths.
Pieces formerSplitPath(const std::string& path) {
    // Splits at single colons and drops empty pieces: A::B meets an empty piece between its two
    // colons and gives A and B. clear() follows the move because a moved-from string is valid but
    // its content is unspecified.
    Pieces pieces;
    std::string piece;
    for (char c : path) {
        if (c == ':') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last piece has no colon after it, so the loop leaves it here; after a trailing colon it
    // is empty and dropped.
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// Goes through the overload that hands out string_view pieces. Each is copied into a string at
// once, so the result does not depend on how long the views stay valid.
Pieces splitByVisitor(const std::string& string, const std::string& delimiters) {
    Pieces pieces;
    splitString(string, delimiters, [&](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}

}  // namespace

// ---- byte strings ----

TEST(KXUtilityStrings, SplitStringDropsEmptyFieldsAndSplitsOnEveryDelimiterByte) {
    struct Case {
        std::string string;
        std::string delimiters;
        Pieces pieces;
    };
    // The delimiters are a set of bytes, not a text to find: "::" means the same as ":", and
    // ::A::::B: leaves just A and B. Without delimiters the whole string is one piece, yet an
    // empty string gives none. The Chinese names stay whole because the bytes of a multi-byte
    // UTF-8 character are 0x80 or above and can't equal a colon.
    const std::vector<Case> cases = {
        {"::A::::B:", "::", {"A", "B"}},
        {"", "::", {}},
        {":::", "::", {}},
        {"A::B::C", "::", {"A", "B", "C"}},
        {"Root$1::Sales$3::East", "::", {"Root$1", "Sales$3", "East"}},
        {"a:b", "::", {"a", "b"}},  // a single colon inside a name splits it too
        {"张三::李四", "::", {"张三", "李四"}},
        {"a,b;;c", ",;", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
        {"", "", {}},
        {"x\xFFy", "\xFF", {"x", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.string + "\" on \"" + c.delimiters + "\"");
        EXPECT_EQ(splitString(c.string, c.delimiters), c.pieces);
        EXPECT_EQ(splitByVisitor(c.string, c.delimiters), c.pieces);
    }
}

TEST(KXUtilityStrings, SplitStringFollowsTheToolkitsFormerPathRule) {
    // Random paths over colons, a '$', letters and a CJK character.
    const std::array<std::string, 5> units = {":", "::", "$", "ab", "张"};
    // The fixed seed, with a generator whose sequence the standard defines, gives the same paths
    // on every run, so a failure can be repeated.
    std::mt19937 random(20260101);
    for (int round = 0; round < 2000; ++round) {
        std::string path;
        // 0 to 11 units, so empty paths can occur as well.
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) path += units[random() % units.size()];
        SCOPED_TRACE(path);
        // Stops at the first path that differs, which the trace names, instead of reporting up to
        // 2000.
        ASSERT_EQ(splitString(path, "::"), formerSplitPath(path));
    }
}

TEST(KXUtilityStrings, JoinStringsPutsTheSeparatorBetweenEveryPair) {
    struct Case {
        Pieces strings;
        std::string separator;
        std::string joined;
    };
    // Empty strings keep their place, unlike in splitString: A, an empty string and B give A,,B.
    // An empty list and a list of one empty string both give an empty text, so joining can't be
    // undone in general.
    const std::vector<Case> cases = {
        {{"A", "", "B"}, ",", "A,,B"},
        {{}, ",", ""},
        {{"A", "B"}, "", "AB"},
        {{""}, ",", ""},
        {{"", ""}, ",", ","},
        {{"one"}, ", ", "one"},
        {{"a", "b", "c"}, "::", "a::b::c"},
    };
    for (const Case& c : cases) EXPECT_EQ(joinStrings(c.strings, c.separator), c.joined) << c.joined;
}

TEST(KXUtilityStrings, FindStringGivesTheFirstPositionOrMinusOne) {
    struct Case {
        std::string string;
        std::string needle;
        std::size_t start;
        std::int32_t position;
    };
    // An empty needle is not found, even in an empty string, where std::string::find would give 0.
    // A start beyond the end gives -1 as well. Positions count bytes: the second Chinese character
    // is at 3, as the first takes three bytes, and a zero byte inside the string does not end the
    // search.
    const std::vector<Case> cases = {
        {"", "", 0, -1},         {"abc", "", 0, -1},       {"abcabc", "bc", 0, 1}, {"abcabc", "bc", 2, 4},
        {"abcabc", "bc", 5, -1}, {"abcabc", "bc", 99, -1}, {"abc", "x", 0, -1},    {"abc", "abcd", 0, -1},
        {"a\0b"s, "b", 0, 2},    {"张三", "三", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.string + " / " + c.needle);
        EXPECT_EQ(findString(c.string, c.needle, c.start), c.position);
    }
    // Without a start the search begins at 0.
    EXPECT_EQ(findString("xyx", "x"), 0);
}

TEST(KXUtilityStrings, PrefixesSuffixesAndSubstrings) {
    EXPECT_TRUE(startsWith("abc", ""));
    EXPECT_TRUE(startsWith("", ""));
    EXPECT_TRUE(startsWith("abc", "ab"));
    EXPECT_FALSE(startsWith("ab", "abc"));
    EXPECT_TRUE(endsWith("abc", ""));
    EXPECT_TRUE(endsWith("abc", "bc"));
    EXPECT_FALSE(endsWith("abc", "ab"));
    EXPECT_TRUE(startsWithIgnoreCase("Hello", "hE"));
    EXPECT_TRUE(endsWithIgnoreCase("file.PNG", ".png"));
    // Same length and different only in the first byte, e against x, so the whole suffix has to be
    // compared.
    EXPECT_FALSE(endsWithIgnoreCase("file.png", "x.png"));
    EXPECT_TRUE(startsWithIgnoreCase("abc", ""));
    // Only ASCII letters fold: É (C3 89) and é (C3 A9) stay different.
    EXPECT_FALSE(startsWithIgnoreCase("\xC3\x89t\xC3\xA9", "\xC3\xA9"));

    EXPECT_EQ(leftString("abc", 2), "ab");
    // A count larger than the string gives all of it, on either side.
    EXPECT_EQ(leftString("abc", 10), "abc");
    EXPECT_EQ(leftString("abc", 0), "");
    EXPECT_EQ(rightString("abc", 2), "bc");
    EXPECT_EQ(rightString("abc", 10), "abc");
    EXPECT_EQ(rightString("abc", 0), "");

    EXPECT_EQ(substringFrom("abcdef", 2), "cdef");
    EXPECT_EQ(substringFrom("abcdef", 6), "");
    // A start at or past the end gives an empty string, where std::string::substr throws for 60.
    EXPECT_EQ(substringFrom("abcdef", 60), "");
    EXPECT_EQ(substringAt("abcdef", 1, 3), "bcd");
    // The length is cut at the end of the string: only two bytes are left from position 4.
    EXPECT_EQ(substringAt("abcdef", 4, 10), "ef");
    EXPECT_EQ(substringAt("abcdef", 6, 1), "");
}

TEST(KXUtilityStrings, InsertAndEraseCountNegativePositionsAsZero) {
    struct Insert {
        std::string string;
        std::int32_t position;
        std::string text;
        std::string result;
    };
    // A position past the end appends, so 99 acts like 2 on ab.
    const std::vector<Insert> inserts = {
        {"", 5, "xy", "xy"},    {"ab", 0, "x", "xab"}, {"ab", 2, "x", "abx"},  {"ab", 1, "x", "axb"},
        {"ab", -3, "x", "xab"}, {"ab", 1, "", "ab"},   {"ab", 99, "x", "abx"},
    };
    for (const Insert& c : inserts) {
        EXPECT_EQ(insertString(c.string, c.position, c.text), c.result) << c.string << " at " << c.position;
    }

    struct Erase {
        std::string string;
        std::int32_t position;
        std::int32_t length;
        std::string result;
    };
    // A negative position becomes 0 but the length stays: -2 with length 2 erases ab and leaves
    // cdef. A zero or negative length erases nothing, and a length that runs over the end stops
    // there.
    const std::vector<Erase> erases = {
        {"abcdef", 4, 10, "abcd"},
        {"abcdef", 4, 0, "abcdef"},
        {"abcdef", 1, -1, "abcdef"},
        {"abcdef", 6, 1, "abcdef"},
        {"abcdef", -2, 2, "cdef"},
        {"abcdef", 1, 2, "adef"},
        {"", -1, 3, ""},
    };
    for (const Erase& c : erases) {
        EXPECT_EQ(eraseRange(c.string, c.position, c.length), c.result) << c.position << ", " << c.length;
    }

    // Keeps the bytes before the position, so 1 leaves a, and a position at or past the end
    // changes nothing.
    EXPECT_EQ(eraseFrom("abc", -1), "");
    EXPECT_EQ(eraseFrom("abc", 0), "");
    EXPECT_EQ(eraseFrom("abc", 1), "a");
    EXPECT_EQ(eraseFrom("abc", 3), "abc");
    EXPECT_EQ(eraseFrom("abc", 10), "abc");
}

TEST(KXUtilityStrings, ReplaceAllNeverSearchesTheReplacementAgain) {
    struct Case {
        std::string string;
        std::string needle;
        std::string replacement;
        std::string result;
    };
    // The search goes on behind each replacement. Otherwise replacing a by aa would never end, the
    // ab left over from aabb would be removed too, and baba would be changed again at its inner
    // ab. An empty needle returns the string unchanged.
    const std::vector<Case> cases = {
        {"aaa", "a", "aa", "aaaaaa"}, {"aabb", "ab", "", "ab"},     {"abc", "", "x", "abc"},           {"", "", "", ""},
        {"", "a", "b", ""},           {"abab", "ab", "ba", "baba"}, {"张三张三", "三", "3", "张3张3"},
    };
    for (const Case& c : cases) EXPECT_EQ(replaceAll(c.string, c.needle, c.replacement), c.result) << c.string;

    EXPECT_EQ(replaceChar("a:b:c", ':', '/'), "a/b/c");
    EXPECT_EQ(replaceChar("abc", 'x', 'y'), "abc");
}

TEST(KXUtilityStrings, TrimCaseAndEquality) {
    const std::string spaces = " \t\n\v\f\r";
    EXPECT_EQ(trimString(spaces + "a b" + spaces), "a b");
    EXPECT_EQ(trimLeft(spaces + "a b" + spaces), "a b" + spaces);
    EXPECT_EQ(trimRight(spaces + "a b" + spaces), spaces + "a b");
    EXPECT_EQ(trimString(spaces), "");
    EXPECT_EQ(trimString(""), "");
    // Only the ASCII white-space bytes: an ideographic space (U+3000) stays.
    EXPECT_EQ(trimString("\xE3\x80\x80x\xE3\x80\x80"), "\xE3\x80\x80x\xE3\x80\x80");

    // Only ASCII letters change; the two bytes of the accented letter pass through in both
    // directions.
    EXPECT_EQ(toUpperString("aBc-\xC3\xA9z"), "ABC-\xC3\xA9Z");
    EXPECT_EQ(toLowerString("AbC-\xC3\x89Z"), "abc-\xC3\x89z");
    // The s suffix keeps the zero byte and what follows it, so these are three bytes long. A
    // comparison that stopped at the zero byte would call the second pair equal.
    EXPECT_TRUE(equalsString("a\0b"s, "a\0b"s));
    EXPECT_FALSE(equalsString("a\0b"s, "a"));
    EXPECT_TRUE(equalsIgnoreCase("Hello", "hELLO"));
    EXPECT_FALSE(equalsIgnoreCase("a", "ab"));

    std::string text = "abc";
    EXPECT_FALSE(isEmptyString(text));
    clearString(text);
    EXPECT_TRUE(isEmptyString(text));
}

TEST(KXUtilityStrings, FormatStringReturnsResultsBeyondItsFirstBufferWhole) {
    const std::string long300(300, 'x');
    EXPECT_EQ(formatString("%s", long300.c_str()), long300);
    // 255 characters and the exclamation mark make 256, or 257 bytes with the terminating zero:
    // one more than a buffer of 256 bytes holds, where an off-by-one would cut the end.
    EXPECT_EQ(formatString("%s!", std::string(255, 'y').c_str()).size(), 256u);
    EXPECT_EQ(formatString("%d-%s", 7, "z"), "7-z");
}

// ---- values and text ----

TEST(KXUtilityValues, TextsReadTheirLeadingNumber) {
    struct Case {
        platform::Value value;
        std::int32_t asInt;
        long long asLongLong;
        double asDouble;
    };
    // A text is read from its start: white space is skipped, one sign may follow, and reading
    // stops at the first byte that doesn't fit. So 1e3 is 1 as an integer but 1000 as a double,
    // and an exponent without digits, as in 7e, is ignored. Hexadecimal, inf and nan give 0,
    // although strtod would accept them. Integers out of range stop at the limit of their type,
    // numbers lose their fraction towards zero, and dates, data, arrays and dictionaries give 0.
    const std::vector<Case> cases = {
        {platform::Value(), 0, 0, 0},
        {platform::Value(platform::Date{1000}), 0, 0, 0},
        {platform::Value(platform::Data{'4', '2'}), 0, 0, 0},
        {platform::Value(platform::Array{platform::Value("42")}), 0, 0, 0},
        {platform::Value(platform::Dictionary{{"a", platform::Value(1)}}), 0, 0, 0},
        {platform::Value(" 42abc"), 42, 42, 42},
        {platform::Value("\t\n-17"), -17, -17, -17},
        {platform::Value("+5"), 5, 5, 5},
        {platform::Value("abc"), 0, 0, 0},
        {platform::Value(""), 0, 0, 0},
        {platform::Value("- 5"), 0, 0, 0},
        {platform::Value("3.75xyz"), 3, 3, 3.75},
        {platform::Value(".5"), 0, 0, 0.5},
        {platform::Value("1e3"), 1, 1, 1000},
        {platform::Value("2.5E-1x"), 2, 2, 0.25},
        {platform::Value("7e"), 7, 7, 7},
        {platform::Value("0x10"), 0, 0, 0},
        {platform::Value("inf"), 0, 0, 0},
        {platform::Value("nan"), 0, 0, 0},
        {platform::Value("99999999999"), INT32_MAX, 99999999999LL, 99999999999.0},
        {platform::Value("-99999999999"), INT32_MIN, -99999999999LL, -99999999999.0},
        {platform::Value("-2147483648"), INT32_MIN, -2147483648LL, -2147483648.0},
        {platform::Value("99999999999999999999"), INT32_MAX, LLONG_MAX, 1e20},
        {platform::Value("-99999999999999999999"), INT32_MIN, LLONG_MIN, -1e20},
        {platform::Value(42), 42, 42, 42},
        {platform::Value(3.9), 3, 3, 3.9},
        {platform::Value(-3.9), -3, -3, -3.9},
        {platform::Value(true), 1, 1, 1},
        {platform::Value(std::int64_t(5000000000)), INT32_MAX, 5000000000LL, 5e9},
        {platform::Value(1e300), INT32_MAX, LLONG_MAX, 1e300},
        {platform::Value(std::nan("")), 0, 0, std::nan("")},
    };
    for (const Case& c : cases) {
        // asString() is null for a value that is no text, so the trace names the type instead.
        SCOPED_TRACE(c.value.asString() ? *c.value.asString() : "type " + std::to_string(int(c.value.type())));
        EXPECT_EQ(intFromValue(c.value), c.asInt);
        EXPECT_EQ(integerFromValue(c.value), static_cast<long>(c.asLongLong));
        EXPECT_EQ(longLongFromValue(c.value), c.asLongLong);
        // NaN is unequal to itself, so the comparison below would fail even for the right result.
        if (std::isnan(c.asDouble)) {
            EXPECT_TRUE(std::isnan(doubleFromValue(c.value)));
        } else {
            EXPECT_DOUBLE_EQ(doubleFromValue(c.value), c.asDouble);
            EXPECT_FLOAT_EQ(floatFromValue(c.value), static_cast<float>(c.asDouble));
        }
    }
    // Beyond the range of a real: infinity, or zero for the tiny ones.
    EXPECT_EQ(doubleFromValue(platform::Value("1e400")), HUGE_VAL);
    EXPECT_EQ(doubleFromValue(platform::Value("-1e400")), -HUGE_VAL);
    // Smaller than the least positive double, which is about 4.9e-324.
    EXPECT_EQ(doubleFromValue(platform::Value("1e-400")), 0.0);
    // 1e40 fits a double but exceeds the largest float, about 3.4e38, so it becomes infinite only
    // when narrowed.
    EXPECT_EQ(floatFromValue(platform::Value("1e40")), HUGE_VALF);
    EXPECT_EQ(floatFromValue(platform::Value(1e300)), HUGE_VALF);
}

TEST(KXUtilityValues, TextsAreTrueWhenTheyBeginWithYTOrANonZeroDigit) {
    struct Case {
        platform::Value value;
        bool result;
    };
    // White space, one sign and then zeros are skipped before the deciding byte: +00y is true by
    // its y, while --1 stops at the second sign. The text 0.5 is false because a point follows the
    // zero, but the number 0.5 is true since it isn't zero.
    const std::vector<Case> cases = {
        {platform::Value("YES"), true},  {platform::Value("yes"), true},
        {platform::Value("true"), true}, {platform::Value(" T"), true},
        {platform::Value("1"), true},    {platform::Value("007"), true},
        {platform::Value("-1"), true},   {platform::Value("+00y"), true},
        {platform::Value("\t9"), true},  {platform::Value("0"), false},
        {platform::Value("000"), false}, {platform::Value("0.5"), false},
        {platform::Value("no"), false},  {platform::Value("false"), false},
        {platform::Value(""), false},    {platform::Value("--1"), false},
        {platform::Value("x1"), false},  {platform::Value(0.5), true},
        {platform::Value(0), false},     {platform::Value(true), true},
        {platform::Value(), false},      {platform::Value(platform::Date{1}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boolFromValue(c.value), c.result) << (c.value.asString() ? *c.value.asString() : "(number)");
    }
}

TEST(KXUtilityValues, NumbersBecomeTextInTheirPrintfFormats) {
    EXPECT_EQ(stringFromBool(true), "1");
    EXPECT_EQ(stringFromBool(false), "0");
    EXPECT_EQ(stringFromInt(0), "0");
    EXPECT_EQ(stringFromInt(-42), "-42");
    EXPECT_EQ(stringFromInt(INT32_MIN), "-2147483648");
    // Expects a long of 64 bits: the text is 2^63 - 1.
    EXPECT_EQ(stringFromInteger(std::numeric_limits<long>::max()), "9223372036854775807");
    EXPECT_EQ(stringFromLongLong(LLONG_MIN), "-9223372036854775808");
    // Six decimals always; a float is widened first.
    EXPECT_EQ(stringFromFloat(1.5f), "1.500000");
    // The float nearest to 0.1 is about 0.1000000015; six decimals hide the difference.
    EXPECT_EQ(stringFromFloat(0.1f), "0.100000");
    // 16777217 is 2^24 + 1, which a float can't hold, so the literal is already 16777216 before
    // the call.
    EXPECT_EQ(stringFromFloat(16777217.0f), "16777216.000000");
    EXPECT_EQ(stringFromDouble(-0.5), "-0.500000");
    EXPECT_EQ(stringFromDouble(1e20), "100000000000000000000.000000");
    EXPECT_EQ(stringFromDouble(2.0 / 3.0), "0.666667");
    EXPECT_TRUE(nullValue().isAbsent());
    EXPECT_EQ(emptyText(), "");
}

// ---- demonstrations ----

TEST(KXUtilityDemonstrations, CheckArrayMethodsLogsWhatTheNilTolerantArrayHolds) {
    std::vector<std::string> lines;
    checkArrayMethods([&](const std::string& line) { lines.push_back(line); });
    // Compared as a whole and in order, so an added, missing or moved log call fails. An array is
    // one log entry with line breaks inside, not one entry for each element. The third entry lacks
    // the first and last of the six numbers, and the last entry has also lost 400.
    const std::vector<std::string> expected = {
        "(\n    100,\n    200,\n    300,\n    400,\n    500,\n    600\n)",
        "(null)",
        "(\n    200,\n    300,\n    400,\n    500\n)",
        "400",
        "200,500",
        "(\n    200,\n    300,\n    500\n)",
    };
    EXPECT_EQ(lines, expected);
}

TEST(KXUtilityDemonstrations, CheckDictionaryMethodsLogsWhatTheNilTolerantDictionaryHolds) {
    std::vector<std::string> lines;
    checkDictionaryMethods([&](const std::string& line) { lines.push_back(line); });
    // test1 is gone from the second entry on, and test2 changes from 200 to 300. Both the
    // dictionary and the single values read from it are logged, so each change shows twice.
    const std::vector<std::string> expected = {
        "{\n    test1 = 100;\n    test2 = 200;\n}",
        "{\n    test2 = 200;\n}",
        "200",
        "{\n    test2 = 300;\n}",
        "0",
        "300",
    };
    EXPECT_EQ(lines, expected);
}

TEST(KXUtilityDemonstrations, WithoutALogTheyWriteToTheSystemLog) {
    // The expected text comes from running the demonstrations with a log of our own, so it needs
    // no update when their output changes. LOG_PERROR writes the name, a colon, a space, the
    // message and a line break; a message of several lines gets the name once.
    std::string expected;
    const UtilityLog asTheSystemLogShowsIt = [&expected](const std::string& line) {
        expected += "kx-utility-test: " + line + "\n";
    };
    checkArrayMethods(asTheSystemLogShowsIt);
    checkDictionaryMethods(asTheSystemLogShowsIt);

    // The system log under this test's own name, each line also copied to
    // standard error, which a pipe takes in the meantime.
    std::array<int, 2> pipeEnds{};
    // End 0 is read and end 1 written. The ASSERTs come before the redirection, so a failure here
    // leaves standard error as it was.
    ASSERT_EQ(::pipe(pipeEnds.data()), 0);
    // Keeps the real standard error for putting back later. Once the write end is copied over
    // standard error, its first descriptor is closed, so that standard error is the only writer
    // left.
    const int savedStderr = ::dup(STDERR_FILENO);
    ASSERT_GE(savedStderr, 0);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::close(pipeEnds[1]);
    ::openlog("kx-utility-test", LOG_PERROR, LOG_USER);
    // Lets all levels through, so the result does not hang on the level used; the former mask is
    // put back afterwards.
    const int savedMask = ::setlogmask(LOG_UPTO(LOG_DEBUG));
    // Nothing reads the pipe until both demonstrations are over, so their text has to fit in its
    // buffer. Much longer output would block the write and hang the test.
    checkArrayMethods();
    checkDictionaryMethods();
    ::setlogmask(savedMask);
    ::closelog();
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);

    std::string written;
    std::array<char, 4096> chunk{};
    // Ends when read() gives 0, which needs each write end closed: putting back standard error
    // above closed the last one. If one stayed open, the loop would wait without end.
    for (ssize_t n; (n = ::read(pipeEnds[0], chunk.data(), chunk.size())) > 0;)
        written.append(chunk.data(), static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    // Two empty texts would be equal as well, so this makes sure that something was logged.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(written, expected);
}
