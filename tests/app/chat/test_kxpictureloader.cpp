// Chat pictures within bounds: what each picture a colleague may send is
// taken for, how long it takes to find out and to decode, and how the log
// shows it while it decodes off the main thread.
#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxpictureloader.h"
#include "platform/testmainloop.h"
#include "tests/app/chat/kxmessagelogtestsupport.h"
#include "tests/support/hostilepictures.h"
#include "tests/support/sanitizedbuild.h"
#include "tests/support/temphome.h"

namespace {

using State = KXPictureInfo::State;

class PictureLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = QString::fromStdString(m_folder.path()) + "/";
        KXChatImageHelper::setAccountFolder(folder);
    }
    void TearDown() override { KXChatImageHelper::setAccountFolder(QString()); }

    QString write(const QString& name, const std::string& bytes) {
        std::ofstream((folder + name).toStdString(), std::ios::binary) << bytes;
        return folder + name;
    }
    QString save(const QString& name, const QImage& image, const char* format) {
        EXPECT_TRUE(image.save(folder + name, format)) << name.toStdString();
        return folder + name;
    }
    static QImage solid(int width, int height, QColor colour) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    TempFolder m_folder{"kx-pictureloader"};
    QString folder;
};

// What answers from the header alone must answer long before a decode of
// the canvases here (tens of seconds) would: a wide bound tells them apart
// on a loaded machine and under the sanitizers; the header's own time is a
// benchmark's.
constexpr qint64 kHeaderOnlyMs = 2000;

// The one colour of the PNGs written here.
const unsigned char kLoaderRgba[4] = {200, 30, 40, 255};

TEST_F(PictureLoaderTest, EachPictureIsTakenForWhatItsHeaderSaysWithinTheBounds) {
    const std::string png = [] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        solid(640, 400, Qt::red).save(&buffer, "PNG");
        return bytes.toStdString();
    }();
    struct Case {
        QString path;
        State state;
        QSize size;       // from the header
        QSize decodedAt;  // asked for
        QSize decoded;    // what comes out; empty: null
    } cases[] = {
        {save("normal.png", solid(640, 400, Qt::red), "PNG"), State::Ok, QSize(640, 400), QSize(320, 200),
         QSize(320, 200)},
        {save("camera.jpg", solid(800, 600, Qt::blue), "JPEG"), State::Ok, QSize(800, 600), QSize(), QSize(800, 600)},
        {write("drawing.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01"
                                          "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                                          43)),
         State::Ok, QSize(1, 1), QSize(), QSize(1, 1)},
        {save("scan.bmp", solid(30, 20, Qt::green), "BMP"), State::Ok, QSize(30, 20), QSize(15, 10), QSize(15, 10)},
        // A PNG saved under another type's name decodes as what it holds.
        {write("renamed.unknown", png), State::Ok, QSize(640, 400), QSize(), QSize(640, 400)},
        // Within the bounds: 30 MB of noise.
        {write("noisy.png", kxtest::kxtestNoisyPng(3200, 3200)), State::Ok, QSize(3200, 3200), QSize(400, 400),
         QSize(400, 400)},
        // A progressive JPEG keeps its coefficients whatever the size asked
        // for: within the bounds at 3 megapixels...
        {write("progressive.jpg", kxtest::kxtestProgressiveJpeg(2048, 1536, 10, 20, 30)), State::Ok, QSize(2048, 1536),
         QSize(512, 384), QSize(512, 384)},
        // ...and beyond them.
        {write("panorama.jpg", kxtest::kxtestProgressiveJpeg(12000, 10000, 10, 20, 30)), State::TooLarge,
         QSize(12000, 10000), QSize(), QSize()},
        // Beyond them: never decoded.
        {write("canvas.png", kxtest::kxtestCanvasPng(64000, 64000)), State::TooLarge, QSize(64000, 64000), QSize(),
         QSize()},
        {write("wide.png", kxtest::kxtestCanvasPng(30000, 3000)), State::TooLarge, QSize(30000, 3000), QSize(),
         QSize()},
        {write("padded.png", kxtest::kxtestPaddedPng(100, 100, std::size_t(KXPictureBounds::kMaxBytes))),
         State::TooLarge, QSize(100, 100), QSize(), QSize()},
        // A JPEG whose metadata goes on past the header bound.
        {write(
             "metadata.jpg", std::string("\xff\xd8", 2) +
                                 [] {
                                     std::string segments;
                                     const std::string payload(65533, 'm');
                                     for (int i = 0; i < 20; ++i)
                                         segments += std::string("\xff\xe2\xff\xff", 4) + payload;
                                     return segments;
                                 }()),
         State::TooLarge, QSize(), QSize(), QSize()},
        // Read whole before it is scaled, and premultiplied to be scaled:
        // within the bounds at 4 megapixels, beyond them at 40 (307 MiB).
        {write("interlaced.png", kxtest::kxtestSolidPngOf(2000, 2000, 8, 6, true, kLoaderRgba)), State::Ok,
         QSize(2000, 2000), QSize(500, 500), QSize(500, 500)},
        {write("interlaced-large.png", kxtest::kxtestSolidPngOf(6300, 6300, 8, 6, true, kLoaderRgba)), State::TooLarge,
         QSize(6300, 6300), QSize(), QSize()},
        {write("deep.png", kxtest::kxtestSolidPngOf(6300, 6300, 16, 6, true, kLoaderRgba)), State::TooLarge,
         QSize(6300, 6300), QSize(), QSize()},
        // Broken or no pictures.
        {write("truncated.png", png.substr(0, 20)), State::NotAPicture, QSize(), QSize(), QSize()},
        {write("lying.png", kxtest::pngHeader(640, 400, 8, 2) + std::string(100, '\0')), State::Ok, QSize(640, 400),
         QSize(), QSize()},
        {write("words.png", "not a picture at all"), State::NotAPicture, QSize(), QSize(), QSize()},
        {write("drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='72' height='44'/>"), State::NotAPicture,
         QSize(), QSize(), QSize()},
        {folder + "missing.png", State::Missing, QSize(), QSize(), QSize()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QElapsedTimer timer;
        timer.start();
        const KXPictureInfo info = kxInspectPictureFile(c.path);
        EXPECT_EQ(info.state, c.state);
        EXPECT_EQ(info.size, c.size);
        EXPECT_EQ(kxPictureInfo(c.path).state, c.state);
        // The header alone.
        EXPECT_LT(timer.elapsed(), kHeaderOnlyMs);
        timer.restart();
        const QImage image = kxDecodePictureFile(c.path, c.decodedAt);
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.decoded);
        // Beyond the bounds nothing is decoded: answered at once.
        if (c.state != State::Ok) {
            EXPECT_LT(timer.elapsed(), kHeaderOnlyMs);
        }
        // The log shows what the file holds, or a placeholder of its kind.
        const QSize shown = KXChatImageHelper::shownImageSize(c.path);
        const QSize expected = c.state == State::Ok         ? c.size
                               : c.state == State::TooLarge ? KXChatImageHelper::tooLargeImage().size()
                                                            : KXChatImageHelper::placeholderImage().size();
        EXPECT_EQ(shown, expected);
    }
}

