// Head pictures that lie about their size, in the real kx: a colleague
// uploads as their head picture an ICO whose directory lists 16 x 16 and
// which holds a PNG of 6,000 x 6,000 pixels, another a progressive JPEG of
// 10,954 x 10,954 pixels in 190 scans (its decoder would hold 720 MB of
// coefficients whatever the size asked for), both in a colour of their own.
// zhangsan opens a chat with a colleague whose head picture is an ordinary
// one (140 x 140, green), then with each of them. The window answers the
// window manager's pings within a second the whole time, kx's memory comes
// back to within 1.5 times the ordinary chat's, the ordinary picture shows
// and neither of the others anywhere: the chat's header and the session list
// show the default head picture (hostileheads-*.png in the test's folder). Started anew with both in its cache, kx
// never stalls its main thread for a second (its main-loop watch, KX_WATCH_MAIN_LOOP) and reopens both chats as
// quickly; the pictures are asked of the service once a shown kind each and again only once after the restart, never
// again and again (the service's HTTP log).
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/app/run/kxrunhostile.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using kxruntest::HostileFigures;
using kxruntest::HostileInput;

// A colour of the pictures within this much on each channel.
constexpr int kHostileHeadTolerance = 40;
// The ordinary colleague's head picture.
constexpr unsigned char kHostileHeadOrdinaryRgb[3] = {20, 160, 60};

class HostileHeadsRunTest : public kxruntest::KXRunHostileTest {
protected:
    static constexpr auto kCap = 20s;
    static constexpr double kFreezeMs = 1000;

    HostileHeadsRunTest() {
        // The main-loop watch for the first minute after the main window's
        // first paint, of every start.
        m_start.environment = {{"KX_WATCH_MAIN_LOOP", "60"}};
        m_quietWait = 10s;
    }

    static const HostileInput& input(const std::string& key) {
        const auto& inputs = kxruntest::hostileInputs();
        return *std::find_if(inputs.begin(), inputs.end(), [&](const HostileInput& i) { return i.key == key; });
    }
    static std::size_t indexOf(const std::string& key) {
        const auto& inputs = kxruntest::hostileInputs();
        return static_cast<std::size_t>(&input(key) - inputs.data());
    }

    // The pixels of the main window in a colour.
    static int pixelsOf(const QImage& client, const unsigned char (&rgb)[3]) {
        const auto [r, g, b] = rgb;
        int count = 0;
        for (int y = 0; y < client.height(); ++y)
            for (int x = 0; x < client.width(); ++x) {
                const QColor p = client.pixelColor(x, y);
                if (std::abs(p.red() - r) <= kHostileHeadTolerance &&
                    std::abs(p.green() - g) <= kHostileHeadTolerance && std::abs(p.blue() - b) <= kHostileHeadTolerance)
                    ++count;
            }
        return count;
    }

    // The head picture requests of `user` the service answered, by the
    // width asked (140: the big picture, 48: the small one).
    std::map<std::string, int> headRequests(const std::string& user) {
        std::map<std::string, int> counts;
        for (const Json& entry : httpLog("head")) {
            const std::string query = entry["raw_query"].str();
            if (query.find("usr=" + user + "&") == std::string::npos) continue;
            const auto at = query.find("&w=");
            ++counts[at == std::string::npos ? query : query.substr(at + 3, query.find('&', at + 3) - at - 3)];
        }
        return counts;
    }
    static std::string describe(const std::map<std::string, int>& counts) {
        std::ostringstream text;
        for (const auto& [width, count] : counts) text << " w=" << width << ": " << count;
        return text.str();
    }

    // The colleagues online: kx draws the head pictures of those offline in
    // grey, where no colour would tell them apart.
    void bringOnline(const std::vector<std::string>& users) {
        for (const std::string& user : users)
            pushToUser("<presence from='" + jidOf(user) + "/pc' to='" + fullJid() +
                       "'><priority>0</priority></presence>");
    }

    // The longest main-thread stall kx's watch wrote in `log` (its
    // "main-loop-stall <ms> <when>" lines); -1 when it wrote none.
    static double longestStall(const std::string& log) {
        double longest = -1;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("main-loop-stall ", 0) != 0) continue;
            longest = std::max(longest, std::atof(line.c_str() + 16));
        }
        return longest;
    }

    void expectAnswering(const std::string& what, const HostileFigures& figures, double ordinaryMiB) {
        std::cout << what << ": longest ping " << kxruntest::hostileCell(figures.longestMs, 0) << " ms"
                  << (figures.capped ? " (not quiet at the cap)" : "") << ", resident "
                  << kxruntest::hostileCell(figures.beforeMiB, 0) << " MiB before, peak "
                  << kxruntest::hostileCell(figures.peakMiB, 0) << " MiB, settled "
                  << kxruntest::hostileCell(figures.settledMiB, 0) << " MiB" << std::endl;
        EXPECT_TRUE(figures.arrived) << what << ": the pictures never came";
        EXPECT_FALSE(figures.capped) << what << ": kx was not quiet " << kCap.count() << " s after";
        EXPECT_LT(figures.longestMs, kFreezeMs) << what << ": the window did not answer for " << kFreezeMs << " ms";
        EXPECT_LE(figures.settledMiB, 1.5 * ordinaryMiB)
            << what << ": kx holds " << figures.settledMiB << " MiB, more than 1.5 times the ordinary chat's "
            << ordinaryMiB << " MiB";
    }

    // No picture of the liars shows: the open chat's header and the session
    // list show the default head picture. The ordinary colleague's does,
    // in their row (and in the header when theirs is the chat open).
    void expectDefaultHeadPicture(const std::string& name) {
        const QImage client = captureMainWindow(name);
        ASSERT_FALSE(client.isNull());
        EXPECT_EQ(pixelsOf(client, kxruntest::kHostileLiarRgb), 0) << name << ": a liar's picture shows";
        EXPECT_TRUE(waitFor([&] { return pixelsOf(captureMainWindow(name), kHostileHeadOrdinaryRgb) >= 500; }, 10s))
            << name << ": the ordinary colleague's picture does not show";
    }
};

