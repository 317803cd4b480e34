// Pictures a colleague sends that no one could show whole, in the real kx:
// Amy Li sends, into the chat the user has open, a picture of 640 x 400 and
// PNG canvases of 64,000 x 64,000 and 30,000 x 30,000 pixels (8-bit RGB, a
// few megabytes each), then a PNG of 30 MB of noise, the way the service
// delivers chat pictures (on its HTTP picture service, their ids in the
// line). The window answers the window manager's pings within a second the
// whole time; the canvases show the placeholder saying they are too large, a
// double click on it still hands the file to the desktop, and the noise shows
// once decoded. Restarted, kx reopens the chat as quickly (hostile-*.png in
// the test's folder). A progressive JPEG of 120 megapixels in 190 scans,
// whose decoder would hold 720 MB of coefficients whatever the size shown,
// followed by an ordinary picture: the JPEG shows the placeholder, the
// ordinary one shows within a second of arriving, and kx's memory stays
// within 1.5 times what it was (hostile-progressive*.png). Two progressive
// JPEGs of 2,000 x 2,000 pixels and 100,000 more empty scans each (each scan
// a pass of the decoder over the picture: minutes of a core) followed by an
// ordinary picture: both show the placeholder, the ordinary one shows within
// a few seconds (hostile-scans*.png).
// An interlaced RGBA PNG of 6,300 x 6,300 (154 KB), which Qt's reader reads
// whole and copies to scale (307 MiB), and the same in 16 bits a sample:
// both show the placeholder saying they are too large, a PNG whose pixels
// are damaged shows one saying it could not be read (not the "…" for good),
// kx's peak memory stays within the bound of one decode (160 MiB), and an
// ordinary picture after them shows within a second of arriving
// (hostile-interlaced*.png).
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxrunhostile.h"
#include "tests/app/run/kxrunping.h"
#include "tests/support/hostilepictures.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using kxruntest::WindowPings;

// The too-large placeholder's surface (KXChatImageHelper::tooLargeImage).
const QColor kHostilePlaceholder(0xf6, 0xf7, 0xf9);
const QColor kHostileRed(220, 30, 30);

// The ordinary picture a colleague sends: 640 x 400 of kHostileRed, as PNG
// (empty when it does not encode).
std::string ordinaryPicture() {
    QImage normal(640, 400, QImage::Format_RGB32);
    normal.fill(kHostileRed);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return normal.save(&buffer, "PNG") ? bytes.toStdString() : std::string();
}