TEST_F(PictureLoaderTest, QtRefusesWhatTheBoundsRefuseOnceTheAllocationLimitIsSet) {
    const int before = QImageReader::allocationLimit();
    kxSetPictureAllocationLimit();
    EXPECT_EQ(QImageReader::allocationLimit(), KXPictureBounds::kAllocationLimitMB);
    // The largest picture decoded whole fits the limit...
    EXPECT_LE(KXPictureBounds::kMaxPixels * 4, qint64(KXPictureBounds::kAllocationLimitMB) << 20);
    // ...and a canvas beyond it is refused by Qt's own reader at once.
    const QString canvas = write("canvas.png", kxtest::kxtestCanvasPng(40000, 40000));
    QElapsedTimer timer;
    timer.start();
    QImageReader reader(canvas);
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_LT(timer.elapsed(), kHeaderOnlyMs);
    QImageReader::setAllocationLimit(before);
}

// The most memory one decode of the PNG `bytes` at `pixels` held: the peak
// of the process's resident size over the decode (large blocks mapped anew,
// as kx's main() has them), after `warmUp` was decoded the same way, so that
// what any decode costs once (the decoders' code read in, their first
// buffers, the threads that convert and scale) is not counted. Meant for a
// process of its own: another's freed memory would be used again uncounted.
qint64 kxPeakOfOneDecode(const std::string& warmUp, const std::string& bytes, QSize pixels) {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    const auto resident = [](const char* field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field))) * 1024;
        return -1LL;
    };
    const auto decode = [&](const std::string& picture) {
        QByteArray data = QByteArray::fromStdString(picture);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        reader.setScaledSize(pixels);
        return !reader.read().isNull();
    };
    decode(warmUp);
    const qint64 before = resident("VmRSS:");
    // Writing 5 resets the peak to the resident size now.
    std::ofstream("/proc/self/clear_refs") << "5";
    if (!decode(bytes) || before < 0) return -1;
    return resident("VmHWM:") - before;
}