TEST_F(HostileHeadsRunTest, HeadPicturesThatLieAboutTheirSizeShowTheDefaultAndNeverFreezeTheWindowNorItsStart) {
    const std::vector<std::string> keys = {"headico", "headjpeg"};
    for (const std::string& key : keys) ASSERT_NO_FATAL_FAILURE(prepareInput(input(key)));
    const std::vector<std::string> colleagues = {kxruntest::hostilePeerSender(indexOf(keys.front())),
                                                 kxruntest::hostileSender(indexOf(keys[0])),
                                                 kxruntest::hostileSender(indexOf(keys[1]))};
    bringOnline(colleagues);

    // The ordinary chat: a colleague's own head picture, of 140 x 140.
    const std::string ordinary = kxruntest::hostilePeerSender(indexOf(keys.front()));
    const auto [r, g, b] = kHostileHeadOrdinaryRgb;
    uploadHeadPicture(ordinary, kxtest::kxtestSolidPng(140, 140, r, g, b));
    const HostileFigures shown = measure([&] { return inject(input(keys.front()), ordinary, false); }, kCap);
    ASSERT_TRUE(shown.arrived && !shown.capped) << "the ordinary chat's head pictures did not come";
    const double ordinaryMiB = shown.settledMiB;
    std::cout << "ordinary chat: longest ping " << kxruntest::hostileCell(shown.longestMs, 0) << " ms, settled "
              << kxruntest::hostileCell(ordinaryMiB, 0) << " MiB" << std::endl;
    expectDefaultHeadPicture("hostileheads-ordinary");

    for (const std::string& key : keys) {
        const std::string sender = kxruntest::hostileSender(indexOf(key));
        const HostileFigures figures = measure([&] { return inject(input(key), sender, true); }, kCap);
        expectAnswering(input(key).label + ", chat opened", figures, ordinaryMiB);
        expectDefaultHeadPicture("hostileheads-" + key);
        std::cout << key << " asked of the service:" << describe(headRequests(sender)) << std::endl;
    }
    // Each shown kind once: the chat's header (big) and the session list
    // (small).
    for (const std::string& key : keys) {
        const auto counts = headRequests(kxruntest::hostileSender(indexOf(key)));
        for (const auto& [width, count] : counts) EXPECT_LE(count, 2) << key << " w=" << width;
    }

    // Started anew with both pictures in its cache and both chats in its
    // session list.
    const std::string before = kxLog();
    stopKx();
    waitFor([&] { return fullJid().empty(); }, 10s);
    startKx();
    ASSERT_FALSE(mainWindow().empty()) << "kx did not start again";
    bringOnline(colleagues);
    // Until its watch has seen the first paint and the seconds after it.
    ASSERT_TRUE(waitFor(
        [&] {
            return kxLog().find("main-window-painted", std::min(before.size(), kxLog().size())) != std::string::npos;
        },
        30s))
        << "kx's watch saw no first paint";
    for (const std::string& key : keys) {
        const std::string sender = kxruntest::hostileSender(indexOf(key));
        const HostileFigures figures = measure(
            [&]() -> std::function<bool()> {
                openChat(sender);
                return [] { return true; };
            },
            kCap);
        expectAnswering(input(key).label + ", reopened", figures, ordinaryMiB);
        expectDefaultHeadPicture("hostileheads-reopened-" + key);
    }
    std::string log = kxLog();
    if (log.size() >= before.size() && log.compare(0, before.size(), before) == 0) log = log.substr(before.size());
    const double stall = longestStall(log);
    std::cout << "started anew: main thread's longest stall " << stall << " ms" << std::endl;
    EXPECT_GE(stall, 0) << "kx's watch wrote nothing";
    EXPECT_LT(stall, kFreezeMs) << "kx's main thread stalled as it started with the pictures in its cache";
    // Asked again only as views came to show them (the start's session
    // list, the presence, the chat reopened), at most once in the worker's
    // 10-s window; and left alone in view, never again.
    std::map<std::string, std::map<std::string, int>> asked;
    for (const std::string& key : keys) {
        asked[key] = headRequests(kxruntest::hostileSender(indexOf(key)));
        std::cout << key << " asked of the service in all:" << describe(asked[key]) << std::endl;
        for (const auto& [width, count] : asked[key]) EXPECT_LE(count, 5) << key << " w=" << width;
    }
    // Time itself: a span longer than the worker's window of folded
    // requests; only a span shows that none come.
    std::this_thread::sleep_for(15s);
    for (const std::string& key : keys)
        EXPECT_EQ(headRequests(kxruntest::hostileSender(indexOf(key))), asked[key]) << key << " asked again";
}

}  // namespace
