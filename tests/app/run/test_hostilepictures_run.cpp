// Pictures a colleague sends that no one could show whole, in the real kx:
// Amy Li sends, into the chat the user has open, a picture of 640 x 400 and
// PNG canvases of 64,000 x 64,000 and 30,000 x 30,000 pixels (8-bit RGB, a
// few megabytes each), then a PNG of 30 MB of noise, the way the service
// delivers chat pictures (on its HTTP picture service, their ids in the
// line). The window answers the window manager's pings within a second the
// whole time; the canvases show the placeholder saying they are too large, a
// double click on it still hands the file to the desktop, and the noise shows
// once decoded. Restarted, kx reopens the chat as quickly (hostile-*.png in
// the test's folder).
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxrunping.h"
#include "tests/support/hostilepictures.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using kxruntest::WindowPings;

// The too-large placeholder's surface (KXChatImageHelper::tooLargeImage).
const QColor kHostilePlaceholder(0xf6, 0xf7, 0xf9);
const QColor kHostileRed(220, 30, 30);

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
    QImage normal(640, 400, QImage::Format_RGB32);
    normal.fill(kHostileRed);
    QByteArray normalBytes;
    {
        QBuffer buffer(&normalBytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(normal.save(&buffer, "PNG"));
    }
    const std::vector<std::string> pictures = {
        normalBytes.toStdString(),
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

}  // namespace
