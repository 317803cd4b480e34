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
//
// A head picture of endless scans (a progressive JPEG of 3,000 x 3,000 pixels
// and 100,000 more empty scans, each a pass of its decoder over the picture)
// holds no other back: after it, two other colleagues' new head pictures
// show within a few seconds, and again as kx starts anew with all three in
// its session list; SIGTERM ends kx within a second each time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/app/run/kxrunhostile.h"
#include "tests/app/run/kxrunping.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using kxruntest::HostileFigures;
using kxruntest::HostileInput;

// A colour of the pictures within this much on each channel.
constexpr int kHostileHeadTolerance = 40;
// The ordinary colleague's head picture.
constexpr unsigned char kHostileHeadOrdinaryRgb[3] = {20, 160, 60};
// Another colleague's.
constexpr unsigned char kHostileHeadOtherRgb[3] = {240, 150, 20};
// Within a few seconds: a head picture decodes in milliseconds, kx on two
// loaded cores.
constexpr double kHostileHeadShownMs = 5000;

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

// A head picture of 100,000 more empty scans took the one thread head
// pictures decoded on for minutes, at every start (209 s), and no other
// colleague's new picture showed meanwhile; SIGTERM then ended kx only
// through the backstop, after 21 s.
TEST_F(HostileHeadsRunTest, AHeadPictureOfEndlessScansHoldsNoOtherPictureBackNorTheQuit) {
    const HostileInput& scans = input("headscans");
    ASSERT_NO_FATAL_FAILURE(prepareInput(scans));
    const std::string liar = kxruntest::hostileSender(indexOf("headscans"));
    const std::vector<std::pair<std::string, const unsigned char*>> others = {
        {kxruntest::hostilePeerSender(indexOf("headscans")), kHostileHeadOrdinaryRgb},
        {kxruntest::hostilePeerSender(indexOf("scans")), kHostileHeadOtherRgb}};
    const std::vector<std::string> colleagues = {liar, others[0].first, others[1].first};
    bringOnline(colleagues);
    using Clock = std::chrono::steady_clock;
    const auto colourShown = [&](const std::string& name, const unsigned char* rgb) {
        const unsigned char colour[3] = {rgb[0], rgb[1], rgb[2]};
        const QImage client = captureMainWindow(name);
        return !client.isNull() && pixelsOf(client, colour) >= 500;
    };
    // Until the capture that saw it, in ms; the cap when it never showed.
    const auto msUntilShown = [&](Clock::time_point from, const std::string& name, const unsigned char* rgb) {
        Clock::time_point seen{};
        const bool shown = waitFor(
            [&] {
                const auto looking = Clock::now();
                if (!colourShown(name, rgb)) return false;
                seen = looking;
                return true;
            },
            20s);
        return shown ? std::chrono::duration<double, std::milli>(seen - from).count() : 20000.0;
    };
    // SIGTERM, and how long kx took to end, in ms.
    const auto quitMs = [&] {
        const auto signalled = Clock::now();
        stopKx();
        return std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
    };

    auto ping = std::make_unique<kxruntest::WindowPings>(m_display, mainWindow(), 40s,
                                                         testFolder() + "/headscans-open.err", 200ms);
    ASSERT_TRUE(ping->firstAnswered());
    // The liar's picture: downloaded, then decoding (or refused).
    uploadHeadPicture(liar, readWholeFile(testFolder() + "/" + scans.key + ".png"));
    openChat(liar);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(headPictureFile(liar, ".big.png")); }, 30s))
        << "the liar's head picture was not downloaded";
    // Then each of the others' new ones, as their chat opens.
    for (const auto& [user, rgb] : others) {
        uploadHeadPicture(user, kxtest::kxtestSolidPng(140, 140, rgb[0], rgb[1], rgb[2]));
        const auto opened = Clock::now();
        openChat(user);
        const double shownMs = msUntilShown(opened, "headscans-" + user, rgb);
        std::cout << user << "'s new head picture shown " << shownMs << " ms after their chat was opened" << std::endl;
        EXPECT_LT(shownMs, kHostileHeadShownMs) << user << "'s head picture waited behind the liar's";
    }
    EXPECT_EQ(pixelsOf(captureMainWindow("headscans-liar"), kxruntest::kHostileLiarRgb), 0)
        << "the liar's picture shows";
    const auto answers = ping->answers();
    ASSERT_TRUE(answers) << readWholeFile(testFolder() + "/headscans-open.err");
    std::cout << "window ping: " << ping->line() << std::endl;
    EXPECT_LT(answers->longest, kFreezeMs) << "the window stopped answering";
    const double quit = quitMs();
    std::cout << "SIGTERM ended kx in " << quit << " ms" << std::endl;
    EXPECT_LT(quit, 1000.0) << "the quit waited for the liar's picture";

    // Started anew with all three in the session list: the others' pictures
    // show as its main window comes, the liar's never.
    waitFor([&] { return fullJid().empty(); }, 10s);
    startKx();
    ASSERT_FALSE(mainWindow().empty()) << "kx did not start again";
    const auto started = Clock::now();
    ping = std::make_unique<kxruntest::WindowPings>(m_display, mainWindow(), 30s,
                                                    testFolder() + "/headscans-started.err", 200ms);
    ASSERT_TRUE(ping->firstAnswered());
    bringOnline(colleagues);
    for (const auto& [user, rgb] : others) {
        const double shownMs = msUntilShown(started, "headscans-started-" + user, rgb);
        std::cout << "started anew: " << user << "'s head picture shown " << shownMs << " ms after the main window"
                  << std::endl;
        EXPECT_LT(shownMs, kHostileHeadShownMs) << user << "'s head picture waited behind the liar's";
    }
    EXPECT_EQ(pixelsOf(captureMainWindow("headscans-started"), kxruntest::kHostileLiarRgb), 0)
        << "the liar's picture shows";
    const auto startedAnswers = ping->answers();
    ASSERT_TRUE(startedAnswers) << readWholeFile(testFolder() + "/headscans-started.err");
    std::cout << "window ping: " << ping->line() << std::endl;
    EXPECT_LT(startedAnswers->longest, kFreezeMs) << "the window stopped answering as kx started";
    const double quitStarted = quitMs();
    std::cout << "SIGTERM ended kx in " << quitStarted << " ms" << std::endl;
    EXPECT_LT(quitStarted, 1000.0) << "the quit waited for the liar's picture";
}

}  // namespace
