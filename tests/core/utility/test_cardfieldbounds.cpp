/*
 * Checks that card texts are cut to a byte limit without splitting a UTF-8 character, with a
 * trailing mark to show the cut, and that a list of departments is limited in both count and
 * length.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/utility/cardfieldbounds.h"
#include "platform/utf8.h"

using cardfieldbounds::Field;

namespace {

// The ellipsis character, three bytes in UTF-8, which count towards the bound.
const std::string kMark = "\xE2\x80\xA6";

}  // namespace

// Each field at, just over and far over its bound, in characters of one to
// four bytes: a text that fits is left alone; one that does not keeps whole
// characters up to the bound, marked.
TEST(CardFieldBounds, EachFieldKeepsWholeCharactersUpToItsBoundAndMarksTheCut) {
    ASSERT_EQ(cardfieldbounds::table().size(), 6u);
    for (const cardfieldbounds::Bound& bound : cardfieldbounds::table()) {
        SCOPED_TRACE(bound.name);
        EXPECT_EQ(cardfieldbounds::bytesOf(bound.field), bound.bytes);
        for (const std::string character : {"a", "\xC3\xA9", "\xE5\xBC\xA0", "\xF0\x9F\x98\x80"}) {
            SCOPED_TRACE(character.size());
            std::string fits;
            while (fits.size() + character.size() <= bound.bytes) fits += character;
            EXPECT_EQ(cardfieldbounds::bounded(bound.field, fits), fits);
            for (std::size_t extra : {std::size_t(1), std::size_t(100000)}) {
                std::string over = fits;
                for (std::size_t i = 0; i < extra; ++i) over += character;
                const std::string cut = cardfieldbounds::bounded(bound.field, over);
                EXPECT_LE(cut.size(), bound.bytes);
                // Guards against cutting too much. With a bound of 10 and three-byte characters,
                // two characters and the mark make 9, above the floor of 4.
                EXPECT_GT(cut.size(), bound.bytes - kMark.size() - character.size());
                EXPECT_TRUE(platform::isValidUtf8(cut));
                // Asserted because the next line subtracts the mark's length, which would wrap
                // round on a shorter result.
                ASSERT_TRUE(cut.ends_with(kMark));
                EXPECT_EQ(over.compare(0, cut.size() - kMark.size(), cut, 0, cut.size() - kMark.size()), 0);
            }
        }
    }
}

// An overlong path is shortened in its place rather than dropped, so it still uses up one of the
// allowed entries.
TEST(CardFieldBounds, DepartmentsAreCountedAndEachBounded) {
    std::vector<std::string> paths(100, "Sales/East");
    paths[1] = std::string(100000, 'd');
    const std::vector<std::string> kept = cardfieldbounds::boundedDepartments(paths);
    ASSERT_EQ(kept.size(), cardfieldbounds::kMaxDepartments);
    EXPECT_EQ(kept[0], "Sales/East");
    EXPECT_EQ(kept[1], cardfieldbounds::bounded(Field::Department, paths[1]));
    EXPECT_EQ(cardfieldbounds::boundedDepartments({"a", "b"}), (std::vector<std::string>{"a", "b"}));
}
