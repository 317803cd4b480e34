#include "core/utility/fontmarkup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The six outputs of parseFontMarkup.
struct FontMarkupParts {
    std::string face, style, decoration, color, size, text;
    bool operator==(const FontMarkupParts&) const = default;
};

void PrintTo(const FontMarkupParts& p, std::ostream* os) {
    *os << "{face " << testing::PrintToString(p.face) << ", style " << testing::PrintToString(p.style)
        << ", decoration " << testing::PrintToString(p.decoration) << ", color " << testing::PrintToString(p.color)
        << ", size " << testing::PrintToString(p.size) << ", text " << testing::PrintToString(p.text) << "}";
}

FontMarkupParts parsedMarkup(const std::string& body, FontMarkupParts parts = {}) {
    parseFontMarkup(body, parts.face, parts.style, parts.decoration, parts.color, parts.size, parts.text);
    return parts;
}

const std::string kPictureId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kOtherPictureId = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

}  // namespace

TEST(FontMarkup, ParsesSettingsAndPlainText) {
    struct Case {
        std::string body;
        FontMarkupParts want;
    } cases[] = {
        {"plain text, \xe4\xbd\xa0\xe5\xa5\xbd", {"", "", "", "", "", "plain text, \xe4\xbd\xa0\xe5\xa5\xbd"}},
        // "<<" is an escaped "<"; the old marker text and control characters
        // are text like any other.
        {"a<<b<<<<c<", {"", "", "", "", "", "a<b<<c<"}},
        {"x$youmakemesick&y<<z", {"", "", "", "", "", "x$youmakemesick&y<z"}},
        {"\x01<<\x02", {"", "", "", "", "", "\x01<\x02"}},
        {"<Nofill><FontFamily><param>Song</param><Size><param>12</param><Color><param>#00ff00</param>hi<< there"
         "</Color></Size></FontFamily></Nofill>",
         {"Song", "", "", "#00ff00", "12", "hi< there"}},
        // Only the first tag gives a value or a letter; every tag goes.
        {"<Bold>a</Bold><Bold>b</Bold>", {"", "B", "", "", "", "ab"}},
        {"<FontFamily><param>Song</param>x<FontFamily><param>Hei</param>y", {"Song", "", "", "", "", "xHeiy"}},
        // Letters in the order B, I and U, T whatever the order of the tags.
        {"<Italic><Bold>x</Bold></Italic>", {"", "BI", "", "", "", "x"}},
        {"<Underline><Strike>x</Strike></Underline><Italic>y</Italic>", {"", "I", "UT", "", "", "xy"}},
        // Malformed values: a "</param>" too early gives the empty value, a
        // missing one no value; nothing is read outside the text.
        {"<Size></param>", {"", "", "", "", "", ""}},
        {"<FontFamily></param>abc", {"", "", "", "", "", "abc"}},
        {"<Color><param</param>red", {"", "", "", "", "", "<paramred"}},
        {"<Size><param>", {"", "", "", "", "", ""}},
        {"<Color><param>red", {"", "", "", "", "", "red"}},
        {"</param><Size>9", {"", "", "", "", "", "9"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parsedMarkup(c.body), c.want) << testing::PrintToString(c.body);
}

TEST(FontMarkup, EmptyBodyLeavesOutputsAndLettersAreAppended) {
    const FontMarkupParts before{"f", "S", "D", "c", "s", "t"};
    EXPECT_EQ(parsedMarkup("", before), before);
    // A missing value leaves its output as it was; a malformed one empties it.
    EXPECT_EQ(parsedMarkup("<Bold><Strike><Size></param>x", before), (FontMarkupParts{"f", "SB", "DT", "c", "", "x"}));
}

TEST(FontMarkup, BuildsTheCanonicalFormAndReadsItBack) {
    std::string text = "a<b";
    buildFontMarkup("Song", "IB", "TU", "#ff0000", "12", text);
    EXPECT_EQ(text,
              "<Nofill><Strike><Underline><Italic><Bold><FontFamily><param>Song</param><Size><param>12</param>"
              "<Color><param>#ff0000</param>a<<b</Color></Size></FontFamily></Bold></Italic></Underline></Strike>"
              "</Nofill>");

    const FontMarkupParts cases[] = {
        {"Song", "BI", "UT", "#ff0000", "12", "a<b"},
        {"", "", "", "", "", ""},
        {"Hei", "I", "T", "blue", "9", "<Bold>not a tag</Bold> << <param>"},
        {"Arial", "B", "U", "", "", "$youmakemesick& \x01 ends in <"},
        {"\xe5\xae\x8b\xe4\xbd\x93", "", "", "", "10", "\xe4\xbd\xa0\xe5\xa5\xbd\n" + kPictureId},
    };
    for (const auto& c : cases) {
        std::string built = c.text;
        buildFontMarkup(c.face, c.style, c.decoration, c.color, c.size, built);
        if (c.text.empty() && c.face.empty() && c.size.empty() && c.color.empty()) {
            // Only tags: the text comes back empty too.
            EXPECT_EQ(parsedMarkup(built).text, "");
            continue;
        }
        EXPECT_EQ(parsedMarkup(built), c) << built;
    }
}

TEST(FontMarkup, EscapesEveryLessThanWhenAsked) {
    std::string text = "a<b<<c";
    escapeFontMarkup(text, false);
    EXPECT_EQ(text, "a<b<<c");
    escapeFontMarkup(text, true);
    EXPECT_EQ(text, "a<<b<<<<c");
    std::string empty;
    escapeFontMarkup(empty, true);
    EXPECT_EQ(empty, "");
}

TEST(FontMarkup, FindsPictureIds) {
    struct Case {
        std::string text;
        std::vector<std::string> ids;
    } cases[] = {
        {kPictureId, {kPictureId}},
        {"see " + kPictureId + "," + kOtherPictureId + " ok", {kPictureId, kOtherPictureId}},
        {kPictureId + kOtherPictureId, {kPictureId, kOtherPictureId}},
        // Letter case kept, duplicates kept.
        {kOtherPictureId + " " + kOtherPictureId, {kOtherPictureId, kOtherPictureId}},
        // Positions count bytes: Chinese before it, a brace form around it.
        {"\xe5\x9b\xbe\xe7\x89\x87:" + kPictureId, {kPictureId}},
        {"{" + kPictureId + "}", {kPictureId}},
        // Too close to the start, too few characters after the dash.
        {kPictureId.substr(1), {}},
        {kPictureId.substr(0, 35), {}},
        {"x-" + kPictureId.substr(0, 35), {}},
        // Not hexadecimal, dashes out of place.
        {"0f8fad5b-d9cb-469f-a165-70867728950g", {}},
        {"0f8fad5b-d9cb4-69f-a165-70867728950e", {}},
        {"---------------------------------------------", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ids{"kept"};
        extractPictureIds(c.text, ids);
        std::vector<std::string> want{"kept"};
        want.insert(want.end(), c.ids.begin(), c.ids.end());
        EXPECT_EQ(ids, want) << c.text;
    }
}

// A line is taken as far as the log shows it: ids past its first 20,000
// UTF-16 units, or past the hundredth, are not taken (a line of 20,000 ids
// had every one fetched and walked).
TEST(FontMarkup, TakesPictureIdsOnlyFromTheShownPartAndUpToTheBound) {
    const auto idsOf = [](const std::string& text) {
        std::vector<std::string> ids;
        extractPictureIds(text, ids);
        return ids;
    };
    const std::size_t units = kPictureIdShownUnits;
    // The last id that ends at the cut is taken; one that crosses it is not.
    const std::string ends = std::string(units - 36, 'x') + kPictureId;
    EXPECT_EQ(idsOf(ends), std::vector<std::string>{kPictureId});
    EXPECT_TRUE(idsOf("x" + ends).empty());
    EXPECT_TRUE(idsOf(std::string(units, 'x') + " " + kPictureId).empty());
    // Units, not bytes: a character of three bytes is one unit, one of four
    // bytes (outside the basic plane) is two.
    const std::string han = "\xe5\x9b\xbe", emoji = "\xf0\x9f\x98\x80";
    std::string wide;
    for (std::size_t i = 0; i < units - 36; ++i) wide += han;
    EXPECT_EQ(idsOf(wide + kPictureId), std::vector<std::string>{kPictureId});
    std::string astral;
    for (std::size_t i = 0; i < (units - 36) / 2; ++i) astral += emoji;
    EXPECT_EQ(idsOf(astral + kPictureId), std::vector<std::string>{kPictureId});
    EXPECT_TRUE(idsOf(emoji + astral + kPictureId).empty());

    // Of a line of 20,000 ids (740 KB), the first hundred.
    std::string many;
    for (int i = 0; i < 20000; ++i) many += (i % 2 ? kPictureId : kOtherPictureId) + " ";
    const std::vector<std::string> taken = idsOf(many);
    ASSERT_EQ(taken.size(), kMostPictureIds);
    EXPECT_EQ(taken.front(), kOtherPictureId);
    EXPECT_EQ(taken.back(), kPictureId);
    // Ids already in the list do not count against the bound.
    std::vector<std::string> appended(150, "kept");
    extractPictureIds(many, appended);
    EXPECT_EQ(appended.size(), 150 + kMostPictureIds);
}

TEST(FontMarkup, UuidTextIsWhatBoostsParserAccepts) {
    EXPECT_TRUE(isUuidText(kPictureId));
    EXPECT_TRUE(isUuidText(kOtherPictureId));
    EXPECT_TRUE(isUuidText("{" + kPictureId + "}"));
    EXPECT_TRUE(isUuidText("0f8fad5bd9cb469fa16570867728950e"));
    for (const std::string& bad :
         {""s, "0"s, kPictureId + "0", kPictureId.substr(1), "0f8fad5b-d9cb-469f-a165-70867728950x"s,
          "0f8fad5b-d9cb469f-a165-70867728950e0"s, "{" + kPictureId, kPictureId + "}"})
        EXPECT_FALSE(isUuidText(bad)) << bad;
}
