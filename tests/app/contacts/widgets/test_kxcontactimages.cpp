// The contacts views' picture lookup: every name drawn at the asked size,
// anything else refused.
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <iostream>

#include "app/contacts/widgets/kxcontactimages.h"
#include "tests/support/temphome.h"

namespace {

// Asks kxContactImage for pictures by name, side and pixel ratio and checks the pixmap that comes
// back. Listed names must give a non-null pixmap of the right size with something solid on it;
// other names, and sides or ratios of zero or less, must give a null one. The counting helper
// takes a pixel as opaque above alpha 200, so faint smoothed edges do not count, and it serves
// both to prove that something was drawn and to prove that the separator is thin. The last test
// lays the pictures out on one sheet to be looked at.
int kxContactImagesTestOpaquePixels(const QImage& image) {
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 200) ++opaque;
    return opaque;
}

}  // namespace

TEST(KXContactImagesTest, EveryNameIsDrawnAtTheAskedSideAndRatio) {
    const QStringList names = kxContactImageNames();
    // The count is pinned, so adding or removing a picture means changing this number too.
    ASSERT_EQ(names.size(), 18);
    for (const QString& name : names) {
        for (const int side : {12, 51, 120}) {
            for (const qreal ratio : {1.0, 2.0}) {
                SCOPED_TRACE(name.toStdString() + " side " + std::to_string(side) + " ratio " + std::to_string(ratio));
                const QPixmap pixmap = kxContactImage(name, side, ratio);
                ASSERT_FALSE(pixmap.isNull());
                // The pixmap holds device pixels: side 51 at ratio 2 gives 102 by 102, while the
                // device independent size below stays 51 by 51.
                EXPECT_EQ(pixmap.size(), QSize(side, side) * ratio);
                EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(side, side));
                EXPECT_GT(kxContactImagesTestOpaquePixels(pixmap.toImage()), 0);
            }
        }
    }
    // A group and a discussion are told apart from a person at a glance.
    const QImage person = kxContactImage(QStringLiteral("head_geren_big"), 51).toImage();
    EXPECT_NE(kxContactImage(QStringLiteral("head_qun_big"), 51).toImage(), person);
    EXPECT_NE(kxContactImage(QStringLiteral("taolun"), 51).toImage(), person);
    EXPECT_NE(kxContactImage(QStringLiteral("head_zu_big"), 51).toImage(), person);
    // The profile border is a ring: its middle shows the head picture through.
    const QImage ring = kxContactImage(QStringLiteral("contact_bigProfile_border"), 80).toImage();
    EXPECT_EQ(qAlpha(ring.pixel(40, 40)), 0);
    // The separator is thin.
    EXPECT_LT(kxContactImagesTestOpaquePixels(kxContactImage(QStringLiteral("login_xian"), 64).toImage()), 64 * 4);
}

TEST(KXContactImagesTest, UnknownAndHostileNamesAndBadSizesGiveNothing) {
    // Names must match exactly: a wrong case, a trailing space or an invisible direction mark is
    // enough to be refused, as are paths, URLs and a null string.
    const QStringList refused{QString(),
                              QStringLiteral("nope"),
                              QStringLiteral("../x"),
                              QStringLiteral("../head_qun_big"),
                              QStringLiteral("/etc/passwd"),
                              QStringLiteral("a#b"),
                              QStringLiteral("5#local"),
                              QStringLiteral("5#local_big/../x"),
                              QStringLiteral("http://x"),
                              QStringLiteral("file:///etc/passwd"),
                              QStringLiteral(":/images/qun"),
                              QStringLiteral("QUN"),
                              QStringLiteral("qun "),
                              QStringLiteral("taolun\u202e"),
                              QString(10000, QLatin1Char('q'))};
    for (const QString& name : refused) {
        // Cut to 40 characters so that the 10000 character name does not flood a failure message.
        SCOPED_TRACE(name.left(40).toStdString());
        EXPECT_TRUE(kxContactImage(name, 40).isNull());
    }
    for (const int side : {0, -1}) EXPECT_TRUE(kxContactImage(QStringLiteral("qun"), side).isNull());
    EXPECT_TRUE(kxContactImage(QStringLiteral("5#local_big"), 40, 0).isNull());
    EXPECT_TRUE(kxContactImage(QStringLiteral("close_pd_color"), 40, -1).isNull());
}

TEST(KXContactImagesTest, SheetOfAllPictures) {
    TempFolder folder("kx-contact-images");
    const QStringList names = kxContactImageNames();
    const QList<int> sides{16, 32, 64, 128};
    // A cell fits its largest picture exactly: 12 for the label line plus 128 makes 140.
    const int cell = 140;
    QImage sheet(cell * sides.size(), cell * names.size(), QImage::Format_ARGB32);
    sheet.fill(QColor(236, 239, 241));
    QPainter painter(&sheet);
    for (int row = 0; row < names.size(); ++row) {
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, row * cell, cell * sides.size(), 12), Qt::AlignLeft, names[row]);
        // Drawn at ratio 2, a picture still covers its logical side on the sheet, so side 128
        // stays inside its cell although it holds 256 pixels across.
        for (int column = 0; column < sides.size(); ++column)
            painter.drawPixmap(column * cell + 4, row * cell + 12, kxContactImage(names[row], sides[column], 2.0));
    }
    painter.end();
    const QString path = QString::fromStdString(folder.path()) + QStringLiteral("/contact-images.png");
    ASSERT_TRUE(sheet.save(path));
    EXPECT_GT(QFileInfo(path).size(), 0);
    std::cout << "[sheet] " << path.toStdString() << std::endl;
}
