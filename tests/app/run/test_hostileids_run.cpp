// A line that names picture ids by the thousand, in the real kx (zhangsan
// signed in, the window pinged by the window manager every 50 ms):
//  - a line of 20,000 picture ids (740 KB, the picture service named) from
//    Amy Li, opened in her chat, then another arriving in it while it is
//    open, then her chat reopened after kx started anew: no ping waits a
//    second, and only ids of the part shown, a hundred a line at most, are
//    ever asked of the picture service (hostileids-open.png);
//  - after a line of 5,000 ids, Li Si's ordinary picture in his chat, the
//    one looked at: it is fetched and shown within seconds, not behind the
//    5,000 (hostileids-colleague.png);
//  - a line of 120 ids: the twenty past the hundredth stay text, whole, in
//    the line's one bubble (hostileids-past-the-hundredth.png).
#include <QColor>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/utility/fontmarkup.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxrunhostile.h"
#include "tests/app/run/kxrunping.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using kxruntest::WindowPings;

class PictureIdsRunTest : public kxruntest::KXRunPingTest {
protected:
    // The longest a ping may wait: a freeze a person sees.
    static constexpr double kFreezeMs = 1000;

    static std::string newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }
    // A line from `from` naming the service's picture service.
    std::string line(const std::string& from, const std::string& seq, const std::string& body) {
        return "<message type='chat' from='" + jidOf(from) + "/pc' to='" + fullJid() + "' seq_id='" + seq +
               "' picserver='" + m_service.httpServer() + "'><body>" + body + "</body></message>";
    }
    // The picture names kx asked the picture service for so far.
    std::vector<std::string> downloadedNames() {
        std::vector<std::string> names;
        for (const Json& entry : httpLog("download")) {
            const std::string query = entry["raw_query"].str();
            const std::size_t at = query.find("picname=");
            if (at == std::string::npos) continue;
            names.push_back(query.substr(at + 8, query.find('&', at) - at - 8));
        }
        return names;
    }
};

// A line of 120 ids from Amy Li: the first hundred stand for their pictures,
// the twenty after them stay text, in the one bubble of the line (the log's
// text, as a screen reader reads it, holds them whole and without a
// paragraph's end among them). Before, the line was cut into bubbles by its
// characters, each id counted at its 36, and the cut fell in the middle of
// the 109th id.
TEST_F(PictureIdsRunTest, TheIdsPastTheHundredthStayTextInTheOneBubbleOfTheirLine) {
    openChat("amy.li");
    const std::string ids = kxruntest::hostilePictureIds(120);
    pushToUser(line("amy.li", newId(), ids));
    ASSERT_TRUE(waitFor([&] { return storedLines("amy.li") == 1; }, 30s)) << "the line was not stored";
    const std::string rest = ids.substr(100 * 37);
    std::string log;
    EXPECT_TRUE(waitFor(
        [&] {
            log = controlText(kMessageLog, "text").value_or("");
            return log.find(rest) != std::string::npos;
        },
        10s))
        << "the ids past the hundredth are not one text in the log: " << log.substr(0, 300);
    captureScreen("hostileids-past-the-hundredth");
}

// The first hundred ids of a line of ids.
std::set<std::string> firstIds(const std::string& ids) {
    std::set<std::string> first;
    std::istringstream words(ids);
    for (std::string id; first.size() < kMostPictureIds && words >> id;) first.insert(id);
    return first;
}

TEST_F(PictureIdsRunTest, ALineOf20000PictureIdsNeverHoldsTheWindowOpenedArrivingOrReopened) {
    openChat("lisi");
    const std::string ids = kxruntest::hostilePictureIds(20000), more = kxruntest::hostilePictureIds(20000);
    pushToUser(line("amy.li", newId(), ids));
    ASSERT_TRUE(waitFor([&] { return storedLines("amy.li") == 1; }, 30s)) << "the line was not stored";
    {
        auto ping = startPing(8s);
        ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
        EXPECT_LT(longestPing(*ping, "opening the chat of 20,000 picture ids"), kFreezeMs);
    }
    {
        auto ping = startPing(8s);
        pushToUser(line("amy.li", newId(), more));
        EXPECT_TRUE(waitFor([&] { return storedLines("amy.li") == 2; }, 30s)) << "the second line was not stored";
        EXPECT_LT(longestPing(*ping, "20,000 picture ids arriving in the open chat"), kFreezeMs);
    }
    captureScreen("hostileids-open");

    stopKx();
    waitFor([&] { return fullJid().empty(); }, 10s);
    startKx();
    ASSERT_FALSE(mainWindow().empty()) << "kx did not start again";
    {
        auto ping = startPing(8s);
        ASSERT_NO_FATAL_FAILURE(openChat("amy.li"));
        EXPECT_LT(longestPing(*ping, "reopening the chat of 20,000 picture ids"), kFreezeMs);
    }
    captureScreen("hostileids-reopened");

    // Only ids of the part shown, the first hundred of each line.
    std::set<std::string> shown = firstIds(ids);
    const std::set<std::string> shownMore = firstIds(more);
    shown.insert(shownMore.begin(), shownMore.end());
    const std::vector<std::string> asked = downloadedNames();
    std::cout << asked.size() << " picture downloads asked for" << std::endl;
    EXPECT_FALSE(asked.empty()) << "the shown pictures were not asked for";
    for (const std::string& name : asked) EXPECT_TRUE(shown.contains(name)) << name << " is not shown";
}

TEST_F(PictureIdsRunTest, AColleaguesPictureIsShownWithinSecondsAfterALineOf5000PictureIds) {
    openChat("amy.li");
    pushToUser(line("amy.li", newId(), kxruntest::hostilePictureIds(5000)));
    ASSERT_TRUE(waitFor([&] { return storedLines("amy.li") == 1; }, 30s)) << "the line was not stored";
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));

    // Li Si's ordinary picture (72 x 44 pixels of one blue) into the chat
    // looked at.
    const QColor blue(40, 60, 220);
    const auto bluePixels = [&](const std::string& name) {
        return kxruntest::pixelsNear(captureMainWindow(name), blue, 30);
    };
    const int before = bluePixels("hostileids-before");
    const std::string bytes = kxruntest::hostilePicture("small");
    const std::string picname = newId();
    controlOk(Json::object()
                  .set("cmd", "http_picture")
                  .set("picname", picname)
                  .set("plain", QByteArray::fromStdString(bytes).toBase64().toStdString()));
    const auto sent = std::chrono::steady_clock::now();
    pushToUser(line("lisi", newId(), "look " + picname));
    const auto fetched = [&] {
        const std::vector<std::string> asked = downloadedNames();
        return std::find(asked.begin(), asked.end(), picname) != asked.end();
    };
    EXPECT_TRUE(waitFor(fetched, 15s)) << "Li Si's picture was not asked for; " << downloadedNames().size()
                                       << " downloads asked for";
    EXPECT_TRUE(waitFor([&] { return bluePixels("hostileids-colleague") >= before + 72 * 44 / 2; }, 15s, 500ms))
        << "Li Si's picture is not shown";
    std::cout << "Li Si's picture shown after "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count() << " s" << std::endl;
}

}  // namespace
