// The emoticon table: codes, names, lookups, scan order and pictures.
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "app/chat/kxemoticon.h"

namespace {

// Ties each entry's place in the table to its picture name: the number in the name is the index
// plus 2, so index 0 gives 002 and index 47 gives 049. Inserting or reordering an entry shifts
// every later pair and fails here.
TEST(KXEmoticonTest, EntriesKeepTheirCodesAndImageNumbers) {
    struct Case {
        int index;
        const char* code;
        const char* imageName;
    };
    const Case cases[] = {{0, ":)", "Mazes_Mini_002"},     {5, ":(", "Mazes_Mini_007"},
                          {6, "(H)", "Mazes_Mini_008"},    {14, ":'(", "Mazes_Mini_016"},
                          {19, "U///U", "Mazes_Mini_021"}, {32, "/o\\", "Mazes_Mini_034"},
                          {38, "%&", "Mazes_Mini_040"},    {47, "(WS)", "Mazes_Mini_049"}};
    const auto all = KXEmoticon::allEmotions();
    // Stops the test on a wrong size, because the loop below indexes up to 47 without a bounds
    // check.
    ASSERT_EQ(all.size(), 48u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(all[c.index]->code(), QString::fromLatin1(c.code));
        EXPECT_EQ(all[c.index]->imageName(), QString::fromLatin1(c.imageName));
        EXPECT_EQ(all[c.index]->categoryName(), QStringLiteral("kx"));
        EXPECT_EQ(KXEmoticon::emoticonForImageName(QString::fromLatin1(c.imageName))->code(), all[c.index]->code());
    }
}

// Containment has a direction, so both orders of each pair are tried and only i == j is skipped.
// Codes may still overlap at their ends, as ":(" and "(H)" do in ":(H)"; the scan test below
// covers that.
TEST(KXEmoticonTest, CodesArePairwiseDifferentAndNoneHoldsAnother) {
    const auto& codes = KXEmoticon::codes();
    ASSERT_EQ(codes.size(), 48u);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        for (std::size_t j = 0; j < codes.size(); ++j) {
            if (i == j) continue;
            EXPECT_FALSE(codes[i].contains(codes[j])) << codes[i].toStdString() << " holds " << codes[j].toStdString();
        }
    }
}

TEST(KXEmoticonTest, DictionaryIsBuiltOnceAndCaseSensitive) {
    const auto& first = KXEmoticon::emotionDictionary();
    // Comparing addresses, not contents, shows that both calls return the same object.
    EXPECT_EQ(&first, &KXEmoticon::emotionDictionary());
    EXPECT_EQ(first.size(), 48u);
    ASSERT_TRUE(KXEmoticon::emoticonForCode(QStringLiteral(":'(")));
    EXPECT_EQ(KXEmoticon::emoticonForCode(QStringLiteral(":'("))->imageName(), QStringLiteral("Mazes_Mini_016"));
    EXPECT_TRUE(KXEmoticon::emoticonForCode(QStringLiteral(":-p")));
    EXPECT_FALSE(KXEmoticon::emoticonForCode(QStringLiteral(":-P")));
    // The last picture is 049, so 050 is the first name past the end.
    EXPECT_FALSE(KXEmoticon::emoticonForImageName(QStringLiteral("Mazes_Mini_050")));

    const auto a = KXEmoticon::allEmotions();
    const auto b = KXEmoticon::allEmotions();
    // Both lists are alive here, so different addresses mean separate records for each call,
    // though their codes agree.
    EXPECT_NE(a[3].get(), b[3].get());
    EXPECT_EQ(a[3]->code(), b[3]->code());

    const auto& byCategory = KXEmoticon::allEmotionsByCategory();
    ASSERT_EQ(byCategory.size(), 1u);
    ASSERT_EQ(byCategory.begin()->first, QStringLiteral("kx"));
    ASSERT_EQ(byCategory.begin()->second.size(), 48u);
    // The category list must keep the order of codes(), not merely hold the same 48 entries.
    for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(byCategory.begin()->second[i]->code(), KXEmoticon::codes()[i]);
}

// A scanner in entry order, as the chat log scans text: each code in turn
// takes every occurrence left in the text.
std::vector<QString> kxEmoticonTestScanCodes(QString text) {
    std::vector<std::pair<int, QString>> found;
    for (const QString& code : KXEmoticon::codes()) {
        for (int at = text.indexOf(code); at >= 0; at = text.indexOf(code, at + 1)) {
            found.emplace_back(at, code);
            // Blanks the match with as many control characters as it had, so later positions stay
            // true and no later code can reuse its characters. In ":(H)", taking ":(" at 0 leaves
            // "H)" after two blanks, and "(H)" is no longer found.
            text.replace(at, code.size(), QString(code.size(), QChar(0x1)));
        }
    }
    // Matches were gathered code by code; sorting by position gives them in reading order. Blanked
    // text cannot match again, so no two share a position.
    std::sort(found.begin(), found.end());
    std::vector<QString> codes;
    for (auto& entry : found) codes.push_back(entry.second);
    return codes;
}

