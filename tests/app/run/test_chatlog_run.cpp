// The chat log as a person meets it in the real kx (the journey fixture: the
// demo organisation, zhangsan signed in, Amy Li as the colleague whose lines
// the service pushes and who answers every line zhangsan sends):
//  - a chat of long messages scrolled up and down with the wheel shows, at
//    every position, what a fresh full repaint of the same position shows
//    (pixel for pixel in the log's rectangle; the full repaint is forced by
//    resizing the window away and back);
//  - pictures of 640x400 and 4000x3000 pixels, received and sent, are fitted
//    to the log's width with their ratio kept, no horizontal scroll bar
//    appears, the next message starts below the picture's bubble, and so it
//    is again after a restart of kx (the history reloaded).
// The log is read from screenshots saved in the test's folder (paths
// printed; KEEP_TEST_TMP=1 keeps them); pictures are told apart by their
// solid colours.
#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;

// The chat header's height above the log.
constexpr int kxChatRunHeaderHeight = 60;

bool kxChatRunNear(QRgb pixel, const QColor& colour, int tolerance) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

bool kxChatRunWhite(QRgb pixel) { return kxChatRunNear(pixel, Qt::white, 3); }

// A picture of one solid colour, as the test sends it and the service holds it.
struct KXChatRunPicture {
    std::string name;
    QSize size;
    QColor colour;
    bool own = false;
    std::string path;  // in the test's folder
    std::string id;    // the picture id of a received one
};

class ChatLogRunTest : public kxruntest::KXRunTest {
protected:
    // ---- the log on the screen ----

    // The log's rectangle in a capture of the main window, its vertical
    // scroll bar left out. Its bottom is the first row that is not white in
    // the log's left margin, where no bubble ever reaches.
    QRect logRect(const QImage& window) const {
        const int left = kSideBarWidth + kLeftPaneWidth + 2;
        const int top = kMenuBarHeight + kTitleBarHeight + kxChatRunHeaderHeight + 2;
        int bottom = top;
        while (bottom + 1 < window.height() && kxChatRunWhite(window.pixel(left + 2, bottom + 1))) ++bottom;
        return QRect(QPoint(left, top), QPoint(window.width() - 18, bottom));
    }
    // A horizontal scroll bar is a band of a dozen rows under the log's
    // white; the splitter's edge is a row or two.
    bool hasHorizontalScrollBar(const QImage& window) const {
        const QRect log = logRect(window);
        int band = 0;
        while (log.bottom() + 1 + band < window.height() && band < 20 &&
               !kxChatRunWhite(window.pixel(log.left() + 2, log.bottom() + 1 + band)))
            ++band;
        return band > 6;
    }

    // The main window once it stopped changing (two captures in a row,
    // 150 ms apart, with the same log).
    QImage settledWindow(const std::string& name) {
        QImage last;
        const bool steady = waitFor(
            [&] {
                QImage next = captureMainWindow(name);
                const bool same = !next.isNull() && !last.isNull() && next.size() == last.size() &&
                                  next.copy(logRect(next)) == last.copy(logRect(last));
                last = std::move(next);
                return same;
            },
            10s, 150ms);
        if (!steady) ADD_FAILURE() << name << ": the log kept changing";
        return last;
    }

    // Resized away and back: Qt paints the whole window afresh at its size.
    void forceFullRepaint() {
        const auto before = geometry(mainWindow());
        ASSERT_TRUE(before);
        resizeMainWindow(before->width - 40, before->height - 40);
        resizeMainWindow(before->width, before->height);
    }
    // Resized to that size, or (not exact) to what the window manager
    // allows of it once it settled (the same size three times in a row).
    void resizeMainWindow(int width, int height, bool exact = true) {
        ASSERT_TRUE(xdotool({"windowsize", mainWindow(), std::to_string(width), std::to_string(height)}));
        std::optional<Window> last;
        int same = 0;
        ASSERT_TRUE(waitFor(
            [&] {
                const auto now = geometry(mainWindow());
                if (!now) return false;
                same = last && now->width == last->width && now->height == last->height ? same + 1 : 0;
                last = now;
                return (now->width == width && now->height == height) || (!exact && same >= 2);
            },
            10s, 100ms))
            << "the window did not take " << width << "x" << height;
    }

