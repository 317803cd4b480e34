// Picture operations on small images with exact pixels: nine-part
// stretching, cuts, resizing, greyscale copies, re-encoding, loading, and
// the two drawing effects (which must leave the painter as they found it).
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/common/widgets/nsimageextension.h"

namespace {

// A 6 x 6 picture: 2-pixel corners red, edges green, a 2 x 2 blue centre.
QImage kxImageExtNinePatch() {
    QImage image(6, 6, QImage::Format_ARGB32);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            // A pixel on an edge in both directions is in a corner, in one direction on a side, in
            // neither in the centre.
            const bool edgeX = x < 2 || x >= 4, edgeY = y < 2 || y >= 4;
            image.setPixelColor(x, y, edgeX && edgeY ? Qt::red : (edgeX || edgeY ? Qt::green : Qt::blue));
        }
    return image;
}

// Each pixel a different colour.
QImage kxImageExtNumbered(int width, int height) {
    // The colours are distinct and valid up to 128 pixels a side, as the channels are twice the
    // coordinates and end at 255. The 100 x 80 picture used below reaches 198 and 158.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixelColor(x, y, QColor(x * 2, y * 2, 7));
    return image;
}

TEST(NSImageExtensionTest, StretchingKeepsCornersAndScalesEdgesAndCentre) {
    const QImage source = kxImageExtNinePatch();
    // With 2-pixel insets the corners keep their size and the 2 x 2 centre grows to 8 x 6,
    // covering x from 2 to 9 and y from 2 to 7.
    const QImage stretched = NSImageExtension::stretchableImageWithSize(source, QSize(12, 10), QMargins(2, 2, 2, 2));
    ASSERT_EQ(stretched.size(), QSize(12, 10));
    struct Probe {
        int x, y;
        Qt::GlobalColor color;
    };
    // Several probes sit right at a seam: (9, 7) is the last blue pixel, (9, 1) the last green one
    // before the right corner, and (0, 8) the first row of the bottom corner. A seam one pixel off
    // would fail.
    const Probe probes[] = {
        {0, 0, Qt::red},   {1, 1, Qt::red},   {11, 0, Qt::red},  {10, 9, Qt::red},  {0, 8, Qt::red},     // corners
        {2, 0, Qt::green}, {9, 1, Qt::green}, {5, 9, Qt::green}, {0, 5, Qt::green}, {11, 2, Qt::green},  // edges
        {2, 2, Qt::blue},  {9, 7, Qt::blue},  {6, 5, Qt::blue},                                          // centre
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(stretched.pixelColor(p.x, p.y), QColor(p.color));
    }

    // The source size reproduces the source; no insets scale the whole.
    const QImage same = NSImageExtension::stretchableImageWithSize(source, source.size(), QMargins(2, 2, 2, 2));
    // QImage equality also compares the format, so the result is converted to the source's first.
    // The colours are opaque and lose nothing by it.
    EXPECT_EQ(same.convertToFormat(QImage::Format_ARGB32), source);
    // With no insets the four pixels spread over the whole 8 x 8. Just the outermost pixels are
    // compared, so smoothing between the quarters is left open.
    QImage quarters(2, 2, QImage::Format_ARGB32);
    quarters.setPixelColor(0, 0, Qt::red);
    quarters.setPixelColor(1, 0, Qt::green);
    quarters.setPixelColor(0, 1, Qt::blue);
    quarters.setPixelColor(1, 1, Qt::yellow);
    const QImage whole = NSImageExtension::stretchableImageWithSize(quarters, QSize(8, 8), QMargins());
    EXPECT_EQ(whole.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(whole.pixelColor(7, 0), QColor(Qt::green));
    EXPECT_EQ(whole.pixelColor(0, 7), QColor(Qt::blue));
    EXPECT_EQ(whole.pixelColor(7, 7), QColor(Qt::yellow));

    // Insets wider than the target, an empty size, a null picture.
    EXPECT_EQ(NSImageExtension::stretchableImageWithSize(source, QSize(3, 3), QMargins(2, 2, 2, 2)).size(),
              QSize(3, 3));
    // Insets of 2 + 2 overrun the 3 x 3 target above and still give a picture of the asked size; a
    // zero width gives a null one.
    EXPECT_TRUE(NSImageExtension::stretchableImageWithSize(source, QSize(0, 5), QMargins()).isNull());
    EXPECT_TRUE(NSImageExtension::stretchableImageWithSize(QImage(), QSize(5, 5), QMargins()).isNull());
}

TEST(NSImageExtensionTest, CutsTakeTheirRectangleFromTheTopLeft) {
    const QImage source = kxImageExtNumbered(100, 80);
    const QImage corner = NSImageExtension::crop(source, QSize(30, 20));
    ASSERT_EQ(corner.size(), QSize(30, 20));
    EXPECT_EQ(corner.pixelColor(0, 0), source.pixelColor(0, 0));

    const QImage centred = NSImageExtension::crop(source, QSize(60, 60), true);
    ASSERT_EQ(centred.size(), QSize(60, 60));
    // The centred cut starts at (100 - 60) / 2 = 20 and (80 - 60) / 2 = 10, so its last pixel
    // comes from 20 + 59 = 79 and 10 + 59 = 69.
    EXPECT_EQ(centred.pixelColor(0, 0), source.pixelColor(20, 10));
    EXPECT_EQ(centred.pixelColor(59, 59), source.pixelColor(79, 69));
    // Leaving out the last argument means the cut from the top left.
    EXPECT_EQ(NSImageExtension::crop(source, QSize(60, 60), false), NSImageExtension::crop(source, QSize(60, 60)));

    // The rectangle runs to x = 109 and y = 89, while the picture ends at 99 and 79. The cut
    // shrinks to the common 10 x 10 and is not padded.
    const QImage part = NSImageExtension::crop(source, QRect(90, 70, 20, 20));  // half outside: what is inside
    ASSERT_EQ(part.size(), QSize(10, 10));
    EXPECT_EQ(part.pixelColor(0, 0), source.pixelColor(90, 70));
    // Starting at x = 200, it shares no pixel with the picture, and the result is null.
    EXPECT_TRUE(NSImageExtension::crop(source, QRect(200, 0, 5, 5)).isNull());
    EXPECT_TRUE(NSImageExtension::crop(QImage(), QRect(0, 0, 5, 5)).isNull());
}

TEST(NSImageExtensionTest, ResizingAndGreyCopies) {
    QImage orange(10, 6, QImage::Format_ARGB32);
    // A single colour survives any interpolation, so exact values can be compared although the
    // width grows from 10 to 25 while the height shrinks from 6 to 3.
    orange.fill(QColor(255, 128, 0));
    const QImage resized = NSImageExtension::resizeTo(orange, QSize(25, 3));
    ASSERT_EQ(resized.size(), QSize(25, 3));
    EXPECT_EQ(resized.pixelColor(12, 1), QColor(255, 128, 0));
    EXPECT_EQ(resized.pixelColor(24, 2), QColor(255, 128, 0));
    EXPECT_TRUE(NSImageExtension::resizeTo(orange, QSize()).isNull());

    // Size in device-independent pixels, truncated; transparency turns black.
    QImage picture(81, 80, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    // The left half is white above and mid grey below; the rest stays transparent.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 40; ++x) picture.setPixelColor(x, y, y < 40 ? QColor(Qt::white) : QColor(128, 128, 128));
    // At a ratio of 2 the 81 x 80 pixels measure 40.5 x 40, which is cut to 40 x 40. Pixel (5, 35)
    // of the result thus comes from around (10, 70), in the grey part, and (35, 5) from around
    // (70, 10), in the transparent one.
    picture.setDevicePixelRatio(2.0);
    const QImage gray = NSImageExtension::grayImage(picture);
    ASSERT_EQ(gray.size(), QSize(40, 40));
    EXPECT_EQ(gray.format(), QImage::Format_Grayscale8);
    EXPECT_FALSE(gray.hasAlphaChannel());
    EXPECT_EQ(qGray(gray.pixel(5, 5)), 255);
    EXPECT_EQ(qGray(gray.pixel(5, 35)), 128);
    EXPECT_EQ(qGray(gray.pixel(35, 5)), 0);  // was transparent
    EXPECT_TRUE(NSImageExtension::grayImage(QImage()).isNull());
}

TEST(NSImageExtensionTest, ReencodingAsJpegLosesAlphaAndMoreDetailAtLowerFactors) {
    QImage noisy(32, 32, QImage::Format_ARGB32);
    // A fixed seed gives the same noise on each run, and unsigned arithmetic wraps by definition.
    // Noise is hard on JPEG, so the loss differs clearly between the factors.
    unsigned seed = 7;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            seed = seed * 1103515245u + 12345u;
            noisy.setPixelColor(x, y, QColor(int(seed >> 24), int((seed >> 16) & 255), int((seed >> 8) & 255), 128));
        }
    // Sums the differences in red between a decoded picture and the source without its alpha; a
    // larger sum means more detail lost. One channel is enough to rank two results. It reads 32 x
    // 32 pixels, so the size has to be checked before it is called.
    auto error = [&noisy](const QImage& decoded) {
        double sum = 0;
        const QImage opaque = noisy.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) sum += std::abs(qRed(decoded.pixel(x, y)) - qRed(opaque.pixel(x, y)));
        return sum;
    };
    const QImage best = NSImageExtension::imageCompressedByFactor(noisy, 1.0f);
    const QImage worst = NSImageExtension::imageCompressedByFactor(noisy, 0.0f);
    ASSERT_EQ(best.size(), noisy.size());
    EXPECT_FALSE(best.hasAlphaChannel());
    EXPECT_LT(error(best), error(worst));
    // Out-of-range factors are clamped, not refused.
    EXPECT_EQ(NSImageExtension::imageCompressedByFactor(noisy, 7.0f), best);
    // NaN compares false with everything and slips through a plain clamp, so it needs its own
    // rule: it counts as the lowest factor.
    EXPECT_EQ(NSImageExtension::imageCompressedByFactor(noisy, std::numeric_limits<float>::quiet_NaN()), worst);
    EXPECT_TRUE(NSImageExtension::imageCompressedByFactor(QImage(), 1.0f).isNull());
}