TEST(KXEmoticonTest, ScanningInEntryOrderSettlesOverlaps) {
    struct Case {
        const char* text;
        std::vector<QString> codes;
    };
    const Case cases[] = {
        {":(H)", {QStringLiteral(":(")}},
        {"(H):(", {QStringLiteral("(H)"), QStringLiteral(":(")}},
        {";):-O8$", {QStringLiteral(";)"), QStringLiteral(":-O"), QStringLiteral("8$")}},
        {":-p:P", {QStringLiteral(":-p"), QStringLiteral(":P")}},
        {"plain", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kxEmoticonTestScanCodes(QString::fromLatin1(c.text)), c.codes);
    }
}

// Pixels at which two pictures clearly differ: some channel of their
// premultiplied colours more than a quarter of the range apart.
int kxEmoticonTestClearlyDifferentPixels(const QImage& a, const QImage& b) {
    // Both pictures must have the same size, since the loops take their bounds from the first
    // alone.
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int most = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            // A difference of exactly 64 does not count; 65 does.
            if (most > 64) ++count;
        }
    }
    return count;
}

TEST(KXEmoticonTest, EveryEmoticonHasItsOwnPictureAtBothScales) {
    const auto all = KXEmoticon::allEmotions();
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const int side = int(16 * ratio);
        std::vector<QImage> images;
        for (const auto& record : all) {
            SCOPED_TRACE(record->code().toStdString());
            // Premultiplied colours make fully transparent pixels equal, so colour hidden under
            // zero alpha adds no difference to the comparison of pairs below.
            const QImage image =
                kxEmoticonImage(record->imageName(), ratio).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(side, side));
            EXPECT_EQ(image.deviceIndependentSize(), QSizeF(16, 16));
            // Not near-blank and not a flat fill: a good part of the square
            // is drawn, in more than a few colours.
            int drawn = 0;
            std::set<QRgb> colours;
            bool restsOnBottom = false;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    // Pixels less than half opaque, such as faint soft edges, count neither as
                    // drawn nor as a colour nor as touching the bottom row.
                    if (qAlpha(pixel) < 128) continue;
                    ++drawn;
                    colours.insert(pixel);
                    if (y == side - 1) restsOnBottom = true;
                }
            }
            // Integer division rounds down: at least 76 of 256 pixels at ratio 1, and 307 of 1024
            // at ratio 2.
            EXPECT_GE(drawn, side * side * 3 / 10);
            EXPECT_GE(colours.size(), 8u);
            // Set on the text's baseline, the artwork stands on it.
            EXPECT_TRUE(restsOnBottom);
            images.push_back(image);
        }
        // Tellable apart: any two differ clearly in at least 3 % of the
        // pixels (a mouth's curve or a pair of eyes at 16 pixels).
        for (std::size_t i = 0; i < images.size(); ++i) {
            // The difference is symmetric, so each pair is compared once, starting past i.
            for (std::size_t j = i + 1; j < images.size(); ++j) {
                // Rounded down, this asks for 7 pixels at side 16 and 30 at side 32.
                EXPECT_GE(kxEmoticonTestClearlyDifferentPixels(images[i], images[j]), side * side * 3 / 100)
                    << all[i]->code().toStdString() << " and " << all[j]->code().toStdString();
            }
        }
    }
    // The records carry the same pictures; other ratios are scaled from them.
    EXPECT_EQ(all[0]->image().deviceIndependentSize(), QSizeF(16, 16));
    // 16 points at ratio 1.5 are 24 device pixels, and still 16 points wide.
    EXPECT_EQ(kxEmoticonImage(all[0]->imageName(), 1.5).size(), QSize(24, 24));
    EXPECT_EQ(kxEmoticonImage(all[0]->imageName(), 1.5).deviceIndependentSize(), QSizeF(16, 16));
    // 001 and 050 lie just outside the table's range of 002 to 049, and give a null image.
    EXPECT_TRUE(kxEmoticonImage(QStringLiteral("Mazes_Mini_001")).isNull());
    EXPECT_TRUE(kxEmoticonImage(QStringLiteral("Mazes_Mini_050")).isNull());

    // A record built from a larger picture, 64 pixels wide, must still show 16 points wide; the
    // height is left unchecked.
    KXEmoticon large(QStringLiteral(":)"), QUrl(QStringLiteral("x")), QImage(64, 48, QImage::Format_ARGB32),
                     QStringLiteral("kx"));
    EXPECT_EQ(large.image().deviceIndependentSize().width(), 16);
}

}  // namespace
