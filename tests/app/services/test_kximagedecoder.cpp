// Pictures in memory decoded by the reader their first bytes name: each
// common format is named and decodes to the picture written, one that is
// not named still decodes through Qt's detection, and bytes that only
// start like a picture give a null image.
#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <string>

#include "app/storage/services/kximagedecoder.h"
#include "tests/support/hostilepictures.h"

namespace {

// A small picture with distinct pixels, so a wrong decoder shows.
QImage kxImageDecoderPicture() {
    QImage image(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 36, y * 60, 200 - x * 20));
    return image;
}

QByteArray kxImageDecoderBytes(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

TEST(KXImageDecoder, CommonFormatsAreNamedAndDecodeToThePictureWritten) {
    const QImage picture = kxImageDecoderPicture();
    struct Case {
        const char* writtenAs;
        const char* named;
        bool lossless;
    };
    for (const Case& c :
         {Case{"PNG", "png", true}, Case{"BMP", "bmp", true}, Case{"JPEG", "jpeg", false}, Case{"PPM", "", true}}) {
        SCOPED_TRACE(c.writtenAs);
        const QByteArray bytes = kxImageDecoderBytes(picture, c.writtenAs);
        EXPECT_EQ(kxImageFormatOf(bytes), QByteArray(c.named));
        const QImage decoded = kxDecodeImage(bytes);
        ASSERT_EQ(decoded.size(), picture.size());
        if (c.lossless) {
            EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), picture);
        }
    }
    EXPECT_EQ(kxImageFormatOf("GIF89a\x01\x00"), QByteArray("gif"));
    EXPECT_EQ(kxImageFormatOf("GIF87a"), QByteArray("gif"));
}

TEST(KXImageDecoder, BytesThatOnlyStartLikeAPictureGiveANullImage) {
    const QByteArray png = kxImageDecoderBytes(kxImageDecoderPicture(), "PNG");
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\x89PNG\r\n\x1a\n", 8), png.left(8) + QByteArray(64, 'x'),
                                    QByteArray("\xff\xd8\xff", 3) + QByteArray(40, '\0'),
                                    QByteArray("BM") + QByteArray(10, '\xff'), QByteArray("not a picture at all")}) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        EXPECT_TRUE(kxDecodeImage(bytes).isNull());
    }
}

// A colleague's card may carry any picture as the head picture: one too
// large to be a head picture is refused from its header, before any pixel
// is filled (a 64,000 x 64,000 canvas of 500 KB took tens of seconds
// decoding), and a large one is decoded at a head picture's size.
TEST(KXImageDecoder, PicturesBeyondAHeadPicturesBoundsAreRefusedOrScaledFromTheirHeaders) {
    struct Case {
        const char* name;
        std::string bytes;
        QSize decoded;  // empty: refused
    };
    const Case cases[] = {
        {"a canvas of 64,000 x 64,000 (RGB)", kxtest::kxtestCanvasPng(64000, 64000, true), QSize()},
        {"a canvas of 5,000 x 4,000 (RGB)", kxtest::kxtestCanvasPng(5000, 4000, true), QSize()},
        {"a picture of 3,000 x 2,000", kxtest::kxtestNoisyPng(3000, 2000), QSize(1024, 682)},
        {"a picture of 300 x 200", kxtest::kxtestNoisyPng(300, 200), QSize(300, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = kxDecodeImage(QByteArray::fromStdString(c.bytes));
        if (c.decoded.isEmpty()) {
            EXPECT_TRUE(image.isNull());
        } else {
            EXPECT_EQ(image.size(), c.decoded);
        }
    }
}

}  // namespace