    // What the wheel left on the screen against a full repaint of the same
    // place; both captures kept.
    void expectLogIsAFullRepaint(const std::string& place) {
        SCOPED_TRACE(place);
        const QImage wheeled = settledWindow("scroll-" + place + "-wheel");
        ASSERT_NO_FATAL_FAILURE(forceFullRepaint());
        const QImage full = settledWindow("scroll-" + place + "-full");
        const QRect log = logRect(full);
        ASSERT_GT(log.height(), 100);
        EXPECT_EQ(logRect(wheeled), log);
        const QImage a = wheeled.copy(log), b = full.copy(log);
        if (a != b) {
            const std::string stem = testFolder() + "/log-" + place;
            a.save(QString::fromStdString(stem + "-wheel.png"));
            b.save(QString::fromStdString(stem + "-full.png"));
            ADD_FAILURE() << "the log after the wheel differs from its full repaint: " << stem << "-*.png";
        }
    }

    // ---- the colleague ----

    // A line from Amy Li as the service delivers it.
    void pushLine(const std::string& body, const std::string& picserver = {}) {
        std::string xml = "<message type='chat' from='" + jidOf("amy.li") + "/kx' to='" + fullJid() + "'";
        if (!picserver.empty()) xml += " picserver='" + picserver + "'";
        xml += " seq_id='" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "'><body>" + body +
               "</body></message>";
        pushToUser(xml);
    }
    std::size_t storedLines() { return storedHistory(HistoryKind::Chat).size(); }
    bool waitForStoredLines(std::size_t count) {
        return waitFor([&] { return storedLines() >= count; }, 30s);
    }

    // ---- pictures ----

