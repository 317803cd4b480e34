// A name on one line of a given width: a stranger's mark is always whole,
// only the written name before it is shortened, and only an account too
// long for the line is shortened inside the mark.
#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "app/common/widgets/kxnameline.h"

namespace {

TEST(KXNameLine, AStrangersMarkStaysWholeAndOnlyTheWrittenNameIsShortened) {
    QFont font;
    font.setPointSizeF(10.5);
    const QFontMetrics metrics(font);
    std::string chang;
    for (int i = 0; i < 85; ++i) chang += "长";
    const KXShownName stranger{chang + "…", "mallory"};
    const QString mark = QString::fromStdString(stranger.mark());
    const int markWidth = metrics.horizontalAdvance(mark);
    for (const int width : {markWidth, markWidth + 20, markWidth + 120, 400, 800, 2000}) {
        SCOPED_TRACE(width);
        const QString line = kxFittedName(metrics, stranger, width);
        EXPECT_TRUE(line.endsWith(mark)) << line.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(line), width);
        EXPECT_EQ(kxFittedMark(metrics, stranger, width), mark);
    }
    // Wide enough for all of it: as it is.
    const KXShownName shortName{"王总 (CEO)", "mallory"};
    const QString whole = QString::fromStdString(shortName.written + " " + shortName.mark());
    EXPECT_EQ(kxFittedName(metrics, shortName, metrics.horizontalAdvance(whole)), whole);

    // A line narrower than the mark: the account shortened, "not in your
    // contacts" whole.
    const KXShownName longAccount{"Li", "a.very.long.account.name.of.the.service"};
    const QString frame = QString::fromStdString(kxStrangerMark(""));
    const QString fitted = kxFittedMark(metrics, longAccount, metrics.horizontalAdvance(frame) + 40);
    EXPECT_NE(fitted, QString::fromStdString(longAccount.mark()));
    EXPECT_TRUE(fitted.endsWith(frame.mid(frame.indexOf(QLatin1Char(','))))) << fitted.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(fitted), metrics.horizontalAdvance(frame) + 40);

    // Any other name is shortened at its end.
    const KXShownName colleague{"Li Lei", {}};
    EXPECT_EQ(kxFittedMark(metrics, colleague, 300), QString());
    EXPECT_EQ(kxFittedName(metrics, colleague, 300), "Li Lei");
    EXPECT_LE(metrics.horizontalAdvance(kxFittedName(metrics, KXShownName{chang, {}}, 100)), 100);
}

// Broken after its account for a line narrower than the mark: the head
// keeps the account whole while it fits, and the two parts with a blank
// between them are the whole mark.
TEST(KXNameLine, AMarkBrokenAfterItsAccountKeepsTheAccountWhole) {
    QFont font;
    font.setPointSizeF(10.5);
    const QFontMetrics metrics(font);
    const KXShownName stranger{"王总 (CEO)", "wang.zong4"};
    const KXMarkParts parts = kxFittedMarkParts(metrics, stranger, 400);
    EXPECT_EQ(parts.head + QLatin1Char(' ') + parts.tail, QString::fromStdString(stranger.mark()));
    EXPECT_TRUE(parts.head.contains(QStringLiteral("wang.zong4,"))) << parts.head.toStdString();
    EXPECT_FALSE(parts.tail.contains(QStringLiteral("wang"))) << parts.tail.toStdString();
    EXPECT_EQ(kxFittedMarkParts(metrics, stranger, metrics.horizontalAdvance(parts.head)).head, parts.head);

    // Only a head wider than the line shortens the account, in its middle.
    const int narrow = metrics.horizontalAdvance(parts.head) - 10;
    const KXMarkParts shortened = kxFittedMarkParts(metrics, stranger, narrow);
    EXPECT_LE(metrics.horizontalAdvance(shortened.head), narrow);
    EXPECT_TRUE(shortened.head.contains(QStringLiteral("…"))) << shortened.head.toStdString();
    EXPECT_TRUE(shortened.head.endsWith(QStringLiteral("4,"))) << shortened.head.toStdString();
    EXPECT_EQ(shortened.tail, parts.tail);

    const KXMarkParts none = kxFittedMarkParts(metrics, KXShownName{"Li Lei", {}}, 300);
    EXPECT_TRUE(none.head.isEmpty() && none.tail.isEmpty());
}

}  // namespace
