// Where and when head pictures are decoded: never on the main thread, where a
// lookup answers from what was decoded before and the picture follows with
// the notice of its kind; on any other thread at once. A picture that lies
// about its size (or a JPEG of endless scans) is refused once, remembered as
// refused while its file stays, and never decoded again; a replaced file
// shows the picture before it until the new one is decoded; a picture that
// takes long to decode holds no other back.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "core/bridge/globalconfig.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/core/proxytestsupport.h"
#include "tests/support/hostilepictures.h"
#include "tests/support/temphome.h"

namespace {

using namespace std::chrono_literals;

class HeadImageDecodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each lookup also asks the picture worker for a newer file: those
        // requests go to a loopback port that refuses them.
        m_savedHeadServer = GlobalConfig::instance().headPhotoServer();
        GlobalConfig::instance().setHeadPhotoServer("127.0.0.1:" + std::to_string(m_refusing.port()));
        auto& centre = platform::NotificationCenter::defaultCenter();
        m_tokens = {
            platform::observe<KXBigHeadPicDidDownload>(
                centre, [this](const KXBigHeadPicDidDownload& n) { notices.push_back("big " + n.id); }),
            platform::observe<KXHeadPicDidDownload>(
                centre, [this](const KXHeadPicDidDownload& n) { notices.push_back("small " + n.id); }),
            platform::observe<KXAppIconDidDownload>(
                centre, [this](const KXAppIconDidDownload& n) { notices.push_back("app " + n.id); }),
            platform::observe<KXAppBigIconDidDownload>(
                centre, [this](const KXAppBigIconDidDownload& n) { notices.push_back("big app " + n.id); }),
        };
    }
    void TearDown() override {
        settle();
        for (const auto token : m_tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
        GlobalConfig::instance().setHeadPhotoServer(m_savedHeadServer);
    }

    // Writes `bytes` as the id's file of that kind, as the worker does: a new
    // file renamed over the old one.
    std::string write(const std::string& id, int kind, const std::string& bytes) {
        const auto path = KXHeadImageHelper::localHeadImagePath(id, kind);
        EXPECT_TRUE(path);
        if (!path) return std::string();
        std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
        std::ofstream(*path + ".part", std::ios::binary) << bytes;
        std::filesystem::rename(*path + ".part", *path);
        return *path;
    }
    static std::string png(int side, unsigned char red, unsigned char green, unsigned char blue) {
        return kxtest::kxtestSolidPng(side, side, red, green, blue);
    }

    // The decodes asked for so far done, their notices delivered.
    void settle() {
        ASSERT_TRUE(KXHeadImageHelper::waitForDecodes(20s));
        m_loop.runPending();
    }

    TempHomeFolder m_home{"kx-headimages"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
    proxytest::RefusingPort m_refusing;
    std::string m_savedHeadServer;
    std::vector<platform::NotificationCenter::ObserverToken> m_tokens;
    std::vector<std::string> notices;
};

}  // namespace

TEST_F(HeadImageDecodesTest, OnTheMainThreadALookupNeverDecodesAndThePictureFollowsWithItsNotice) {
    const struct {
        int kind;
        const char* notice;
    } kinds[] = {{0, "big "}, {1, "small "}, {2, "app "}, {3, "big app "}};
    const std::string id = KXHeadImageHelper::normalizedId("ann@corp");
    for (const auto& k : kinds) write(id, k.kind, png(40 + k.kind, 10, 200, 30));
    for (const auto& k : kinds) EXPECT_TRUE(KXHeadImageHelper::getLocalHeadImageWithJID("ann@corp", k.kind).isNull());
    // Asked again while the lanes decode: the stand-in, or the picture when
    // its decode ended first, and still one decode, one notice.
    const QImage again = KXHeadImageHelper::getLocalHeadImageWithJID("ann@corp", 1);
    EXPECT_TRUE(again.isNull() || again.size() == QSize(41, 41)) << again.width() << "x" << again.height();
    EXPECT_TRUE(notices.empty());
    settle();
    std::vector<std::string> expected;
    for (const auto& k : kinds) expected.push_back(k.notice + id);
    EXPECT_EQ(notices, expected);
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const QImage image = KXHeadImageHelper::getLocalHeadImageWithJID("ann@corp", k.kind);
        EXPECT_EQ(image.size(), QSize(40 + k.kind, 40 + k.kind));
    }
    // Known now: nothing more is decoded or announced.
    settle();
    EXPECT_EQ(notices.size(), expected.size());
}