    KXChatRunPicture makePicture(const std::string& name, QSize size, QColor colour, bool own) {
        KXChatRunPicture picture{name, size, colour, own, {}, {}};
        const bool jpeg = size.width() > 1000;
        picture.path = testFolder() + "/" + name + (jpeg ? ".jpg" : ".png");
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(QString::fromStdString(picture.path), jpeg ? "JPEG" : "PNG", 90));
        return picture;
    }

    // Amy Li sends the picture: it is on the picture service first.
    void receivePicture(KXChatRunPicture& picture) {
        picture.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        QFile file(QString::fromStdString(picture.path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        controlOk(Json::object()
                      .set("cmd", "http_picture")
                      .set("picname", picture.id)
                      .set("plain", file.readAll().toBase64().toStdString()));
        pushLine("look " + picture.id, m_service.httpServer());
    }

    // zhangsan sends the picture: the input's picture button, the file
    // chooser, Return in the input.
    void sendPicture(const KXChatRunPicture& picture) {
        const QImage window = settledWindow("before-" + picture.name);
        const QRect log = logRect(window);
        ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth + 86, log.bottom() + 18));
        std::string chooser;
        ASSERT_TRUE(waitFor(
            [&] {
                const auto found = xdotool({"search", "--onlyvisible", "--name", "^Open$"});
                if (found && !found->empty()) chooser = found->front();
                return !chooser.empty();
            },
            15s))
            << "no file chooser";
        xdotool({"windowactivate", "--sync", chooser});
        ASSERT_TRUE(type(picture.path));
        ASSERT_TRUE(key({"Return"}));
        // (xdotool's search fails when it finds nothing.)
        ASSERT_TRUE(waitFor(
            [&] {
                const auto found = xdotool({"search", "--onlyvisible", "--name", "^Open$"});
                return !found || found->empty();
            },
            15s))
            << "the file chooser stayed";
        // The chosen picture shows in the input before Return, as a person
        // sees it there before sending it (a large one takes a moment).
        int inInput = 0;
        ASSERT_TRUE(waitFor(
            [&] {
                const QImage window = captureMainWindow("input-" + picture.name);
                if (window.isNull()) return false;
                const QRect input = QRect(QPoint(kSideBarWidth + kLeftPaneWidth + 4, log.bottom() + 36),
                                          QPoint(window.width() - 8, window.height() - 8))
                                        .intersected(window.rect());
                inInput = 0;
                for (int y = input.top(); y <= input.bottom(); ++y)
                    for (int x = input.left(); x <= input.right(); ++x)
                        if (kxChatRunNear(window.pixel(x, y), picture.colour, 24)) ++inInput;
                return inInput >= 400;
            },
            15s, 300ms))
            << picture.name << " never showed in the input (" << inInput << " pixels of its colour there)";
        activateMainWindow();
        ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth + 320, log.bottom() + 120));
        ASSERT_TRUE(key({"Return"}));
    }

    // The picture's rectangle on the screen: the bounding box of its colour
    // within the log; nothing when it is not there.
    std::optional<QRect> pictureBox(const QImage& window, const KXChatRunPicture& picture) const {
        const QRect log = logRect(window);
        QRect box;
        for (int y = log.top(); y <= log.bottom(); ++y)
            for (int x = log.left(); x <= log.right(); ++x)
                if (kxChatRunNear(window.pixel(x, y), picture.colour, 24)) box |= QRect(x, y, 1, 1);
        if (box.width() < 20 || box.height() < 20) return std::nullopt;
        return box;
    }

    // The picture whole on the screen: fitted to its bubble (others' within
    // 70 % of the log, own within the log), its ratio kept, never larger
    // than it is.
    void expectFitted(const QImage& window, const KXChatRunPicture& picture, const QRect& box) {
        SCOPED_TRACE(picture.name);
        const QRect log = logRect(window);
        EXPECT_FALSE(hasHorizontalScrollBar(window));
        EXPECT_GT(box.top(), log.top()) << "cut at the top";
        EXPECT_LT(box.bottom(), log.bottom()) << "cut at the bottom";
        EXPECT_GE(box.left(), log.left() + 12);
        EXPECT_LE(box.right(), log.right());
        EXPECT_LE(box.width(), picture.size.width());
        // Others' bubbles take 70 % of the log's width.
        if (!picture.own) {
            EXPECT_LE(box.width(), 0.7 * (window.width() - kSideBarWidth - kLeftPaneWidth) + 2);
        }
        if (picture.size.width() > log.width()) {
            EXPECT_GT(box.width(), 0.5 * log.width());
        }
        const double ratio = double(picture.size.width()) / picture.size.height();
        EXPECT_NEAR(double(box.width()) / box.height(), ratio, 0.03);
    }

    // Below the picture, inside its bubble, then a gap of white, then the
    // next message.
    void expectNextMessageBelow(const QImage& window, const QRect& box) {
        const QRect log = logRect(window);
        const int x = box.left() + 4;
        int y = box.bottom() + 1;
        while (y <= log.bottom() && !kxChatRunWhite(window.pixel(x, y))) ++y;  // the bubble's edge
        const int gapTop = y;
        while (y <= log.bottom() && kxChatRunWhite(window.pixel(x, y))) ++y;
        // The bubble's padding, and a line for a line break sent after the
        // picture (the input puts one after each).
        EXPECT_LT(gapTop - box.bottom(), 45) << "the bubble reaches far below its picture";
        EXPECT_GE(y - gapTop, 10) << "no gap between the picture's bubble and what follows";
        EXPECT_LE(y, log.bottom()) << "nothing below the picture's bubble";
    }

    // Scrolls up a wheel step at a time (from where the log is) until the
    // picture is whole on the screen; that capture, or nothing when it never
    // was.
    std::optional<QImage> scrollUntilWhole(const KXChatRunPicture& picture, const std::string& name) {
        for (int step = 0; step < 40; ++step) {
            QImage window = settledWindow(name);
            const QRect log = logRect(window);
            const auto box = pictureBox(window, picture);
            if (box && box->top() > log.top() + 2 && box->bottom() < log.bottom() - 2) return window;
            const auto [x, y] = logPoint();
            if (!wheel(x, y, 1, false)) return std::nullopt;
        }
        return std::nullopt;
    }
    // Scrolls up until the picture's bottom and what follows it are on the
    // screen; that capture.
    std::optional<QImage> scrollUntilBottomShows(const KXChatRunPicture& picture, const std::string& name) {
        for (int step = 0; step < 40; ++step) {
            QImage window = settledWindow(name);
            const auto box = pictureBox(window, picture);
            if (box && box->bottom() < logRect(window).bottom() - 60) return window;
            const auto [x, y] = logPoint();
            if (!wheel(x, y, 1, false)) return std::nullopt;
        }
        return std::nullopt;
    }

    // The pictures' checks where the log shows them: below the picture its
    // bubble ends and the next message follows; whole, it is fitted.
    void expectShownWell(const KXChatRunPicture& picture, const std::string& name) {
        SCOPED_TRACE(name);
        const auto bottom = scrollUntilBottomShows(picture, name + "-next");
        ASSERT_TRUE(bottom) << picture.name << " not found";
        expectNextMessageBelow(*bottom, *pictureBox(*bottom, picture));
        const auto whole = scrollUntilWhole(picture, name + "-whole");
        ASSERT_TRUE(whole) << picture.name << " never whole on the screen";
        expectFitted(*whole, picture, *pictureBox(*whole, picture));
    }
};

