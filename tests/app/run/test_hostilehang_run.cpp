// A line that names a picture server which takes the connection and never
// answers, in the real kx (zhangsan signed in): while Amy Li's picture hangs
// there, Li Si's ordinary picture in his chat, the one looked at, is fetched
// and shown within seconds (hostilehang-colleague.png), and SIGTERM during
// the hanging download ends kx within a second.
#include <QColor>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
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
    // Whether kx asked the picture service for `name`.
    bool downloadAsked(const std::string& name) {
        for (const Json& entry : httpLog("download"))
            if (entry["raw_query"].str().find("picname=" + name) != std::string::npos) return true;
        return false;
    }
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
    controlOk(
        Json::object()
            .set("cmd", "http_picture")
            .set("picname", picname)
            .set("plain", QByteArray::fromStdString(kxruntest::hostilePicture("small")).toBase64().toStdString()));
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

}  // namespace