int hostilePixelsOf(const QImage& area, const QColor& colour, int tolerance) {
    int count = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) {
            const QColor p = area.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) <= tolerance && std::abs(p.green() - colour.green()) <= tolerance &&
                std::abs(p.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

class HostilePicturesRunTest : public kxruntest::KXRunTest {
protected:
    HostilePicturesRunTest() { m_start.recordingOpener = true; }

    QRect logArea(const QImage& client) const {
        const int left = kSideBarWidth + kLeftPaneWidth + 2;
        return QRect(left, kMenuBarHeight + kTitleBarHeight + 62, client.width() - left - 20, 320);
    }
    // The whole log, down to the divider above the input.
    QRect wholeLogArea(const QImage& client) const {
        const int left = kSideBarWidth + kLeftPaneWidth + 2, top = kMenuBarHeight + kTitleBarHeight + 62;
        const int divider = chatDivider(client);
        return QRect(left, top, client.width() - left - 20, (divider > top ? divider : client.height() - 150) - top);
    }

    // Amy Li's line with one picture: on the picture service first.
    std::string sendPicture(const std::string& bytes) {
        const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        controlOk(Json::object()
                      .set("cmd", "http_picture")
                      .set("picname", id)
                      .set("plain", QByteArray::fromStdString(bytes).toBase64().toStdString()));
        pushToUser("<message type='chat' from='" + jidOf("amy.li") + "/kx' to='" + fullJid() + "' picserver='" +
                   m_service.httpServer() + "' seq_id='" + id + "'><body>look " + id + "</body></message>");
        return id;
    }

    // The window manager's ping every 200 ms for `ms`, started now.
    std::unique_ptr<WindowPings> startPing(int ms, const std::string& name) {
        return std::make_unique<WindowPings>(m_display, mainWindow(), std::chrono::milliseconds(ms),
                                             testFolder() + "/" + name + ".err", 200ms);
    }
    // The longest unanswered ping in ms (every ping answered).
    double longestPing(WindowPings& ping, const std::string& name) {
        const auto answers = ping.answers();
        EXPECT_TRUE(answers) << readWholeFile(testFolder() + "/" + name + ".err");
        if (!answers) return 1e9;
        std::cout << name << " window ping: " << ping.line() << std::endl;
        EXPECT_GT(answers->sent, 10);
        EXPECT_EQ(answers->answered, answers->sent);
        return answers->longest;
    }

    // Amy Li's ordinary picture sent now and timed: the milliseconds from its
    // file's arrival to the first capture (named `shots`) showing its red in
    // the log; none when it was not downloaded, or not shown within `limit`.
    std::optional<double> ordinaryPictureShownAfter(const std::string& shots, std::chrono::seconds limit) {
        const std::string bytes = ordinaryPicture();
        EXPECT_FALSE(bytes.empty());
        const std::string file = accountFolder() + "/" + sendPicture(bytes) + ".png";
        if (!waitFor([&] { return std::filesystem::exists(file); }, 60s)) {
            ADD_FAILURE() << "the ordinary picture was never downloaded";
            return std::nullopt;
        }
        const auto arrived = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point seen{};
        const bool shown = waitFor(
            [&] {
                const auto looking = std::chrono::steady_clock::now();
                const QImage shot = captureMainWindow(shots);
                if (shot.isNull() || hostilePixelsOf(shot.copy(wholeLogArea(shot)), kHostileRed, 40) < 2000)
                    return false;
                seen = looking;
                return true;
            },
            limit);
        if (!shown) {
            ADD_FAILURE() << "the ordinary picture never showed";
            return std::nullopt;
        }
        const double waited = std::chrono::duration<double, std::milli>(seen - arrived).count();
        std::cout << "the ordinary picture showed " << waited << " ms after it arrived" << std::endl;
        return waited;
    }

    // A field of kx's /proc status in MiB ("VmRSS", "VmHWM").
    double memoryMiB(const std::string& field) { return kxruntest::hostileStatusMiB(kxPid(), field); }

    // kx's resident memory now and at its peak, for the log.
    void printMemory(const std::string& when) {
        std::istringstream status(readWholeFile("/proc/" + std::to_string(kxPid()) + "/status"));
        std::string line, shown;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0) shown += " " + line;
        std::cout << when << " kx memory:" << shown << std::endl;
    }

    // Waits until the log shows at least `minimum` pixels of each colour;
    // the last capture of the main window.
    QImage waitForLog(const std::string& name, const std::vector<std::pair<QColor, int>>& colours,
                      std::chrono::seconds timeout = 60s) {
        QImage client;
        const bool shown = waitFor(
            [&] {
                client = captureMainWindow(name);
                if (client.isNull()) return false;
                const QImage log = client.copy(logArea(client));
                for (const auto& [colour, minimum] : colours)
                    if (hostilePixelsOf(log, colour, colour == kHostilePlaceholder ? 1 : 40) < minimum) return false;
                return true;
            },
            timeout, 500ms);
        EXPECT_TRUE(shown) << name << ": the log does not show what it should";
        return client;
    }
};

