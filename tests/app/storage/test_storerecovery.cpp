// The stores when their file is lost under them and they must give back
// what they hold: a file that leaves its path while open (its folder
// removed, the file moved, another file put in its place), a damaged
// history whose readable rows are read back into its new file, and an
// accounts store that can only be read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "app/storage/kxchathistorystorage.h"
#include "app/storage/kxuserstorage.h"
#include "platform/testmainloop.h"
#include "tests/app/storage/storagetestsupport.h"
#include "tests/support/smalldisk.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storagetest::LogRecorder;
using storagetest::RowsStorage;
using storagetest::Unprivileged;
using Kind = storage::Alert::Kind;
using Cause = storage::Alert::Cause;

namespace {

std::vector<std::int64_t> recoveryNumbers(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> numbers;
    for (std::int64_t n = from; n <= to; ++n) numbers.push_back(n);
    return numbers;
}

// The rows of the file a path names now, read by a connection of its own
// (none when there is no file or it cannot be read).
std::vector<std::int64_t> rowsOfFileAt(const std::string& path) {
    std::error_code ignored;
    if (!fs::exists(path, ignored)) return {};
    auto reader = storage::Database::openForReading(path);
    try {
        return storagetest::rowNumbers(*reader);
    } catch (const storage::SqliteError&) {
        return {};
    }
}

// Removes a folder a store may write in meanwhile: renamed out of its
// parent at once, then removed.
void takeAwayFolder(const std::string& folder) {
    static int taken = 0;
    const std::string away = folder + ".taken-" + std::to_string(++taken);
    fs::rename(folder, away);
    fs::remove_all(away);
}

// The commit observer of a rows store, which checks at each report that
// the rows of the writes it names are in the file at the store's path.
class StoredWhereTold {
public:
    StoredWhereTold(RowsStorage& store, std::string path) : m_store(store), m_path(std::move(path)) {
        store.setCommitObserver([this](const std::vector<KXCoreDataStorage::JobId>& jobs) {
            const auto there = rowsOfFileAt(m_path);
            std::lock_guard lock(m_mutex);
            for (const auto job : jobs) {
                const auto row = m_rows.find(job);
                if (row == m_rows.end()) continue;
                m_told.insert(row->second);
                if (std::find(there.begin(), there.end(), row->second) == there.end())
                    m_notThere.push_back(row->second);
            }
        });
    }
    ~StoredWhereTold() { m_store.setCommitObserver({}); }
    StoredWhereTold(const StoredWhereTold&) = delete;
    StoredWhereTold& operator=(const StoredWhereTold&) = delete;

    void insert(std::int64_t n) {
        std::lock_guard lock(m_mutex);
        m_rows[m_store.insertRecord(n)] = n;
    }
    std::size_t told() const {
        std::lock_guard lock(m_mutex);
        return m_told.size();
    }
    // Rows whose commit was reported while the file at the path lacked them.
    std::vector<std::int64_t> notThere() const {
        std::lock_guard lock(m_mutex);
        return m_notThere;
    }

private:
    RowsStorage& m_store;
    std::string m_path;
    mutable std::mutex m_mutex;
    std::map<KXCoreDataStorage::JobId, std::int64_t> m_rows;
    std::set<std::int64_t> m_told;
    std::vector<std::int64_t> m_notThere;
};

class StoreRecoveryTest : public ::testing::Test {
protected:
    StoreRecoveryTest() {
        storage::setAlertHandler([this](const storage::Alert& alert) { m_alerts.push_back(alert); });
    }
    ~StoreRecoveryTest() override { storage::setAlertHandler({}); }

    std::string folder() const { return m_home.root() + "/store"; }
    std::string path() const { return folder() + "/KXTestRows.sqlite"; }
    std::string historyPath() const { return folder() + "/KXChatHistory.sqlite"; }

    const storage::Alert* waitForAlert(Kind kind, std::chrono::milliseconds timeout = 20s) {
        const storage::Alert* found = nullptr;
        m_loop.runUntil(
            [&] {
                for (const auto& alert : m_alerts)
                    if (alert.kind == kind) found = &alert;
                return found != nullptr;
            },
            timeout);
        return found;
    }
    std::size_t alertCount(Kind kind) {
        m_loop.runPending();
        return static_cast<std::size_t>(
            std::count_if(m_alerts.begin(), m_alerts.end(), [&](const auto& alert) { return alert.kind == kind; }));
    }

