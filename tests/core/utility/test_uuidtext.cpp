// UUID texts: random ones and ones made from a name, both in the lower-case
// 8-4-4-4-12 form that the delivered-id set packs.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "core/utility/uuidtext.h"

namespace {

TEST(UuidText, ANameGivesTheSameVersionThreeTextOfItsDigestAndTwoNamesTwoTexts) {
    // The MD5 digest of the empty name is d41d8cd98f00b204e9800998ecf8427e:
    // its version digit becomes 3 and its variant bits 10, nothing else.
    EXPECT_EQ(nameUuidText(""), "d41d8cd9-8f00-3204-a980-0998ecf8427e");
    const std::string line = nameUuidText("line\nbob@example.org\nm1");
    EXPECT_EQ(nameUuidText("line\nbob@example.org\nm1"), line);
    std::set<std::string> texts;
    for (const char* name : {"line\nbob@example.org\nm1", "line\ncarol@example.org\nm1", "line\nbob@example.org\nm2"})
        texts.insert(nameUuidText(name));
    EXPECT_EQ(texts.size(), 3u);
    for (const std::string& text : texts) {
        std::uint64_t high = 0, low = 0;
        EXPECT_TRUE(packUuidText(text, high, low)) << text;
        EXPECT_EQ(text[14], '3') << text;
    }
}

TEST(UuidText, ARandomTextIsVersionFourAndNewEachTime) {
    const std::string first = randomUuidText();
    std::uint64_t high = 0, low = 0;
    EXPECT_TRUE(packUuidText(first, high, low)) << first;
    EXPECT_EQ(first[14], '4');
    EXPECT_NE(randomUuidText(), first);
}

}  // namespace
