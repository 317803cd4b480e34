// What a stranger's pictures may take of the account's disk, in the real kx
// (zhangsan signed in):
//  - a stranger's line of 100 picture ids whose picture service answers
//    every one with 20 MB, while no chat is open: the account folder grows
//    by the line's share at most (64 MiB), and the stranger's chat, opened
//    then, shows in the other pictures' place why they were not downloaded
//    (picturebounds-line.png);
//  - the account's disk with less free space than kx keeps for its stores
//    (scaled to a small disk: KX_PICTURE_DISK_FLOOR_MB): a colleague's
//    pictures are not fetched, an alert that takes no key says so once, and
//    once there is room the pictures come and the alert goes
//    (picturebounds-disk-*.png).
#include <QColor>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/chat/kxchatimagehelper.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxrunhostile.h"
#include "tests/support/smalldisk.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;

class PictureBoundsRunTest : public kxruntest::KXRunTest {
protected:
    // A row of the conversations list.
    static constexpr int kSessionRowHeight = 62;
    static std::string newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }
    // A line from `from` naming the service's picture service.
    std::string line(const std::string& from, const std::string& body) {
        return "<message type='chat' from='" + jidOf(from) + "/pc' to='" + fullJid() + "' seq_id='" + newId() +
               "' picserver='" + m_service.httpServer() + "'><body>" + body + "</body></message>";
    }
    // How many downloads kx asked the picture service for.
    std::size_t downloadsAsked() { return httpLog("download").size(); }
    // Whether kx asked for the picture `name`.
    bool downloadAsked(const std::string& name) {
        for (const Json& entry : httpLog("download"))
            if (entry["raw_query"].str().find("picname=" + name) != std::string::npos) return true;
        return false;
    }
    // Pixels of the not-fetched frame's surface in the main window.
    int notFetchedPixels(const std::string& name) {
        return kxruntest::pixelsNear(captureMainWindow(name), QColor::fromRgb(KXChatImageHelper::kNotFetchedSurface),
                                     1);
    }
};

// Before, kx wrote the line's hundred pictures, 2 GB in 135 s.
TEST_F(PictureBoundsRunTest, AStrangersLineOf100PicturesOf20MbTakesTheLinesShareOfTheDiskAtMost) {
    constexpr std::uint64_t kLineShare = std::uint64_t(64) << 20;
    constexpr std::size_t kPicture = 20000000;
    controlOk(Json::object().set("cmd", "http_fault").set("kind", "download").set("oversize", kPicture));
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    const std::uint64_t before = accountFolderBytes();
    pushToUser(line("averystrangeaccount", kxruntest::hostilePictureIds(100)));

    // Pictures fetched up to the share, the one passing it cut off, and none
    // after it: the stranger's chat, opened now, shows why.
    ASSERT_TRUE(waitFor([&] { return downloadsAsked() >= 4; }, 60s)) << downloadsAsked() << " downloads asked";
    ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth / 2, kMenuBarHeight + kTitleBarHeight + kSessionRowHeight / 2));
    EXPECT_TRUE(waitFor([&] { return notFetchedPixels("picturebounds-line") >= 3 * 8000; }, 30s, 500ms))
        << "the chat does not show why its pictures were not downloaded";
    const std::uint64_t grown = accountFolderBytes() - before;
    std::cout << downloadsAsked() << " downloads asked; the account folder grew by " << (grown >> 20) << " MiB"
              << std::endl;
    EXPECT_EQ(downloadsAsked(), std::size_t(kLineShare / kPicture + 1))
        << "the pictures after the one cut off were asked for";
    EXPECT_LE(grown, kLineShare + (std::uint64_t(1) << 20)) << "more than the line's share written";
    EXPECT_GE(grown, 3 * std::uint64_t(kPicture)) << "the pictures within the share were not kept";
}

class PictureDiskRunTest : public PictureBoundsRunTest {
protected:
    static constexpr std::uint64_t kFloorMiB = 24;
    PictureDiskRunTest() { m_start.environment.emplace_back("KX_PICTURE_DISK_FLOOR_MB", std::to_string(kFloorMiB)); }
    // The account folder a disk of its own, of 64 MiB.
    void prepareDesktop() override {
        m_disk = std::make_unique<SmallDisk>(applicationFolder() + "/zhangsan", std::size_t(64) << 20);
        if (!m_disk->mounted()) std::cout << "no small disk: " << m_disk->why() << std::endl;
    }
    // Whether a label of kx's windows holds the text (an alert's words).
    bool shownTextHolds(const std::string& part) {
        for (const auto& control : shownControls())
            if (control.name.find(part) != std::string::npos) return true;
        return false;
    }
    // Li Si's ordinary picture (72 x 44 pixels of one blue) in his chat;
    // its name.
    std::string sendPicture() {
        const std::string picname = newId();
        controlOk(kxruntest::hostilePictureRequest(picname, kxruntest::hostilePicture("small")));
        pushToUser(line("lisi", "look " + picname));
        return picname;
    }
    int bluePixels(const std::string& name) {
        return kxruntest::pixelsNear(captureMainWindow(name), QColor(40, 60, 220), 30);
    }
    std::unique_ptr<SmallDisk> m_disk;
};

TEST_F(PictureDiskRunTest, PicturesWaitForRoomTheAlertSaysSoOnceAndGoesWhenTheyCome) {
    if (!m_disk->mounted()) GTEST_SKIP() << "the account folder cannot be a disk of its own: " << m_disk->why();
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    const int before = bluePixels("picturebounds-disk-before");
    // Room for the stores, less than the floor.
    ASSERT_TRUE(m_disk->fill());
    ASSERT_TRUE(m_disk->leaveRoom(std::size_t(kFloorMiB / 2) << 20));

    const std::string first = sendPicture();
    const std::string alert = waitForDialog(30s);
    ASSERT_FALSE(alert.empty()) << "nothing said";
    EXPECT_TRUE(shownTextHolds("not downloaded for now")) << "the alert does not say what waits";
    captureScreen("picturebounds-disk-alert");
    const std::string second = sendPicture();
    ASSERT_TRUE(waitFor([&] { return storedLines("lisi") == 2; }, 20s)) << "the lines were not stored";
    // Time itself: kx looks at the disk again every 5 s; once it has, it
    // still fetches nothing and says nothing more.
    std::this_thread::sleep_for(6s);
    EXPECT_FALSE(downloadAsked(first) || downloadAsked(second)) << "a picture was fetched below the floor";
    std::size_t dialogs = 0;
    for (const auto& window : otherWindows()) dialogs += window.width > 100 && window.height > 60;
    EXPECT_EQ(dialogs, 1u) << "told more than once";
    EXPECT_LT(bluePixels("picturebounds-disk-waiting"), before + 72 * 44 / 2);

    m_disk->makeRoom();
    const auto room = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        waitFor([&] { return bluePixels("picturebounds-disk-fetched") >= before + 2 * 72 * 44 / 2; }, 30s, 500ms))
        << "the pictures did not come once there was room";
    std::cout << "both pictures shown "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - room).count()
              << " s after the disk had room" << std::endl;
    EXPECT_TRUE(waitFor([&] { return shownDialog().empty(); }, 10s)) << "the alert stayed";
}

}  // namespace
