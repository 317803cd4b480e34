// The process-wide stores as the application reaches them: opened where the
// service centre's folders say, in WAL mode, private to the user. The only
// test of this program that makes the process's store instances.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <utility>

#include "app/storage/kxchathistorystorage.h"
#include "app/storage/kxcontactstorage.h"
#include "app/storage/kxsessionstorage.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/testmainloop.h"
#include "tests/support/temphome.h"

namespace {

unsigned processStoreMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string processStoreJournalMode(const std::string& path) {
    sqlite3* db = nullptr;
    std::string mode;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return mode;
}

}  // namespace

TEST(ProcessStores, OpenInTheAccountAndCacheFoldersInWalModePrivateToTheUser) {
    // The process's stores are made once, in the home of the first run: a
    // run repeated in the same process (--gtest_repeat) would find them in
    // a home that is gone.
    static bool ranBefore = false;
    if (std::exchange(ranBefore, true)) GTEST_SKIP() << "the process's stores were made by an earlier run";
    TempHomeFolder home("kx-process-stores");
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    auto& center = KXServiceCenter::defualtCenter();
    center.setCurrentLoginUserName("zhangsan@corp");

    std::vector<KXCoreDataStorage*> stores = {KXChatHistoryStorage::sharedInstance(),
                                              KXSessionStorage::sharedInstance(), KXUserStorage::sharedInstance(),
                                              KXContactStorage::sharedInstance()};
    const std::string kx = home.bundleFolder();
    const std::vector<std::string> files = {kx + "/zhangsan@corp/KXChatHistory.sqlite",
                                            kx + "/zhangsan@corp/KXSession.sqlite", kx + "/cache/KXUser.sqlite",
                                            kx + "/cache/KXContact.sqlite"};
    for (std::size_t i = 0; i < stores.size(); ++i) {
        SCOPED_TRACE(files[i]);
        ASSERT_NE(stores[i], nullptr);
        EXPECT_EQ(stores[i]->databasePath(), files[i]);
        ASSERT_TRUE(stores[i]->isAvailable());
        EXPECT_EQ(processStoreMode(files[i]), 0600u);
        EXPECT_EQ(processStoreJournalMode(files[i]), "wal");
    }
    for (const std::string& folder : {kx, kx + "/cache", kx + "/zhangsan@corp"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(processStoreMode(folder), 0700u);
    }

    // The centre's message service writes through the process's history
    // store, enciphered under the account's key, and pages it back.
    auto* service = center.getService<KXMessageService>();
    KXMessageData message;
    message.setJid("lisi#corp@" + std::string("example"));
    message.setMsgID("received-1");
    message.setMsgContent("你好");
    message.setMsgCreateTime(platform::Date{1000});
    service->reviceMessage(message);
    const auto page = service->loadHistoryMessageWithJid(*message.jid(), 15);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].msgContent(), "你好");
    KXCoreDataStorage::saveData();
}