    // A history of `lines` one-to-one lines from lisi, "m-0001" on, each
    // with a body of some 600 bytes (a few to a page), committed and closed.
    void storeHistory(int lines, int from = 1) {
        auto history = KXChatHistoryStorage::openInFolder(folder());
        ASSERT_TRUE(history && history->isAvailable());
        for (int n = from; n < from + lines; ++n) history->insertInChatMessage(historyLine(n));
        history->flush();
    }
    static std::string lineId(int n) {
        char id[16];
        std::snprintf(id, sizeof id, "m-%04d", n);
        return id;
    }
    static KXChatHistoryRecord historyLine(int n) {
        KXChatHistoryRecord line;
        line.msgid = lineId(n);
        line.jid = "lisi@corp";
        line.date = platform::Date{1000.0 + n};
        line.content = "body of " + lineId(n) + " " + std::string(600, 'x');
        return line;
    }
    // Overwrites the two pages from the one holding `marker` with garbage.
    static void damagePagesHolding(const std::string& file, const std::string& marker) {
        const std::string bytes = readWholeFile(file);
        const auto at = bytes.find(marker);
        ASSERT_NE(at, std::string::npos) << marker;
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(at / 4096 * 4096));
        const std::string junk(8192, '\x5a');
        out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // The ids of the one-to-one lines of a file that a look-up of each row
    // by its row id still reads (the WAL and index files the reading makes
    // beside it removed again).
    static std::set<std::string> readableLineIds(const std::string& file, int rows) {
        std::set<std::string> ids;
        {
            auto reader = storage::Database::openForReading(file);
            for (int id = 1; id <= rows; ++id) {
                try {
                    auto row = reader->prepare("SELECT msgid FROM ChatHistoryCoreDataStorageObject WHERE id = ?");
                    row.bindAll(std::int64_t{id});
                    if (row.step()) ids.insert(row.text(0));
                } catch (const storage::SqliteError&) {
                }
            }
        }
        std::error_code ignored;
        fs::remove(file + "-wal", ignored);
        fs::remove(file + "-shm", ignored);
        return ids;
    }
    static std::vector<std::string> idsOf(const KXChatHistoryStorage::Records& records) {
        std::vector<std::string> ids;
        for (const auto& record : records) ids.push_back(record.msgid);
        return ids;
    }