TEST_F(HeadImageDecodesTest, OffTheMainThreadALookupDecodesAtOnce) {
    write("bea@corp", 1, png(48, 10, 20, 30));
    QImage image;
    std::thread([&] { image = KXHeadImageHelper::getLocalHeadImageWithJID("bea@corp", 1); }).join();
    EXPECT_EQ(image.size(), QSize(48, 48));
    // The main thread takes it from there.
    EXPECT_EQ(KXHeadImageHelper::getLocalHeadImageWithJID("bea@corp", 1).size(), QSize(48, 48));
    settle();
    EXPECT_TRUE(notices.empty());
}

TEST_F(HeadImageDecodesTest, APictureThatLiesAboutItsSizeIsRefusedOnceAndStaysRefused) {
    const std::string liars[] = {
        kxtest::kxtestIco(16, png(6000, 230, 20, 200)),
        kxtest::kxtestProgressiveJpeg(10954, 10954, 230, 20, 200),
        // Endless scans, each a pass over the picture.
        kxtest::kxtestProgressiveJpeg(2048, 1536, 230, 20, 200, 63, 100000),
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        notices.clear();
        const std::string id = "liar" + std::to_string(i) + "@corp";
        write(id, 1, liars[i]);
        EXPECT_TRUE(KXHeadImageHelper::getLocalHeadImageWithJID(id, 1).isNull());
        settle();
        EXPECT_EQ(notices.size(), 1u);
        // Refused, and remembered so while its file stays.
        for (int again = 0; again < 3; ++again)
            EXPECT_TRUE(KXHeadImageHelper::getLocalHeadImageWithJID(id, 1).isNull());
        std::vector<std::string> ids(5, id);
        for (const QImage& image : KXHeadImageHelper::getLocalHeadImagesWithJIDs(ids, 1)) EXPECT_TRUE(image.isNull());
        settle();
        EXPECT_EQ(notices.size(), 1u);
        // Off the main thread too: not decoded again.
        QImage image;
        std::thread([&] { image = KXHeadImageHelper::getLocalHeadImageWithJID(id, 1); }).join();
        EXPECT_TRUE(image.isNull());
    }
}

TEST_F(HeadImageDecodesTest, AReplacedFileShowsThePictureBeforeItUntilTheNewOneIsDecoded) {
    write("cal@corp", 1, png(48, 200, 0, 0));
    KXHeadImageHelper::getLocalHeadImageWithJID("cal@corp", 1);
    settle();
    EXPECT_EQ(KXHeadImageHelper::getLocalHeadImageWithJID("cal@corp", 1).pixelColor(4, 4), QColor(200, 0, 0));
    const auto shown = [] { return KXHeadImageHelper::getLocalHeadImageWithJID("cal@corp", 1).pixelColor(4, 4); };

    write("cal@corp", 1, png(48, 0, 0, 200));
    EXPECT_EQ(shown(), QColor(200, 0, 0));
    settle();
    EXPECT_EQ(shown(), QColor(0, 0, 200));
    // Replaced by one refused: the stand-in from then on.
    write("cal@corp", 1, kxtest::kxtestIco(16, png(6000, 0, 0, 200)));
    EXPECT_EQ(shown(), QColor(0, 0, 200));
    settle();
    EXPECT_TRUE(KXHeadImageHelper::getLocalHeadImageWithJID("cal@corp", 1).isNull());
}

// A picture that takes long to decode (a progressive JPEG of 3,000 x 2,000 in
// 190 scans, a second or more) holds no other back: the small one asked for
// after it is shown first, and the long one follows.
TEST_F(HeadImageDecodesTest, APictureThatTakesLongHoldsNoOtherBack) {
    write("dee@corp", 1, kxtest::kxtestProgressiveJpeg(3000, 2000, 230, 20, 200));
    write("eve@corp", 1, png(48, 10, 200, 30));
    const std::string slow = "small " + KXHeadImageHelper::normalizedId("dee@corp");
    const std::string quick = "small " + KXHeadImageHelper::normalizedId("eve@corp");
    EXPECT_TRUE(KXHeadImageHelper::getLocalHeadImageWithJID("dee@corp", 1).isNull());
    EXPECT_TRUE(KXHeadImageHelper::getLocalHeadImageWithJID("eve@corp", 1).isNull());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::find(notices.begin(), notices.end(), quick) == notices.end() &&
           std::chrono::steady_clock::now() < deadline) {
        m_loop.runPending();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(notices, std::vector<std::string>{quick});
    EXPECT_EQ(KXHeadImageHelper::getLocalHeadImageWithJID("eve@corp", 1).size(), QSize(48, 48));
    settle();
    EXPECT_EQ(notices, (std::vector<std::string>{quick, slow}));
    EXPECT_EQ(KXHeadImageHelper::getLocalHeadImageWithJID("dee@corp", 1).size(), QSize(1024, 682));
}