TEST(NSImageExtensionTest, LoadingFromFilesAndTheResourceFolderOnly) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QDir(folder.path()).mkdir("res");
    QImage green(3, 2, QImage::Format_ARGB32);
    green.fill(Qt::green);
    ASSERT_TRUE(green.save(folder.filePath("res/pic.png")));
    // A valid picture beside the resource folder: when its name gives null below, the cause is
    // where it lies and not what it holds.
    ASSERT_TRUE(green.save(folder.filePath("outside.png")));
    QFile notAPicture(folder.filePath("res/text.png"));
    ASSERT_TRUE(notAPicture.open(QIODevice::WriteOnly));
    notAPicture.write("hello");
    // Closing writes the buffered text out, so the loader meets a real file that is no picture.
    notAPicture.close();

    EXPECT_EQ(NSImageExtension::newImageFromURL(QUrl::fromLocalFile(folder.filePath("res/pic.png"))).size(),
              QSize(3, 2));
    EXPECT_TRUE(NSImageExtension::newImageFromURL(QUrl::fromLocalFile(folder.filePath("missing.png"))).isNull());
    EXPECT_TRUE(NSImageExtension::newImageFromURL(QUrl("http://127.0.0.1:9/pic.png")).isNull());

    NSImageExtension::setResourceFolder(folder.filePath("res"));
    EXPECT_EQ(NSImageExtension::newImageFromResource("pic.png").pixelColor(0, 0), QColor(Qt::green));
    // The last name steps into a folder and then out twice, so looking at its beginning alone
    // would not show that it leaves the resource folder.
    for (const char* name : {"text.png", "", "../outside.png", "sub/../../outside.png"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(NSImageExtension::newImageFromResource(QString::fromLatin1(name)).isNull());
    }
    EXPECT_TRUE(NSImageExtension::newImageFromResource(folder.filePath("outside.png")).isNull());  // absolute
    // The folder is static state shared by the whole process; without this, later tests would look
    // in the temporary folder after it is gone.
    NSImageExtension::setResourceFolder(QString());
}

