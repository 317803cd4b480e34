// The recent-session service on a real session store: unread counting and
// the full update as the session list reads them back, the newest 200 with
// empty texts for missing ones and the small head image of each JID once
// decoded, and the list-loaded notification on the main thread whichever
// thread loads.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxsessiondbservice.h"
#include "core/bridge/globalconfig.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/core/proxytestsupport.h"
#include "tests/support/temphome.h"

namespace {

platform::Date sessionServiceAt(double seconds) { return platform::Date{seconds}; }

class SessionServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_store = KXSessionStorage::openInFolder(m_home.root() + "/account");
        ASSERT_TRUE(m_store);
        m_service = std::make_unique<KXSessionDBService>(m_store.get());
        // Loading asks the picture worker for each head image: those requests
        // go to a loopback port that refuses them, and nothing is written.
        m_savedHeadServer = GlobalConfig::instance().headPhotoServer();
        GlobalConfig::instance().setHeadPhotoServer("127.0.0.1:" + std::to_string(m_refusing.port()));
        m_observer = platform::observe<KXSessionListDidLoad>(
            platform::NotificationCenter::defaultCenter(), [this](const KXSessionListDidLoad& notice) {
                posted.push_back(std::optional<std::vector<KXSessionItem>>(notice.items));
                postedOnMainThread.push_back(m_loop.isMainThread());
            });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
        GlobalConfig::instance().setHeadPhotoServer(m_savedHeadServer);
    }

    static std::vector<std::string> jidsOf(const std::vector<KXSessionItem>& items) {
        std::vector<std::string> jids;
        for (const auto& item : items) jids.push_back(item.jid().value_or("<nil>"));
        return jids;
    }

    TempHomeFolder m_home{"kx-sessionservice"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
    proxytest::RefusingPort m_refusing;
    std::unique_ptr<KXSessionStorage> m_store;
    std::unique_ptr<KXSessionDBService> m_service;
    std::string m_savedHeadServer;
    platform::NotificationCenter::ObserverToken m_observer = 0;
    // Each notification's items (nothing when its object was not a list).
    std::vector<std::optional<std::vector<KXSessionItem>>> posted;
    std::vector<bool> postedOnMainThread;
};

}  // namespace

TEST_F(SessionServiceTest, UnreadUpdatesCountUpAndTheFullUpdateSavesTheShownState) {
    for (int i = 1; i <= 3; ++i)
        m_service->updateSessionWithJID("team", 2, "A:hello " + std::to_string(i), sessionServiceAt(i), "Team");
    auto items = m_service->loadSessionList();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].unreadnum(), 3u);
    EXPECT_EQ(items[0].lastMessage(), "A:hello 3");
    EXPECT_EQ(items[0].lastMsgdate(), sessionServiceAt(3));
    // The counting keeps the chat type and the name: the list can load it.
    EXPECT_EQ(items[0].chatType(), 2u);
    EXPECT_EQ(items[0].nickName(), "Team");

    m_service->updateSessionWithJID("team", 2, "seen", sessionServiceAt(4), 0, "Team Two");
    m_service->updateSessionWithJID("bob#corp@kx", 0, "hi", sessionServiceAt(5), "Bob");
    m_service->deleteSessionWithJID("bob#corp@kx");
    items = m_service->loadSessionList();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].unreadnum(), 0u);
    EXPECT_EQ(items[0].chatType(), 2u);
    EXPECT_EQ(items[0].nickName(), "Team Two");
    EXPECT_EQ(items[0].lastMessage(), "seen");
    EXPECT_EQ(items[0].lastMsgdate(), sessionServiceAt(4));

    // A session shown without a last message has no time, also loaded again.
    m_service->updateSessionWithJID("team", 2, "", std::nullopt, 0, "Team Two");
    items = m_service->loadSessionList();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].lastMsgdate());
}

TEST_F(SessionServiceTest, ListsTheNewestTwoHundredWithEmptyTextsForMissingOnes) {
    // Rows made by the unread counting without a name; odd ones no text.
    for (int i = 0; i < 250; ++i)
        m_service->updateSessionWithJID("peer" + std::to_string(i) + "#corp@kx", 0, i % 2 ? "" : "text",
                                        sessionServiceAt(1000 + i), "");
    const auto items = m_service->loadSessionList();
    ASSERT_EQ(items.size(), 200u);
    EXPECT_EQ(items.front().jid(), "peer249#corp@kx");
    EXPECT_EQ(items.back().jid(), "peer50#corp@kx");
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const int n = 249 - static_cast<int>(i);
        EXPECT_EQ(items[i].lastMsgdate(), sessionServiceAt(1000 + n));
        // Empty, not absent: the list shows them as they are.
        EXPECT_EQ(items[i].nickName(), std::optional<std::string>(""));
        EXPECT_EQ(items[i].lastMessage(), std::optional<std::string>(n % 2 ? "" : "text"));
        EXPECT_EQ(items[i].unreadnum(), 1u);
    }
}

