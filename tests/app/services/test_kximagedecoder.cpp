// Head pictures in memory decoded by the reader their first bytes name: each
// format a head picture arrives as decodes to the picture written, any other
// is not decoded at all, and bytes that only start like a picture give a
// null image; a picture whose decoding would hold more than a head picture
// may, or a JPEG of more scans than a real picture has, is refused from its
// own bytes, whatever its directory says, and a long decode is told from a
// quick one; a decode gives up as the process ends.
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

TEST(KXImageDecoder, HeadPictureFormatsDecodeToThePictureWrittenAndNoOtherDecodes) {
    const QImage picture = kxImageDecoderPicture();
    struct Case {
        const char* writtenAs;
        const char* named;
        bool decodes;
        bool lossless;
    };
    for (const Case& c : {Case{"PNG", "png", true, true}, Case{"BMP", "bmp", true, true},
                          Case{"JPEG", "jpeg", true, false}, Case{"ICO", "", true, true},
                          // Qt reads it, but no header of ours checks its size.
                          Case{"PPM", "", false, true}}) {
        SCOPED_TRACE(c.writtenAs);
        const QByteArray bytes = kxImageDecoderBytes(picture, c.writtenAs);
        EXPECT_EQ(kxImageFormatOf(bytes), QByteArray(c.named));
        const QImage decoded = kxDecodeImage(bytes);
        if (!c.decodes) {
            EXPECT_TRUE(decoded.isNull());
            continue;
        }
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

// A colleague may upload any picture as the head picture: one whose decoding
// would hold more than a head picture may is refused from its own header,
// before any pixel is filled (a 64,000 x 64,000 canvas of 500 KB took tens
// of seconds decoding; an ICO listing 16 x 16 and holding 6,000 x 6,000
// pixels, 6 s and 677 MB; a progressive JPEG of 10,954 x 10,954, 13 s and
// 1.5 GB), and a large one is decoded at a head picture's size.
struct KXImageDecoderHeadCase {
    const char* name;
    std::string bytes;
    QSize decoded;  // empty: refused
};

// Each case decoded as a head picture: refused from its header, long before
// a decode would be (seconds), also under the sanitizers; or decoded at the
// size given.
void kxImageDecoderExpectHeadDecodes(const std::vector<KXImageDecoderHeadCase>& cases) {
    for (const KXImageDecoderHeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const QImage image = kxDecodeImage(QByteArray::fromStdString(c.bytes));
        if (c.decoded.isEmpty()) {
            EXPECT_TRUE(image.isNull());
            EXPECT_LT(timer.elapsed(), 2000);
        } else {
            EXPECT_EQ(image.size(), c.decoded);
        }
    }
}

TEST(KXImageDecoder, PicturesBeyondAHeadPicturesBoundsAreRefusedFromTheirOwnHeaders) {
    kxImageDecoderExpectHeadDecodes({
        {"a canvas of 64,000 x 64,000 (RGB)", kxtest::kxtestCanvasPng(64000, 64000, true), QSize()},
        {"a canvas of 5,000 x 4,000 (RGB)", kxtest::kxtestCanvasPng(5000, 4000, true), QSize()},
        {"an ICO listing 16 x 16 holding 6,000 x 6,000",
         kxtest::kxtestIco(16, kxtest::kxtestSolidPng(6000, 6000, 230, 20, 200)), QSize()},
        {"an ICO listing 16 x 16 holding 64 x 64", kxtest::kxtestIco(16, kxtest::kxtestSolidPng(64, 64, 230, 20, 200)),
         QSize(64, 64)},
        {"a progressive JPEG of 10,954 x 10,954", kxtest::kxtestProgressiveJpeg(10954, 10954, 230, 20, 200), QSize()},
        {"a progressive JPEG of 2,048 x 1,536", kxtest::kxtestProgressiveJpeg(2048, 1536, 230, 20, 200),
         QSize(1024, 768)},
        // Its decoder goes through the picture at each scan: 100,000 of them
        // (1.5 MB) took minutes.
        {"a progressive JPEG of 2,048 x 1,536 in 100,000 more scans",
         kxtest::kxtestProgressiveJpeg(2048, 1536, 230, 20, 200, 63, 100000), QSize()},
        {"a progressive JPEG of 2,048 x 1,536 in 300 more scans",
         kxtest::kxtestProgressiveJpeg(2048, 1536, 230, 20, 200, 63, 300), QSize(1024, 768)},
        {"a picture of 3,000 x 2,000", kxtest::kxtestNoisyPng(3000, 2000), QSize(1024, 682)},
        {"a picture of 300 x 200", kxtest::kxtestNoisyPng(300, 200), QSize(300, 200)},
    });
}

// A PNG Qt's reader reads whole (interlaced, or of 16 bits a sample) and then
// copies to scale is counted at what it holds so: refused from its header
// where that passes a head picture's bound, decoded at a head picture's size
// where not. (Qt scales such a picture on its own pooled threads.)
TEST(KXImageDecoder, PngsReadWholeAreCountedAtWhatTheirReaderHolds) {
    static const unsigned char kHeadRgba[4] = {230, 20, 200, 255};
    kxImageDecoderExpectHeadDecodes({
        // Read whole, then premultiplied to be scaled: 72 MB...
        {"an interlaced RGBA PNG of 3,000 x 3,000", kxtest::kxtestSolidPngOf(3000, 3000, 8, 6, true, kHeadRgba),
         QSize()},
        // ...and 16 bits a sample, twice that a pixel.
        {"a 16-bit RGBA PNG of 2,100 x 2,100", kxtest::kxtestSolidPngOf(2100, 2100, 16, 6, false, kHeadRgba), QSize()},
        {"an interlaced RGBA PNG of 2,000 x 2,000", kxtest::kxtestSolidPngOf(2000, 2000, 8, 6, true, kHeadRgba),
         QSize(1024, 1024)},
    });
}

}  // namespace

// Which lane a head picture decodes on: a picture that holds much, reads
// many pixels or goes through many blocks in its scans takes long.
TEST(KXImageDecoder, ALongDecodeIsToldFromItsHeaderAndScans) {
    struct Case {
        const char* name;
        std::string bytes;
        KXHeadImageDecode decode;
    };
    const Case cases[] = {
        {"a picture of 300 x 200", kxtest::kxtestNoisyPng(300, 200), KXHeadImageDecode::Quick},
        {"a picture of 1,500 x 1,500, decoded whole", kxtest::kxtestCanvasPng(1500, 1500, true),
         KXHeadImageDecode::Quick},
        {"a picture of 3,000 x 2,000, decoded whole", kxtest::kxtestCanvasPng(3000, 2000, true),
         KXHeadImageDecode::Long},
        {"a progressive JPEG of 1,280 x 960 in 7 scans", kxtest::kxtestProgressiveJpeg(1280, 960, 1, 2, 3, 2),
         KXHeadImageDecode::Quick},
        {"a progressive JPEG of 1,280 x 960 in 190 scans", kxtest::kxtestProgressiveJpeg(1280, 960, 1, 2, 3),
         KXHeadImageDecode::Quick},
        {"a progressive JPEG of 1,280 x 960 in 290 scans", kxtest::kxtestProgressiveJpeg(1280, 960, 1, 2, 3, 63, 100),
         KXHeadImageDecode::Long},
        {"a progressive JPEG of 2,048 x 1,536 in 7 scans (19 MB of coefficients)",
         kxtest::kxtestProgressiveJpeg(2048, 1536, 1, 2, 3, 2), KXHeadImageDecode::Long},
        {"a progressive JPEG of 2,048 x 1,536 in 100,190 scans",
         kxtest::kxtestProgressiveJpeg(2048, 1536, 1, 2, 3, 63, 100000), KXHeadImageDecode::Refused},
        {"not a picture", "not a picture at all", KXHeadImageDecode::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kxHeadImageDecodeOf(QByteArray::fromStdString(c.bytes)), c.decode);
    }
}

// The end of the process: a decode under way gives up at its next read of
// the picture (30 MB of noise, read as it decodes), one asked for after
// gives nothing, and neither takes the time of a decode. In a child
// process, as the stop is for good.
TEST(KXImageDecoderDeathTest, ADecodeGivesUpAsTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QByteArray slow = QByteArray::fromStdString(kxtest::kxtestNoisyPng(3200, 3125));
    EXPECT_EXIT(
        {
            QElapsedTimer whole;
            whole.start();
            const bool decoded = !kxDecodeImage(slow).isNull();
            const qint64 wholeMs = whole.elapsed();
            QImage image;
            QElapsedTimer stopped;
            std::thread decode([&] { image = kxDecodeImage(slow); });
            // Once a part of the decode has passed.
            QThread::msleep(std::max<qint64>(1, wholeMs / 4));
            stopped.start();
            kxStopImageDecoding();
            decode.join();
            const qint64 stoppedMs = stopped.elapsed();
            const bool after = kxDecodeImage(slow).isNull();
            std::fprintf(stderr, "whole %lld ms, given up in %lld ms\n", static_cast<long long>(wholeMs),
                         static_cast<long long>(stoppedMs));
            std::exit(decoded && image.isNull() && after && stoppedMs < wholeMs / 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "given up");
}
