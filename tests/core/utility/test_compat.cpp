/*
 * Pins down how small helpers behave at their edges: collection edits that skip unusable input,
 * parsing and comparison of system versions, and text replacement, search and trimming. Larger
 * groups of cases are tables run by a loop that names the failing row, so a new case is usually
 * one more row. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/utility/processinfo.h"
#include "core/utility/safecollections.h"
#include "core/utility/stringextensions.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// A value that is not text becomes a marker instead of being dereferenced, so a wrong entry shows
// as a mismatch rather than a crash.
std::vector<std::string> texts(const Array& array) {
    std::vector<std::string> out;
    for (const Value& v : array) out.push_back(v.asString() ? *v.asString() : "<not a string>");
    return out;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(SafeCollections, ArrayReadsOutOfRangeGiveAbsent) {
    const Array empty;
    EXPECT_TRUE(add_firstObject(empty).isAbsent());
    const Array two = {Value("a"), Value("b")};
    EXPECT_EQ(*add_firstObject(two).asString(), "a");
    EXPECT_EQ(*add_objectAtIndex(two, 1).asString(), "b");
    EXPECT_TRUE(add_objectAtIndex(two, 2).isAbsent());
    // The largest index catches a bounds check written as index + 1, which would wrap round to 0
    // and pass.
    EXPECT_TRUE(add_objectAtIndex(two, std::numeric_limits<std::size_t>::max()).isAbsent());
}

// Bad positions are not all treated alike: inserting at 99 in a three-element array appends, while
// replacing or removing at 3 does nothing. An absent object leaves the array unchanged in each
// edit that takes one.
TEST(SafeCollections, ArrayWritesIgnoreAbsentObjectsAndBadIndexes) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*edit)(Array&);
        Texts expected;
    };
    const std::vector<Case> cases = {
        {"add", [](Array& a) { add_addObject(a, Value("z")); }, {"a", "b", "c", "z"}},
        {"add absent", [](Array& a) { add_addObject(a, Value()); }, {"a", "b", "c"}},
        {"insert inside", [](Array& a) { add_insertObject(a, Value("z"), 1); }, {"a", "z", "b", "c"}},
        {"insert at count", [](Array& a) { add_insertObject(a, Value("z"), 3); }, {"a", "b", "c", "z"}},
        {"insert beyond", [](Array& a) { add_insertObject(a, Value("z"), 99); }, {"a", "b", "c", "z"}},
        {"insert absent", [](Array& a) { add_insertObject(a, Value(), 0); }, {"a", "b", "c"}},
        {"replace", [](Array& a) { add_replaceObjectAtIndex(a, 2, Value("z")); }, {"a", "b", "z"}},
        {"replace beyond", [](Array& a) { add_replaceObjectAtIndex(a, 3, Value("z")); }, {"a", "b", "c"}},
        {"replace with absent", [](Array& a) { add_replaceObjectAtIndex(a, 0, Value()); }, {"a", "b", "c"}},
        {"remove", [](Array& a) { add_removeObjectAtIndex(a, 1); }, {"a", "c"}},
        {"remove beyond", [](Array& a) { add_removeObjectAtIndex(a, 3); }, {"a", "b", "c"}},
        {"remove first", [](Array& a) { add_removeFirstObject(a); }, {"b", "c"}},
        {"remove last", [](Array& a) { add_removeLastObject(a); }, {"a", "b"}},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so one edit cannot affect the next.
        Array array = {Value("a"), Value("b"), Value("c")};
        c.edit(array);
        EXPECT_EQ(texts(array), c.expected) << c.what;
    }
    // With nothing to remove, the three removals have no effect, and the insert at 5 becomes an
    // append at position 0.
    Array empty;
    add_removeFirstObject(empty);
    add_removeLastObject(empty);
    add_removeObjectAtIndex(empty, 0);
    add_insertObject(empty, Value("x"), 5);
    EXPECT_EQ(texts(empty), Texts{"x"});
}

TEST(SafeCollections, DictionaryWritesNeedBothKeyAndObject) {
    Dictionary d = {{"k", Value("old")}};
    // Each of these four calls lacks a key or an object, so the old entry must survive. In
    // particular, setting an absent object does not erase the key; that takes
    // add_removeObjectForKey with a key.
    add_setObject(d, Value("new"), std::nullopt);
    add_setObject(d, Value(), "k");
    add_setObjectForKeyedSubscript(d, Value(), "k");
    add_removeObjectForKey(d, std::nullopt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(*d.at("k").asString(), "old");

    add_setObject(d, Value("new"), "k");
    add_setObjectForKeyedSubscript(d, Value(7), "n");
    EXPECT_EQ(*d.at("k").asString(), "new");
    EXPECT_EQ(d.at("n").toInteger(), 7);
    add_removeObjectForKey(d, "k");
    add_removeObjectForKey(d, "missing");
    EXPECT_EQ(d.size(), 1u);
    EXPECT_EQ(d.count("n"), 1u);
}

TEST(ProcessInfo, ReleaseTextsAndVersionComparison) {
    using V = ProcessInfo::OperatingSystemVersion;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Parse {
        std::string release;
        V version;
    };
    const std::vector<Parse> parses = {
        {"6.1.0-18-amd64", {6, 1, 0}},
        {"5.15.90.1-microsoft", {5, 15, 90}},
        {"4.19", {4, 19, 0}},
        {"7", {7, 0, 0}},
        {"6..2", {6, 0, 0}},
        {"", {0, 0, 0}},
        {"abc", {0, 0, 0}},
        {"99999999999999999999999.2.3", {kMax, 2, 3}},
    };
    for (const Parse& p : parses)
        EXPECT_EQ(ProcessInfo::parseOperatingSystemVersion(p.release), p.version) << p.release;

    const V current{10, 9, 5};
    struct Compare {
        V wanted;
        bool atLeast;
    };
    // The first part that differs decides. Against 10.9.5, a wanted 10.8.99 is met because 8 is
    // below 9, whatever the patch, while 10.10.0 is not, since parts compare as numbers and not as
    // text. An equal version counts as met.
    const std::vector<Compare> compares = {
        {{10, 9, 0}, true},  {{9, 0, 0}, true},   {{10, 9, 5}, true},  {{10, 10, 0}, false},
        {{11, 0, 0}, false}, {{10, 9, 6}, false}, {{10, 8, 99}, true}, {{-1, 0, 0}, true},
    };
    for (const Compare& c : compares)
        EXPECT_EQ(ProcessInfo::isOperatingSystemAtLeastVersion(current, c.wanted), c.atLeast)
            << c.wanted.majorVersion << "." << c.wanted.minorVersion << "." << c.wanted.patchVersion;

    // The running kernel has a release of at least 2.x.
    EXPECT_GE(ProcessInfo::operatingSystemVersion().majorVersion, 2);
    // The overload with one argument compares against the running system.
    EXPECT_TRUE(ProcessInfo::isOperatingSystemAtLeastVersion(V{2, 0, 0}));
    EXPECT_FALSE(ProcessInfo::isOperatingSystemAtLeastVersion(V{kMax, 0, 0}));
}

// In the first row the run of three signs is one match and a leftover: the first two become one,
// the third stays, so two remain.
TEST(StringExtensions, ReplaceEveryIsOnePassLeftToRightAndIgnoresAnEmptyPattern) {
    struct Case {
        std::string text, what, with, expected;
    };
    const Case cases[] = {
        {"a<<b<<<c", "<<", "<", "a<b<<c"},  // not overlapping, left to right
        {"aaa", "a", "aa", "aaaaaa"},       // the replacement is not scanned again
        {"file:///tmp/My%20Cache/", "%20", " ", "file:///tmp/My Cache/"},
        {"abc", "", "x", "abc"},  // an empty pattern changes nothing
        {"abc", "z", "x", "abc"},
        {"", "a", "b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.what);
        // replaceEvery edits its argument in place, and the table is const, so each row works on a
        // copy.
        std::string text = c.text;
        replaceEvery(text, c.what, c.with);
        EXPECT_EQ(text, c.expected);
    }
}

// An empty part gives false, unlike std::string::find, which finds it at position 0. Case matters,
// and an absent value on either side gives false.
TEST(StringExtensions, ContainsStringNeedsANonEmptyPart) {
    EXPECT_TRUE(isContainsString("alpha beta", "a b"));
    EXPECT_TRUE(isContainsString("\xE5\xBC\xA0\xE4\xB8\x89", "\xE4\xB8\x89"));
    EXPECT_FALSE(isContainsString("alpha", "A"));
    EXPECT_FALSE(isContainsString("alpha", ""));
    EXPECT_FALSE(isContainsString("alpha", std::nullopt));
    EXPECT_FALSE(isContainsString(std::nullopt, "a"));
    EXPECT_FALSE(isContainsString("", "a"));
}

// The two built-in sets do not overlap: the whitespace rows strip spaces, tabs, no-break and
// ideographic spaces but stop at a newline, and the newline rows stop at a space. Members inside
// the text stay, and absent input gives an empty string.
TEST(StringExtensions, TrimmingRemovesWholeCharactersOfTheSetAtTheChosenEnds) {
    using T = StringTrim;
    using Fn = std::string (*)(const std::optional<std::string>&);
    struct Case {
        const char* what;
        Fn trim;
        std::optional<std::string> input;
        std::string expected;
    };
    // These take two or three bytes each. The invalid rows below reuse pieces of them, such as the
    // no-break space's last byte and the ideographic space's first two, so trimming byte by byte
    // would fail there.
    const std::string ideographicSpace = "\xE3\x80\x80", nbsp = "\xC2\xA0", lineSeparator = "\xE2\x80\xA8";
    const std::vector<Case> cases = {
        {"absent", T::trimWhitespace, std::nullopt, ""},
        {"empty", T::trimWhitespaceAndNewline, "", ""},
        {"both", T::trimWhitespace, " \t" + nbsp + "a b" + ideographicSpace + " ", "a b"},
        {"left", T::trimLeftWhitespace, "  a b  ", "a b  "},
        {"right", T::trimRightWhitespace, "  a b  ", "  a b"},
        {"whitespace keeps newlines", T::trimWhitespace, "\n a \n", "\n a \n"},
        {"newline", T::trimNewline, "\r\n" + lineSeparator + " a \x0B\x0C", " a "},
        {"left newline", T::trimLeftNewline, "\n\na\n", "a\n"},
        {"right newline", T::trimRightNewline, "\n\na\n", "\n\na"},
        {"whitespace and newline", T::trimWhitespaceAndNewline, "\t\r\n a\tb \n", "a\tb"},
        {"left both sets", T::trimLeftWhitespaceAndNewline, " \n a ", "a "},
        {"right both sets", T::trimRightWhitespaceAndNewline, " a \n ", " a"},
        {"only members", T::trimWhitespaceAndNewline, " \n\t" + nbsp, ""},
        {"only members, left", T::trimLeftWhitespace, "   ", ""},
        {"only members, right", T::trimRightWhitespace, "   ", ""},
        // A stray byte belongs to no set: trimming stops there and keeps it whole.
        {"invalid byte", T::trimWhitespace, " \xA0 a \xC2", "\xA0 a \xC2"},
        {"cut sequence", T::trimRightWhitespace, "a \xE3\x80", "a \xE3\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.trim(c.input), c.expected) << c.what;

    // The set holds two characters, x and one of three bytes. Members are stripped in whatever
    // order and number they occur, until a character outside the set is met.
    const auto set = StringTrim::CharacterSet::characterSetWithCharactersInString("x\xE4\xB8\xAD");
    EXPECT_EQ(StringTrim::trim("\xE4\xB8\xADxa\xE4\xB8\xAD\xE4\xB8\xADx", set), "a");
    // The literal is split because a hex escape takes as many hex digits as follow, so the letter
    // a would otherwise be read as part of the last byte.
    EXPECT_EQ(StringTrim::trimLeft("x\xE4\xB8\xAD"
                                   "ax",
                                   set),
              "ax");
    EXPECT_EQ(StringTrim::trimRight("x\xE4\xB8\xAD"
                                    "ax",
                                    set),
              "x\xE4\xB8\xAD"
              "a");
    // A set of one character never takes another that shares its lead byte.
    EXPECT_EQ(StringTrim::trim("\xE4\xB8\xAE", set), "\xE4\xB8\xAE");
    EXPECT_EQ(StringTrim::trim(std::nullopt, set), "");
}