TEST_F(SessionServiceTest, EachItemCarriesTheLocalSmallHeadImageOfItsJidOnceDecoded) {
    // Every third peer has a small image of its own colour, every fifth a
    // big one only.
    const auto peer = [](int i) { return "peer" + std::to_string(i) + "#corp@kx"; };
    for (int i = 0; i < 60; ++i) {
        m_service->updateSessionWithJID(peer(i), 0, "text", sessionServiceAt(i), "");
        const int kind = i % 3 == 0 ? 1 : i % 5 == 0 ? 0 : -1;
        if (kind < 0) continue;
        const auto path = KXHeadImageHelper::localHeadImagePath(peer(i), kind);
        ASSERT_TRUE(path);
        std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
        QImage picture(48, 48, QImage::Format_ARGB32);
        picture.fill(0xff000000u + static_cast<unsigned>(i));
        ASSERT_TRUE(picture.save(QString::fromStdString(*path), "PNG"));
    }
    std::set<std::string> decoded;
    const auto token =
        platform::observe<KXHeadPicDidDownload>(platform::NotificationCenter::defaultCenter(),
                                                [&](const KXHeadPicDidDownload& notice) { decoded.insert(notice.id); });
    // Loaded on the main thread: nothing is decoded there. Each small image
    // follows with its notice, and the list loaded again carries it.
    for (const auto& item : m_service->loadSessionList()) EXPECT_TRUE(item.headImage().isNull()) << *item.jid();
    ASSERT_TRUE(KXHeadImageHelper::waitForDecodes(std::chrono::seconds(10)));
    m_loop.runPending();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    std::set<std::string> expected;
    for (int i = 0; i < 60; i += 3) expected.insert(peer(i));
    EXPECT_EQ(decoded, expected);
    const auto items = m_service->loadSessionList();
    ASSERT_EQ(items.size(), 60u);
    for (const auto& item : items) {
        const int i = std::stoi(item.jid()->substr(4));
        SCOPED_TRACE(i);
        if (i % 3 != 0) {
            EXPECT_TRUE(item.headImage().isNull());
            continue;
        }
        ASSERT_EQ(item.headImage().size(), QSize(48, 48));
        EXPECT_EQ(item.headImage().pixel(5, 5), 0xff000000u + static_cast<unsigned>(i));
    }
}

TEST_F(SessionServiceTest, TheLoadedListIsPostedWithItsItemsOnTheMainThread) {
    // Nothing stored: the list is still announced, empty, before the call returns.
    EXPECT_TRUE(m_service->loadSessionList().empty());
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_TRUE(posted[0]);
    EXPECT_TRUE(posted[0]->empty());

    m_service->updateSessionWithJID("ann#corp@kx", 0, "a", sessionServiceAt(1), "");
    m_service->updateSessionWithJID("bob#corp@kx", 0, "b", sessionServiceAt(2), "");
    const auto loaded = m_service->loadSessionList();
    ASSERT_EQ(posted.size(), 2u);
    ASSERT_TRUE(posted[1]);
    EXPECT_EQ(jidsOf(*posted[1]), jidsOf(loaded));

    // Loaded on a background thread: the observers hear of it on the main
    // thread, once the main loop runs.
    std::vector<KXSessionItem> fromWorker;
    std::thread worker([&] { fromWorker = m_service->loadSessionList(); });
    worker.join();
    EXPECT_EQ(posted.size(), 2u);
    m_loop.runPending();
    ASSERT_EQ(posted.size(), 3u);
    ASSERT_TRUE(posted[2]);
    EXPECT_EQ(jidsOf(*posted[2]), jidsOf(fromWorker));
    EXPECT_EQ(jidsOf(fromWorker), (std::vector<std::string>{"bob#corp@kx", "ann#corp@kx"}));
    EXPECT_EQ(postedOnMainThread, (std::vector<bool>{true, true, true}));
}
