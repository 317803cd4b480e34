// A line that names a picture server which takes the connection and never
// answers, in the real kx (zhangsan signed in): while Amy Li's picture hangs
// there, Li Si's ordinary picture in his chat, the one looked at, is fetched
// and shown within seconds (hostilehang-colleague.png), and SIGTERM during
// the hanging download ends kx within a second. Forty strangers' lines of a
// hundred pictures the service does not have, and six strangers naming
// servers that never answer: another colleague's picture, in a chat not
// looked at, is asked for within seconds, and Li Si's, in the chat looked
// at, shown within seconds (hostilehang-crowd.png).
#include <QColor>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxrunhostile.h"
#include "tests/support/silentserver.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;

class PictureHangRunTest : public kxruntest::KXRunTest {
protected:
    static std::string newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }
    // A line from `from` naming `picServer` as its picture server.
    std::string line(const std::string& from, const std::string& body, const std::string& picServer) {
        return "<message type='chat' from='" + jidOf(from) + "/pc' to='" + fullJid() + "' seq_id='" + newId() +
               "' picserver='" + picServer + "'><body>" + body + "</body></message>";
    }
    // Whether kx asked the picture service for `name`. The log is read from
    // where the last look left it: a crowd's thousands of requests are read
    // once.
    bool downloadAsked(const std::string& name) {
        const auto reply = Json::parse(m_service.control(
            Json::object().set("cmd", "http_log").set("kind", "download").set("since", m_logSeen).dump()));
        if (reply)
            for (const Json& entry : (*reply)["log"].items()) {
                m_logSeen = std::max(m_logSeen, entry["seq"].integer());
                m_asked.insert(entry["raw_query"].str());
            }
        for (const std::string& query : m_asked)
            if (query.find("picname=" + name) != std::string::npos) return true;
        return false;
    }
    // How many downloads kx asked for so far.
    std::size_t downloadsAsked() {
        downloadAsked(std::string(1, '\0'));
        return m_asked.size();
    }
    std::int64_t m_logSeen = 0;
    std::set<std::string> m_asked;
    // Pixels of one blue in the main window.
    int bluePixels(const std::string& name) {
        return kxruntest::pixelsNear(captureMainWindow(name), QColor(40, 60, 220), 30);
    }
};

// The one picture worker spent about 32 s on such a download (the transfer
// timeout twice and the pause between), and every other sender's picture
// waited behind it.
TEST_F(PictureHangRunTest, AServerThatNeverAnswersHoldsBackNeitherAColleaguesPictureNorTheQuit) {
    using Clock = std::chrono::steady_clock;
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    pushToUser(line("amy.li", "look " + newId(), silent.server()));
    ASSERT_TRUE(waitFor([&] { return silent.accepted() >= 1; }, 15s)) << "Amy Li's picture was not asked for";
    const auto hanging = Clock::now();

    // Li Si's ordinary picture (72 x 44 pixels of one blue) into the chat
    // looked at.
    const int before = bluePixels("hostilehang-before");
    const std::string picname = newId();
    controlOk(kxruntest::hostilePictureRequest(picname, kxruntest::hostilePicture("small")));
    const auto sent = Clock::now();
    pushToUser(line("lisi", "look " + picname, m_service.httpServer()));
    EXPECT_TRUE(waitFor([&] { return downloadAsked(picname); }, 40s)) << "Li Si's picture was not asked for";
    EXPECT_TRUE(waitFor([&] { return bluePixels("hostilehang-colleague") >= before + 72 * 44 / 2; }, 40s, 500ms))
        << "Li Si's picture is not shown";
    const double shownS = std::chrono::duration<double>(Clock::now() - sent).count();
    std::cout << "Li Si's picture shown after " << shownS << " s" << std::endl;
    EXPECT_LT(shownS, 5.0) << "held back by the hanging download";

    // SIGTERM while Amy Li's download still hangs (kx gives it 15 s).
    EXPECT_LT(Clock::now() - hanging, 12s) << "the download no longer hangs";
    const auto signalled = Clock::now();
    stopKx();
    const double quitMs = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
    std::cout << "kx ended " << quitMs << " ms after SIGTERM" << std::endl;
    EXPECT_LT(quitMs, 1000) << "the quit waited for the hanging download";
}

// Before, everyone's pictures took one download at a time from the
// service's picture server, and a picture it did not have held that lane
// for its retry's pause: forty such lines held another colleague's picture
// back 81.7 s. Three strangers' hanging servers held the looked-at chat's
// picture 29.8 s and another chat's 63.7 s.
TEST_F(PictureHangRunTest, FortyStrangersAndSixHangingServersHoldBackNeitherAColleaguesPictureNorTheLookedAtOnes) {
    using Clock = std::chrono::steady_clock;
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    std::vector<std::unique_ptr<SilentServer>> hanging;
    for (int i = 0; i < 6; ++i) {
        hanging.push_back(std::make_unique<SilentServer>());
        ASSERT_TRUE(hanging.back()->listening());
        pushToUser(line("hanging" + std::to_string(i), kxruntest::hostilePictureIds(100), hanging.back()->server()));
    }
    for (int i = 0; i < 40; ++i)
        pushToUser(line("stranger" + std::to_string(i), kxruntest::hostilePictureIds(100), m_service.httpServer()));
    // Every line in, a hanging server asked.
    ASSERT_TRUE(waitFor(
        [&] {
            std::size_t accepted = 0;
            for (const auto& server : hanging) accepted += server->accepted();
            return accepted >= 1 && storedLines("stranger39") == 1;
        },
        60s, 200ms))
        << "the strangers' lines were not stored, or their hanging servers not asked";

    const int before = bluePixels("hostilehang-crowd-before");
    const std::string other = newId(), looked = newId();
    for (const std::string& picname : {other, looked})
        controlOk(kxruntest::hostilePictureRequest(picname, kxruntest::hostilePicture("small")));
    const auto sent = Clock::now();
    pushToUser(line("yinjialin", "look " + other, m_service.httpServer()));
    pushToUser(line("lisi", "look " + looked, m_service.httpServer()));
    // Both looked for together, each timed when first seen.
    std::optional<double> askedS, shownS;
    waitFor(
        [&] {
            const double now = std::chrono::duration<double>(Clock::now() - sent).count();
            if (!askedS && downloadAsked(other)) askedS = now;
            if (!shownS && bluePixels("hostilehang-crowd") >= before + 72 * 44 / 2) shownS = now;
            return askedS && shownS;
        },
        60s, 500ms);
    std::cout << "another colleague's picture asked for after " << (askedS ? std::to_string(*askedS) : "> 60")
              << " s; Li Si's shown after " << (shownS ? std::to_string(*shownS) : "> 60") << " s; " << downloadsAsked()
              << " downloads asked so far" << std::endl;
    EXPECT_LT(askedS.value_or(1e9), 10.0) << "the other colleague's picture was held back by the strangers' pictures";
    EXPECT_LT(shownS.value_or(1e9), 10.0) << "Li Si's picture was held back by the strangers' pictures";
}

}  // namespace
