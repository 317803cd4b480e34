// The emoticon table: codes, names, lookups, scan order and pictures.
#include <QImage>

#include <gtest/gtest.h>

#include "app/chat/kxemoticon.h"

namespace {

TEST(KXEmoticonTest, EntriesKeepTheirCodesAndImageNumbers) {
    struct Case {
        int index;
        const char* code;
        const char* imageName;
    };
    const Case cases[] = {{0, ":)", "Mazes_Mini_002"},  {5, ":(", "Mazes_Mini_007"},   {6, "(H)", "Mazes_Mini_008"},
                          {14, ":'(", "Mazes_Mini_016"}, {19, "U///U", "Mazes_Mini_021"}, {32, "/o\\", "Mazes_Mini_034"},
                          {38, "%&", "Mazes_Mini_040"},  {47, "(WS)", "Mazes_Mini_049"}};
    const auto all = KXEmoticon::allEmotions();
    ASSERT_EQ(all.size(), 48u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(all[c.index]->code(), QString::fromLatin1(c.code));
        EXPECT_EQ(all[c.index]->imageName(), QString::fromLatin1(c.imageName));
        EXPECT_EQ(all[c.index]->categoryName(), QStringLiteral("kx"));
        EXPECT_EQ(KXEmoticon::emoticonForImageName(QString::fromLatin1(c.imageName))->code(), all[c.index]->code());
    }
}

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
    EXPECT_EQ(&first, &KXEmoticon::emotionDictionary());
    EXPECT_EQ(first.size(), 48u);
    ASSERT_TRUE(KXEmoticon::emoticonForCode(QStringLiteral(":'(")));
    EXPECT_EQ(KXEmoticon::emoticonForCode(QStringLiteral(":'("))->imageName(), QStringLiteral("Mazes_Mini_016"));
    EXPECT_TRUE(KXEmoticon::emoticonForCode(QStringLiteral(":-p")));
    EXPECT_FALSE(KXEmoticon::emoticonForCode(QStringLiteral(":-P")));
    EXPECT_FALSE(KXEmoticon::emoticonForImageName(QStringLiteral("Mazes_Mini_050")));

    const auto a = KXEmoticon::allEmotions();
    const auto b = KXEmoticon::allEmotions();
    EXPECT_NE(a[3].get(), b[3].get());
    EXPECT_EQ(a[3]->code(), b[3]->code());

    const auto& byCategory = KXEmoticon::allEmotionsByCategory();
    ASSERT_EQ(byCategory.size(), 1u);
    ASSERT_EQ(byCategory.begin()->first, QStringLiteral("kx"));
    ASSERT_EQ(byCategory.begin()->second.size(), 48u);
    for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(byCategory.begin()->second[i]->code(), KXEmoticon::codes()[i]);
}

// A scanner in entry order, as the chat log scans text: each code in turn
// takes every occurrence left in the text.
std::vector<QString> kxTestScanCodes(QString text) {
    std::vector<std::pair<int, QString>> found;
    for (const QString& code : KXEmoticon::codes()) {
        for (int at = text.indexOf(code); at >= 0; at = text.indexOf(code, at + 1)) {
            found.emplace_back(at, code);
            text.replace(at, code.size(), QString(code.size(), QChar(0x1)));
        }
    }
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
        EXPECT_EQ(kxTestScanCodes(QString::fromLatin1(c.text)), c.codes);
    }
}

TEST(KXEmoticonTest, PicturesAreSixteenLogicalPixelsAndPairwiseDifferent) {
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        std::vector<QImage> images;
        for (int i = 0; i < 48; ++i) {
            const QImage image = kxEmoticonImage(kxEmoticonImageName(i), ratio);
            ASSERT_FALSE(image.isNull()) << i;
            EXPECT_EQ(image.deviceIndependentSize(), QSizeF(16, 16));
            EXPECT_EQ(image.width(), int(16 * ratio));
            images.push_back(image);
        }
        for (int i = 0; i < 48; ++i) {
            for (int j = i + 1; j < 48; ++j) EXPECT_NE(images[i], images[j]) << i << " and " << j;
        }
    }
    EXPECT_TRUE(kxEmoticonImage(QStringLiteral("Mazes_Mini_001")).isNull());
    EXPECT_TRUE(kxEmoticonImage(QStringLiteral("Mazes_Mini_050")).isNull());

    KXEmoticon large(QStringLiteral(":)"), QUrl(QStringLiteral("x")), QImage(64, 48, QImage::Format_ARGB32),
                     QStringLiteral("kx"));
    EXPECT_EQ(large.image().deviceIndependentSize().width(), 16);
}

}  // namespace