// What Qt's PNG reader really holds, measured, stays within what the bounds
// count for it: read row by row, or whole before it is scaled (interlaced,
// 16 bits a sample, a palette or grey) and copied to be scaled. An
// interlaced RGBA picture was counted at half of what it held. Each decode
// in a process of its own (started anew: a child forked from this one would
// wait for threads of Qt's pool that are not there), which tells what it
// held by its exit code, in half mebibytes.
TEST(PictureLoaderDeathTest, WhatQtsReaderHoldsForAPngStaysWithinWhatIsCountedForIt) {
    if (kxtest::kSanitizedBuild) GTEST_SKIP() << "a sanitizer's memory is not the decoder's";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr qint64 kUnit = qint64(512) << 10;
    struct Case {
        const char* name;
        int depth, colour;
        bool interlaced;
    } cases[] = {
        {"8-bit RGB, row by row", 8, 2, false},  {"8-bit RGBA, interlaced", 8, 6, true},
        {"8-bit RGB, interlaced", 8, 2, true},   {"16-bit RGBA", 16, 6, false},
        {"16-bit RGB, interlaced", 16, 2, true}, {"8-bit palette", 8, 3, false},
        {"16-bit grey", 16, 0, false},           {"8-bit grey and alpha, interlaced", 8, 4, true},
    };
    const QSize shown(600, 600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = kxtest::kxtestSolidPngOf(2400, 2400, c.depth, c.colour, c.interlaced, kLoaderRgba);
        const std::string warmUp = kxtest::kxtestSolidPngOf(64, 64, c.depth, c.colour, c.interlaced, kLoaderRgba);
        const auto counted = qint64(kxPictureDecodeBytes(kxReadPictureHeader(bytes, true), 600, 600));
        int units = -1;
        EXPECT_EXIT(
            {
                const qint64 held = kxPeakOfOneDecode(warmUp, bytes, shown);
                std::exit(held < 0 ? 255 : int(std::min<qint64>(254, (held + kUnit - 1) / kUnit)));
            },
            [&](int status) {
                units = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return units >= 0 && units != 255;
            },
            "");
        // The process started anew also passes the cases before its own.
        if (units < 0) continue;
        std::cout << c.name << ": held " << units * 512 << " KiB at most, counted " << (counted >> 10) << " KiB"
                  << std::endl;
        // Besides what no picture's size changes: the reader's rows, its
        // inflater, the stacks of the threads that scale (up to 0.9 MiB).
        EXPECT_LE(units * kUnit, counted + (qint64(2) << 20));
    }
}

TEST_F(PictureLoaderTest, DecodesOffTheMainThreadOnceForEveryoneWaiting) {
    const QString path = save("p.png", solid(200, 100, Qt::red), "PNG");
    KXPictureDecoder decoder;
    QObject first, second;
    std::vector<std::pair<int, QSize>> answers;
    Qt::HANDLE decodedOn = nullptr;
    decoder.decode(path, QSize(100, 50), &first, [&](const QImage& image) {
        answers.push_back({1, image.size()});
        decodedOn = QThread::currentThreadId();
    });
    decoder.decode(path, QSize(100, 50), &second, [&](const QImage& image) { answers.push_back({2, image.size()}); });
    EXPECT_EQ(decoder.pendingCount(), 1);  // one decode for both
    EXPECT_TRUE(answers.empty());          // never answered within the call
    ASSERT_TRUE(decoder.waitForIdle(10000));
    EXPECT_EQ(answers, (std::vector<std::pair<int, QSize>>{{1, QSize(100, 50)}, {2, QSize(100, 50)}}));
    EXPECT_EQ(decodedOn, QThread::currentThreadId());  // answered on the main thread

    // A context asking for another size no longer waits for the first; one
    // that is gone hears nothing.
    answers.clear();
    {
        QObject gone;
        decoder.decode(path, QSize(50, 25), &gone, [&](const QImage& image) { answers.push_back({3, image.size()}); });
    }
    decoder.decode(path, QSize(40, 20), &first, [&](const QImage& image) { answers.push_back({1, image.size()}); });
    decoder.decode(path, QSize(20, 10), &first, [&](const QImage& image) { answers.push_back({1, image.size()}); });
    decoder.decode(path, QSize(), &second, [&](const QImage& image) { answers.push_back({2, image.size()}); });
    ASSERT_TRUE(decoder.waitForIdle(10000));
    std::sort(answers.begin(), answers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_EQ(answers, (std::vector<std::pair<int, QSize>>{{1, QSize(20, 10)}, {2, QSize(200, 100)}}));
}

// A picture that takes seconds to decode (a progressive JPEG of 25
// megapixels in 190 scans, 150 MB of coefficients) goes to the lane of large
// pictures: a small one asked for after it is answered first, while it is
// still on its way.
TEST_F(PictureLoaderTest, ALargePictureOnItsWayHoldsNoSmallOneBack) {
    const QString large = write("large.jpg", kxtest::kxtestProgressiveJpeg(5000, 5000, 10, 20, 30));
    const QString small = save("small.png", solid(200, 100, Qt::red), "PNG");
    ASSERT_EQ(kxInspectPictureFile(large).state, State::Ok);
    KXPictureDecoder decoder;
    QObject context;
    std::vector<std::pair<std::string, QSize>> answers;
    int pendingAtSmall = -1;
    decoder.decode(large, QSize(500, 500), &context, [&](const QImage& image) {
        answers.push_back({"large", image.size()});
    });
    decoder.decode(small, QSize(100, 50), &context, [&](const QImage& image) {
        answers.push_back({"small", image.size()});
        pendingAtSmall = decoder.pendingCount();
    });
    ASSERT_TRUE(decoder.waitForIdle(120000));
    EXPECT_EQ(answers,
              (std::vector<std::pair<std::string, QSize>>{{"small", QSize(100, 50)}, {"large", QSize(500, 500)}}));
    EXPECT_EQ(pendingAtSmall, 1) << "the large picture was not on its way any more";
}

}  // namespace