TEST_F(ChatLogRunTest, WheelStepsShowWhatAFullRepaintOfThePlaceShows) {
    ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
    const std::size_t before = storedLines();
    // Long lines of the colleague and of the user (each of those answered).
    for (int i = 0; i < 24; ++i) {
        std::string body = "Line " + std::to_string(i) + " from Amy:";
        for (int word = 0; word < 8 + (i * 7) % 40; ++word) body += " words" + std::to_string(word);
        pushLine(body);
    }
    for (int i = 0; i < 6; ++i) {
        std::string body = "My answer " + std::to_string(i) + ":";
        for (int word = 0; word < 10 + i * 6; ++word) body += " reply" + std::to_string(word);
        ASSERT_TRUE(xdotool({"type", "--delay", "4", "--", body}));
        ASSERT_TRUE(key({"Return"}));
    }
    ASSERT_TRUE(waitForStoredLines(before + 36)) << storedLines() - before << " lines stored";

    expectLogIsAFullRepaint("end");
    const auto [x, y] = logPoint();
    for (int place = 1; place <= 5; ++place) {
        ASSERT_TRUE(wheel(x, y, 3, false));
        expectLogIsAFullRepaint("up" + std::to_string(place));
    }
    for (int place = 1; place <= 3; ++place) {
        ASSERT_TRUE(wheel(x, y, 4, true));
        expectLogIsAFullRepaint("down" + std::to_string(place));
    }
}

TEST_F(ChatLogRunTest, PicturesFitTheLogSentAndReceivedAndAfterARestart) {
    // As narrow as the window goes and taller than by default: every
    // picture can be seen whole.
    ASSERT_NO_FATAL_FAILURE(resizeMainWindow(800, 780, false));
    ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
    std::vector<KXChatRunPicture> pictures = {
        makePicture("received-640x400", QSize(640, 400), QColor(230, 0, 230), false),
        makePicture("received-4000x3000", QSize(4000, 3000), QColor(0, 200, 220), false),
        makePicture("sent-640x400", QSize(640, 400), QColor(250, 140, 0), true),
        makePicture("sent-4000x3000", QSize(4000, 3000), QColor(40, 170, 40), true),
    };
    std::size_t lines = storedLines();
    for (auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        if (picture.own) {
            ASSERT_NO_FATAL_FAILURE(sendPicture(picture));
        } else {
            ASSERT_NO_FATAL_FAILURE(receivePicture(picture));
        }
        // The next line: Amy answers the user's and writes after her own.
        ASSERT_TRUE(waitForStoredLines(lines + (picture.own ? 2 : 1)));
        if (!picture.own) pushLine("after " + picture.name);
        ASSERT_TRUE(waitForStoredLines(lines + 2));
        lines = storedLines();
        // Downloaded (or copied) and shown at the end of the log.
        ASSERT_TRUE(waitFor([&] { return pictureBox(settledWindow(picture.name), picture).has_value(); }, 30s))
            << picture.name << " never showed";
        ASSERT_NO_FATAL_FAILURE(expectShownWell(picture, picture.name));
    }

    ASSERT_NO_FATAL_FAILURE(restartKx());
    ASSERT_NO_FATAL_FAILURE(resizeMainWindow(800, 780, false));
    ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
    // From the end of the reloaded log upwards.
    for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) {
        SCOPED_TRACE(it->name);
        ASSERT_NO_FATAL_FAILURE(expectShownWell(*it, "restarted-" + it->name));
    }
}

}  // namespace