TEST_F(HostilePicturesRunTest, PicturesBeyondTheBoundsNeverFreezeTheWindowAndShowAPlaceholderThatOpens) {
    ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
    const std::string normalBytes = ordinaryPicture();
    ASSERT_FALSE(normalBytes.empty());
    const std::vector<std::string> pictures = {
        normalBytes,
        kxtest::kxtestCanvasPng(64000, 64000, true),
        kxtest::kxtestCanvasPng(30000, 30000, true),
    };

    const auto ping = startPing(45000, "hostile-open");
    ASSERT_TRUE(ping->firstAnswered());
    std::vector<std::string> ids;
    for (const std::string& bytes : pictures) ids.push_back(sendPicture(bytes));
    const auto downloaded = [&] {
        for (const std::string& id : ids)
            if (!std::filesystem::exists(accountFolder() + "/" + id + ".png")) return false;
        return true;
    };
    EXPECT_TRUE(waitFor(downloaded, 60s)) << "not every picture was downloaded";
    // The normal one shown, the two canvases as the too-large placeholder.
    QImage client = waitForLog("hostile-open", {{kHostileRed, 2000}, {kHostilePlaceholder, 2 * 8000}});

    // A double click on the placeholder hands the picture's file to the
    // desktop, as for any picture.
    QRect placeholder;
    const QRect log = logArea(client);
    for (int y = log.top(); y <= log.bottom(); ++y)
        for (int x = log.left(); x <= log.right(); ++x)
            if ((client.pixel(x, y) & 0xffffff) == (kHostilePlaceholder.rgb() & 0xffffff))
                placeholder |= QRect(x, y, 1, 1);
    EXPECT_GT(placeholder.width(), 100) << "no placeholder to click";
    if (placeholder.width() > 100) {
        const QPoint at(placeholder.left() + 40, placeholder.bottom() - 20);
        ASSERT_TRUE(xdotool({"mousemove", "--window", mainWindow(), std::to_string(at.x()), std::to_string(at.y()),
                             "click", "--repeat", "2", "--delay", "80", "1"}));
        const auto opened = waitForOpened(1);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_TRUE(opened[0].find(ids[1]) != std::string::npos || opened[0].find(ids[2]) != std::string::npos)
            << opened[0];
    }

    // Then 30 MB of noise, within the bounds: it shows once decoded, off
    // the main thread.
    ids.push_back(sendPicture(kxtest::kxtestNoisyPng(3200, 3200)));
    EXPECT_TRUE(waitFor(downloaded, 60s)) << "the noise was not downloaded";
    EXPECT_TRUE(waitFor(
        [&] {
            const QImage shot = captureMainWindow("hostile-noise");
            if (shot.isNull()) return false;
            const QImage log = shot.copy(logArea(shot));
            // Scaled down, the noise is a grain of mid greys.
            int grain = 0;
            for (int y = 0; y < log.height(); ++y)
                for (int x = 0; x < log.width(); ++x) {
                    const QColor p = log.pixelColor(x, y);
                    grain +=
                        std::max({p.red(), p.green(), p.blue()}) < 190 && std::min({p.red(), p.green(), p.blue()}) > 60
                            ? 1
                            : 0;
                }
            return grain >= 20000;
        },
        60s, 500ms))
        << "the noise never showed";
    EXPECT_LT(longestPing(*ping, "hostile-open"), 1000.0) << "the window stopped answering while the pictures came";
    printMemory("open");

    // Restarted, the chat full of them opens as quickly as any other.
    ASSERT_NO_FATAL_FAILURE(restartKx());
    const auto reopened = startPing(15000, "hostile-reopened");
    ASSERT_TRUE(reopened->firstAnswered());
    ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
    // At its end, the noise; wheel steps up, the placeholders.
    const auto [x, y] = logPoint();
    bool placeholders = false;
    for (int step = 0; step < 20 && !placeholders; ++step) {
        ASSERT_TRUE(wheel(x, y, 1, false));
        placeholders = waitFor(
            [&] {
                const QImage shot = captureMainWindow("hostile-reopened");
                return !shot.isNull() && hostilePixelsOf(shot.copy(logArea(shot)), kHostilePlaceholder, 1) >= 8000;
            },
            2s);
    }
    EXPECT_TRUE(placeholders) << "the reopened chat does not show the placeholder";
    printMemory("reopened");
    EXPECT_LT(longestPing(*reopened, "hostile-reopened"), 1000.0) << "the window stopped answering as the chat opened";
}

TEST_F(HostilePicturesRunTest, AHugeProgressivePictureHoldsNoMemoryAndNoOtherPictureBack) {
    ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
    const auto [r, g, b] = kxruntest::kHostileLiarRgb;
    const std::string progressive = kxtest::kxtestProgressiveJpeg(12000, 10000, r, g, b);

    const auto ping = startPing(45000, "hostile-progressive");
    ASSERT_TRUE(ping->firstAnswered());
    const double before = memoryMiB("VmRSS");
    // The peak from here on.
    std::ofstream(("/proc/" + std::to_string(kxPid()) + "/clear_refs").c_str()) << "5";
    // The huge one shows as too large to show.
    const std::string huge = sendPicture(progressive);
    EXPECT_TRUE(waitFor(
        [&] {
            const QImage shot = captureMainWindow("hostile-progressive-placeholder");
            return !shot.isNull() && hostilePixelsOf(shot.copy(wholeLogArea(shot)), kHostilePlaceholder, 1) >= 8000;
        },
        60s))
        << "the huge picture does not show the placeholder";
    EXPECT_TRUE(std::filesystem::exists(accountFolder() + "/" + huge + ".jpg"));
    // The ordinary one after it shows as soon as it arrives.
    const std::optional<double> waited = ordinaryPictureShownAfter("hostile-progressive", 60s);
    EXPECT_LT(waited.value_or(60000.0), 1000.0) << "the ordinary picture waited behind the huge one";
    const double peak = memoryMiB("VmHWM"), settled = memoryMiB("VmRSS");
    std::cout << "progressive: resident " << before << " MiB before, peak " << peak << " MiB, then " << settled
              << " MiB" << std::endl;
    EXPECT_LE(peak, 1.5 * before) << "kx's memory swelled with the huge picture";
    EXPECT_LT(longestPing(*ping, "hostile-progressive"), 1000.0) << "the window stopped answering";
}