    TempHomeFolder m_home{"kx-storerecovery"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
    LogRecorder m_log;
    std::vector<storage::Alert> m_alerts;
};

}  // namespace

// Whatever took the file from its path, the store makes it again there with
// every row it had and every row written since, says so once, and reports a
// write committed only when the file at the path holds it (a commit that
// went into the old file while it left is reported once the new one holds
// it). A file found in its place is kept beside it.
TEST_F(StoreRecoveryTest, AFileThatLeavesItsPathIsMadeAgainWithEveryRow) {
    const std::string moved = m_home.root() + "/moved.sqlite";
    const std::string other = m_home.root() + "/other";
    {
        auto another = RowsStorage::make(other);
        ASSERT_TRUE(another);
        for (int n = 900; n <= 902; ++n) another->insertRecord(n);
        another->flush();
    }
    std::atomic<bool> removeInCommit{false};
    struct Case {
        const char* name;
        std::function<void()> fault;
        bool replaced;
    };
    const Case cases[] = {
        {"the folder removed", [this] { takeAwayFolder(folder()); }, false},
        {"the file moved away, its WAL left", [&] { fs::rename(path(), moved); }, false},
        {"another file put in its place",
         [&] {
             fs::rename(path(), moved);
             fs::copy_file(other + "/KXTestRows.sqlite", path());
         },
         true},
        {"the folder removed while a commit runs", [&] { removeInCommit = true; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::remove(moved);
        m_alerts.clear();
        auto store = RowsStorage::make(folder());
        ASSERT_TRUE(store && store->isAvailable());
        store->setCommitFilter([&] {
            if (removeInCommit.exchange(false)) fs::remove_all(folder());
            return true;
        });
        {
            StoredWhereTold observer(*store, path());
            for (int n = 1; n <= 10; ++n) observer.insert(n);
            ASSERT_TRUE(m_loop.runUntil([&] { return observer.told() == 10; }, 20s));
            c.fault();
            for (int n = 11; n <= 20; ++n) observer.insert(n);
            const auto* gone = waitForAlert(Kind::FileGone);
            ASSERT_TRUE(gone) << "no alert";
            EXPECT_EQ(gone->path, path());
            EXPECT_EQ(gone->folder, folder());
            ASSERT_TRUE(m_loop.runUntil([&] { return observer.told() == 20; }, 20s)) << observer.told();
            EXPECT_EQ(observer.notThere(), std::vector<std::int64_t>{}) << "commits reported before the file held them";
            if (c.replaced) {
                ASSERT_FALSE(gone->asidePath.empty());
                EXPECT_EQ(gone->asidePath.rfind(path() + ".replaced-", 0), 0u) << gone->asidePath;
                EXPECT_EQ(rowsOfFileAt(gone->asidePath), recoveryNumbers(900, 902)) << "the file found is kept";
            } else {
                EXPECT_EQ(gone->asidePath, "");
            }
        }
        EXPECT_EQ(store->numbers(), recoveryNumbers(1, 20));
        EXPECT_EQ(rowsOfFileAt(path()), recoveryNumbers(1, 20));
        EXPECT_EQ(alertCount(Kind::FileGone), 1u);
        EXPECT_EQ(alertCount(Kind::CannotWrite), 0u);
        store.reset();
        EXPECT_EQ(RowsStorage::make(folder())->numbers(), recoveryNumbers(1, 20));
    }
}

// A store that writes nothing more after the file left notices it within
// seconds of its last commit and makes the file again by itself.
TEST_F(StoreRecoveryTest, AnIdleStoreMakesItsFileAgainWithinSeconds) {
    auto store = RowsStorage::make(folder());
    ASSERT_TRUE(store && store->isAvailable());
    storagetest::CommitRecorder commits;
    commits.attach(*store);
    for (int n = 1; n <= 5; ++n) store->insertRecord(n);
    ASSERT_TRUE(commits.waitForJobs(5));
    const auto removed = std::chrono::steady_clock::now();
    takeAwayFolder(folder());
    ASSERT_TRUE(waitForAlert(Kind::FileGone, 20s));
    const auto after = std::chrono::steady_clock::now() - removed;
    std::cout << "said " << std::chrono::duration_cast<std::chrono::milliseconds>(after).count()
              << " ms after the folder went" << std::endl;
    // A freeze a person would notice, with a margin for loaded cores.
    EXPECT_LT(after, 10s);
    EXPECT_EQ(rowsOfFileAt(path()), recoveryNumbers(1, 5));
}

// Where the folder cannot be made again, the writes wait (said after a
// while, none reported committed, the old file kept open); once it can,
// the file is made again with every row.
TEST_F(StoreRecoveryTest, AFolderThatCannotBeMadeAgainKeepsTheWritesWaiting) {
    auto store = RowsStorage::make(folder());
    ASSERT_TRUE(store && store->isAvailable());
    std::atomic<bool> blocked{false};
    std::atomic<std::size_t> toldWhileBlocked{0};
    storagetest::CommitRecorder commits;
    commits.attach(*store);
    for (int n = 1; n <= 5; ++n) store->insertRecord(n);
    ASSERT_TRUE(commits.waitForJobs(5));
    store->setCommitObserver([&](const std::vector<KXCoreDataStorage::JobId>& jobs) {
        if (blocked.load()) toldWhileBlocked += jobs.size();
    });
    // A file where the folder was: no folder can be made there.
    takeAwayFolder(folder());
    writeWholeFile(folder(), "in the way");
    blocked = true;
    for (int n = 6; n <= 10; ++n) store->insertRecord(n);
    const auto* cannot = waitForAlert(Kind::CannotWrite);
    ASSERT_TRUE(cannot);
    EXPECT_NE(cannot->detail.find("is gone"), std::string::npos) << cannot->detail;
    EXPECT_EQ(alertCount(Kind::FileGone), 0u);
    EXPECT_EQ(store->numbers(), recoveryNumbers(1, 5)) << "the old file is still read";
    blocked = false;
    EXPECT_EQ(toldWhileBlocked.load(), 0u);

    storagetest::CommitRecorder after;
    after.attach(*store);
    fs::remove(folder());
    ASSERT_TRUE(waitForAlert(Kind::FileGone));
    ASSERT_TRUE(after.waitForJobs(5));
    ASSERT_TRUE(waitForAlert(Kind::WritesAgain));
    EXPECT_EQ(rowsOfFileAt(path()), recoveryNumbers(1, 10));
}

// A tree taken away whole above the store's folder (a home or a disk that
// went, a test's folder removed under a store that outlives it) is not
// built again: the store cannot write, and says so. (Writes it holds then
// still go to its journal beside the file, which makes the folder again.)
TEST_F(StoreRecoveryTest, ATreeTakenAwayWholeIsNotBuiltAgain) {
    const std::string tree = m_home.root() + "/tree";
    auto store = RowsStorage::make(tree + "/account/store");
    ASSERT_TRUE(store && store->isAvailable());
    storagetest::CommitRecorder commits;
    commits.attach(*store);
    store->insertRecord(1);
    ASSERT_TRUE(commits.waitForJobs(1));
    takeAwayFolder(tree);
    ASSERT_TRUE(waitForAlert(Kind::CannotWrite));
    commits.detach();
    store.reset();
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(alertCount(Kind::FileGone), 0u);
}

// A history with two pages of garbage in the middle: once a read meets
// them, the file is set aside and every row a look-up by row id can still
// read is taken into the new file, in its old order and before the lines
// the new file took; the alert comes after them with their count. A line
// delivered again afterwards stays one row.
TEST_F(StoreRecoveryTest, ADamagedHistoryGivesBackEveryRowThatCanBeRead) {
    constexpr int kLines = 1200;
    ASSERT_NO_FATAL_FAILURE(storeHistory(kLines));
    ASSERT_NO_FATAL_FAILURE(damagePagesHolding(historyPath(), "body of " + lineId(kLines / 2)));
    const auto readable = readableLineIds(historyPath(), kLines);
    std::cout << readable.size() << " of " << kLines << " rows read by row id" << std::endl;
    ASSERT_LT(readable.size(), static_cast<std::size_t>(kLines)) << "the garbage missed the rows";
    ASSERT_GT(readable.size(), static_cast<std::size_t>(kLines / 2));

    auto history = KXChatHistoryStorage::openInFolder(folder());
    ASSERT_TRUE(history);
    // The whole conversation: the read meets the garbage.
    history->loadChatMessageWithJID("lisi@corp", 0);
    KXChatHistoryRecord fresh = historyLine(5000);
    fresh.date = platform::Date{10.0};  // an early clock: the place is what counts
    history->insertInChatMessage(fresh);
    const auto* aside = waitForAlert(Kind::SetAside);
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->cause, Cause::Damaged);
    ASSERT_TRUE(aside->recovered);
    EXPECT_EQ(*aside->recovered, readable.size());
    EXPECT_FALSE(fs::exists(aside->asidePath + ".salvage")) << "the reading is done";
    // Delivered again by the service.
    history->insertInChatMessage(historyLine(7));

    history->resetOffsetWithJID("lisi@corp");
    const auto records = history->loadChatMessageWithJID("lisi@corp", 0);
    std::vector<std::string> expected(readable.begin(), readable.end());
    expected.push_back(fresh.msgid);
    std::reverse(expected.begin(), expected.end());  // newest first
    EXPECT_EQ(idsOf(records), expected);
    for (const auto& record : records)
        if (record.msgid != fresh.msgid) {
            EXPECT_EQ(record.content, historyLine(std::atoi(record.msgid.c_str() + 2)).content);
        }
    EXPECT_EQ(alertCount(Kind::SetAside), 1u);
}

// A history closed before its damaged file was read back reads it again at
// the next start, and says so: the lines the new file has already (read
// back before, or delivered again) stay one row each and move to their old
// places; the count is the whole reading's, theirs with it.
TEST_F(StoreRecoveryTest, AReadingCutShortGoesOnAtTheNextStart) {
    constexpr int kLines = 300;
    ASSERT_NO_FATAL_FAILURE(storeHistory(kLines));
    ASSERT_NO_FATAL_FAILURE(damagePagesHolding(historyPath(), "body of " + lineId(150)));
    const auto readable = readableLineIds(historyPath(), kLines);
    ASSERT_LT(readable.size(), static_cast<std::size_t>(kLines));
    // The state a quit in the middle of the reading leaves: the old file
    // aside with its mark, and a new file with some of its lines and a
    // line of its own.
    const std::string aside = historyPath() + ".damaged-20240501-101500";
    fs::rename(historyPath(), aside);
    {
        auto history = KXChatHistoryStorage::openInFolder(folder());
        ASSERT_TRUE(history && history->isAvailable());
        for (int n = 1; n <= 20; ++n) history->insertInChatMessage(historyLine(n));
        history->insertInChatMessage(historyLine(9000));
        history->flush();
    }
    writeWholeFile(aside + ".salvage", "damaged\n");

    auto history = KXChatHistoryStorage::openInFolder(folder());
    ASSERT_TRUE(history && history->isAvailable());
    const auto* again = waitForAlert(Kind::SetAside);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->asidePath, aside);
    ASSERT_TRUE(again->recovered);
    EXPECT_EQ(*again->recovered, readable.size());
    const auto* reading = waitForAlert(Kind::ReadingBack);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->asidePath, aside);
    EXPECT_FALSE(fs::exists(aside + ".salvage"));