TEST(NSImageExtensionTest, DrawingEffectsStayInsideAndRestoreThePainter) {
    QImage mark(20, 20, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    QPainter markPainter(&mark);
    // The black square covers 4 to 15 of the mark. Drawn at its own size from (10, 10), it lands
    // on 14 to 25 of the canvas.
    markPainter.fillRect(QRect(4, 4, 12, 12), Qt::black);
    markPainter.end();

    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // Not the default of 1, so a painter merely reset to its defaults would be noticed.
    painter.setOpacity(0.75);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    NSImageExtension::drawEtchedInRect(painter, mark, QRectF(10, 10, 20, 20));
    EXPECT_DOUBLE_EQ(painter.opacity(), 0.75);
    EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_SourceOver);
    EXPECT_FALSE(painter.hasClipping());
    painter.setOpacity(1.0);
    // This square ends at 7 and the etched one starts at 10, so both effects can be checked on one
    // canvas.
    NSImageExtension::drawInnerShadow(painter, QRectF(0, 0, 8, 8));
    painter.end();

    EXPECT_EQ(canvas.pixelColor(12, 12).alpha(), 0);  // outside the mark
    EXPECT_EQ(canvas.pixelColor(35, 35).alpha(), 0);  // outside both
    const QColor middle = canvas.pixelColor(20, 22);
    EXPECT_GT(middle.alpha(), 0);
    EXPECT_EQ(middle.red(), middle.green());
    // A quarter of 255 is about 64 and a half about 128; the bounds leave a little room for
    // rounding.
    EXPECT_GE(middle.red(), 60);  // between a quarter and a half white
    EXPECT_LE(middle.red(), 130);
    EXPECT_LT(canvas.pixelColor(20, 14).red(), middle.red());  // the shadow along the top

    // The inner shadow darkens the edge, not the middle.
    EXPECT_GT(canvas.pixelColor(0, 4).alpha(), canvas.pixelColor(4, 4).alpha());
}

}  // namespace