// Two such pictures once held both threads of the quick lane, and every
// ordinary picture behind them, for about 100 s.
TEST_F(HostilePicturesRunTest, PicturesOfEndlessScansHoldNoOtherPictureBack) {
    ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
    const std::string scans = kxruntest::hostilePicture("scans");

    const auto ping = startPing(45000, "hostile-scans");
    ASSERT_TRUE(ping->firstAnswered());
    std::vector<std::string> bombs = {sendPicture(scans), sendPicture(scans)};
    ASSERT_TRUE(waitFor(
        [&] {
            for (const std::string& id : bombs)
                if (!std::filesystem::exists(accountFolder() + "/" + id + ".jpg")) return false;
            return true;
        },
        60s))
        << "the pictures of endless scans were not downloaded";
    // Both too large to show.
    EXPECT_TRUE(waitFor(
        [&] {
            const QImage shot = captureMainWindow("hostile-scans-placeholders");
            return !shot.isNull() && hostilePixelsOf(shot.copy(wholeLogArea(shot)), kHostilePlaceholder, 1) >= 2 * 8000;
        },
        20s))
        << "the pictures of endless scans do not show the placeholder";
    // The ordinary one after them shows as soon as it arrives.
    const std::optional<double> waited = ordinaryPictureShownAfter("hostile-scans", 30s);
    EXPECT_LT(waited.value_or(30000.0), 3000.0) << "the ordinary picture waited behind the pictures of endless scans";
    EXPECT_LT(longestPing(*ping, "hostile-scans"), 1000.0) << "the window stopped answering";
}

TEST_F(HostilePicturesRunTest, InterlacedAndDeepPicturesAreCountedAtWhatTheirDecoderHolds) {
    ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
    const auto [r, g, b] = kxruntest::kHostileLiarRgb;
    const unsigned char rgba[4] = {r, g, b, 255};
    std::string damaged = kxtest::pngHeader(640, 400, 8, 2);
    kxtest::pngAppendChunk(damaged, "IDAT", std::string(600, '\x5a'));
    kxtest::pngAppendChunk(damaged, "IEND", std::string());

    const auto ping = startPing(45000, "hostile-interlaced");
    ASSERT_TRUE(ping->firstAnswered());
    const double before = memoryMiB("VmRSS");
    // The peak from here on.
    std::ofstream(("/proc/" + std::to_string(kxPid()) + "/clear_refs").c_str()) << "5";
    const std::vector<std::string> ids = {sendPicture(kxtest::kxtestSolidPngOf(6300, 6300, 8, 6, true, rgba)),
                                          sendPicture(kxtest::kxtestSolidPngOf(6300, 6300, 16, 6, true, rgba)),
                                          sendPicture(damaged)};
    ASSERT_TRUE(waitFor(
        [&] {
            for (const std::string& id : ids)
                if (!std::filesystem::exists(accountFolder() + "/" + id + ".png")) return false;
            return true;
        },
        60s))
        << "the pictures were not downloaded";
    // Each shows a frame saying why it is not shown, none the picture.
    EXPECT_TRUE(waitFor(
        [&] {
            const QImage shot = captureMainWindow("hostile-interlaced-placeholders");
            return !shot.isNull() && hostilePixelsOf(shot.copy(wholeLogArea(shot)), kHostilePlaceholder, 1) >= 3 * 8000;
        },
        20s))
        << "not every picture shows the frame saying why it is not shown";
    const QImage shot = captureMainWindow("hostile-interlaced");
    EXPECT_LT(hostilePixelsOf(shot.copy(wholeLogArea(shot)), QColor(r, g, b), 10), 2000)
        << "a picture over the bound was shown";
    const std::optional<double> waited = ordinaryPictureShownAfter("hostile-interlaced-ordinary", 60s);
    EXPECT_LT(waited.value_or(60000.0), 1000.0) << "the ordinary picture waited behind the interlaced ones";
    const double peak = memoryMiB("VmHWM"), settled = memoryMiB("VmRSS");
    std::cout << "interlaced: resident " << before << " MiB before, peak " << peak << " MiB, then " << settled << " MiB"
              << std::endl;
    EXPECT_LE(peak - before, 160.0) << "a decode held more than the bound";
    EXPECT_LT(longestPing(*ping, "hostile-interlaced"), 1000.0) << "the window stopped answering";
}

}  // namespace