    std::vector<std::string> expected(readable.begin(), readable.end());
    expected.push_back(lineId(9000));
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(idsOf(history->loadChatMessageWithJID("lisi@corp", 0)), expected);
    history.reset();
    // Read back once.
    auto next = KXChatHistoryStorage::openInFolder(folder());
    EXPECT_EQ(idsOf(next->loadChatMessageWithJID("lisi@corp", 0)), expected);
    m_loop.runPending();
    EXPECT_EQ(alertCount(Kind::SetAside), 1u);
}

// The disk full while a damaged history is read back: before it began (the
// new file cannot even be made) or once the new file had taken part of it.
// Once there is room again the reading goes on by itself, with no new line
// written: it completes with its count, and the writes are said to go
// through again.
TEST_F(StoreRecoveryTest, AReadingBackThatMetAFullDiskGoesOnWhenThereIsRoom) {
    struct Case {
        const char* name;
        // Room left on the disk once the history is damaged (0: none).
        std::size_t room;
    };
    for (const Case& c : {Case{"full before the reading", 0}, Case{"full during the reading", 256 * 1024}}) {
        SCOPED_TRACE(c.name);
        m_alerts.clear();
        std::error_code ignored;
        fs::remove_all(folder(), ignored);
        SmallDisk disk(folder(), 8 * 1024 * 1024);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        constexpr int kLines = 2000;
        ASSERT_NO_FATAL_FAILURE(storeHistory(kLines));
        ASSERT_NO_FATAL_FAILURE(damagePagesHolding(historyPath(), "body of " + lineId(kLines / 2)));
        const auto readable = readableLineIds(historyPath(), kLines);
        ASSERT_LT(readable.size(), static_cast<std::size_t>(kLines));
        ASSERT_TRUE(disk.fill());
        if (c.room > 0) {
            ASSERT_TRUE(disk.leaveRoom(c.room));
        }

        auto history = KXChatHistoryStorage::openInFolder(folder());
        ASSERT_TRUE(history);
        history->loadChatMessageWithJID("lisi@corp", 0);
        ASSERT_TRUE(waitForAlert(Kind::CannotWrite)) << "the full disk was not said";
        EXPECT_TRUE(waitForAlert(Kind::ReadingBack)) << "the reading was not said";
        EXPECT_EQ(alertCount(Kind::SetAside), 0u);

        disk.makeRoom();
        const auto* aside = waitForAlert(Kind::SetAside, 60s);
        ASSERT_TRUE(aside) << "the reading did not go on with room";
        ASSERT_TRUE(aside->recovered);
        EXPECT_EQ(*aside->recovered, readable.size());
        EXPECT_TRUE(waitForAlert(Kind::WritesAgain, 10s)) << "the writes were not said to go through again";
        history->resetOffsetWithJID("lisi@corp");
        const auto records = history->loadChatMessageWithJID("lisi@corp", 0);
        const auto ids = idsOf(records);
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), readable);
        history.reset();
    }
}

// A history opened on a full disk is read as it is (the disk takes no index
// for its WAL) and says the disk is full. Once there is room, with no line
// written meanwhile, it opens for writing again by itself and says the
// writes go through; a line written then is stored.
TEST_F(StoreRecoveryTest, AHistoryReadAsItIsOnAFullDiskWritesAgainWithRoomWithoutAWrite) {
    SmallDisk disk(folder(), 4 * 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    ASSERT_NO_FATAL_FAILURE(storeHistory(50));
    ASSERT_TRUE(disk.fill());

    auto history = KXChatHistoryStorage::openInFolder(folder());
    ASSERT_TRUE(history);
    EXPECT_EQ(history->loadChatMessageWithJID("lisi@corp", 0).size(), 50u);
    const auto* full = waitForAlert(Kind::CannotWrite);
    if (!full) GTEST_SKIP() << "the history opened for writing on the full disk";
    EXPECT_EQ(full->cause, Cause::DiskFull);

    disk.makeRoom();
    EXPECT_TRUE(waitForAlert(Kind::WritesAgain, 30s)) << "not said to write again with room";
    history->insertInChatMessage(historyLine(51));
    history->flush();
    history->resetOffsetWithJID("lisi@corp");
    EXPECT_EQ(history->loadChatMessageWithJID("lisi@corp", 0).size(), 51u);
}

// The accounts store that cannot be written still gives its accounts (for
// the automatic sign-in): closed cleanly (no WAL) or left with its WAL; a
// write waits and the alert names the store; nothing is set aside.
TEST_F(StoreRecoveryTest, AReadOnlyAccountsStoreStillGivesItsAccounts) {
    struct Case {
        const char* name;
        bool walLeft;
    };
    const std::string accounts = folder() + "/KXUser.sqlite";
    for (const Case c : {Case{"closed cleanly", false}, Case{"its WAL left", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        m_alerts.clear();
        if (!c.walLeft) {
            auto store = KXUserStorage::openInFolder(folder());
            ASSERT_TRUE(store && store->isAvailable());
            store->updateAccount("zhangsan", "v1=secret", 1, true);
            store->flush();
        } else {
            // The files of a store whose last commits are in its WAL alone,
            // copied while it runs: what a crash leaves.
            auto running = KXUserStorage::openInFolder(m_home.root() + "/running");
            ASSERT_TRUE(running && running->isAvailable());
            storagetest::CommitRecorder commits;
            commits.attach(*running);
            running->updateAccount("zhangsan", "v1=secret", 1, true);
            running->updateAccount("lisi", "v1=other", 1, false);
            running->updateAccount("wangwu", "v1=third", 1, false);
            ASSERT_TRUE(commits.waitForJobs(3));
            ASSERT_GT(fs::file_size(m_home.root() + "/running/KXUser.sqlite-wal"), 0u);
            fs::create_directories(folder());
            for (const char* suffix : {"", "-wal", "-shm"})
                fs::copy_file(m_home.root() + "/running/KXUser.sqlite" + suffix, accounts + suffix);
        }
        for (const auto& entry : fs::directory_iterator(folder())) ASSERT_EQ(::chmod(entry.path().c_str(), 0444), 0);
        ASSERT_EQ(::chmod(folder().c_str(), 0555), 0);
        const std::string before = readWholeFile(accounts);
        {
            Unprivileged nobody(m_home.root());
            auto store = KXUserStorage::openInFolder(folder());
            ASSERT_TRUE(store);
            const auto list = store->getAccountList();
            ASSERT_EQ(list.size(), c.walLeft ? 3u : 1u) << ::testing::PrintToString(m_log.lines());
            const auto remembered =
                std::find_if(list.begin(), list.end(), [](const auto& a) { return a.account == "zhangsan"; });
            ASSERT_NE(remembered, list.end());
            EXPECT_TRUE(remembered->autologin);
            EXPECT_EQ(remembered->password, "v1=secret");
            store->updateAccount("zhangsan", "v1=secret", 1, true);
            const auto* cannot = waitForAlert(Kind::CannotWrite);
            ASSERT_TRUE(cannot);
            EXPECT_EQ(cannot->store, "KXUserStorage");
            EXPECT_EQ(cannot->cause, Cause::ReadOnly);
            EXPECT_EQ(store->getAccountList().size(), list.size()) << "still read while the write waits";
        }
        EXPECT_EQ(alertCount(Kind::SetAside), 0u);
        EXPECT_EQ(readWholeFile(accounts), before);
        ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
    }
}
