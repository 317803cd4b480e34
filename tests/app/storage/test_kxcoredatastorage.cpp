// The store base on real files: names and the file registry, the
// unavailable store, group commit, failing jobs and failing commits, the
// page cache given back after a commit.
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "platform/testmainloop.h"
#include "tests/app/storage/storagetestsupport.h"

using storagetest::CommitRecorder;
using storagetest::insertRow;
using storagetest::LogRecorder;
using storagetest::RowsStorage;
using JobId = KXCoreDataStorage::JobId;

namespace {

// Each test drives stores on real files or in memory under a temporary home, and reads back rows,
// log lines, commit batches and alerts. Alerts are posted to the main loop, so m_alerts stays
// empty until a test calls m_loop.runPending(). QueueHold blocks a store's queue while a test
// lines jobs up behind it. That makes the batches depend on the order of the calls and not on
// thread timing. CommitRecorder then tells which job ids were committed together.
class StoreBaseTest : public ::testing::Test {
protected:
    StoreBaseTest() {
        // Runs after the members are built, so the handler has a live m_alerts to append to.
        storage::setAlertHandler([this](const storage::Alert& alert) { m_alerts.push_back(alert); });
    }
    // The handler captures this. It is taken away here, before the members are destroyed, so that
    // no later alert is appended to a dead vector.
    ~StoreBaseTest() override { storage::setAlertHandler({}); }

    std::string folder() const { return m_home.root() + "/store"; }
    // Gives 1 to n in ascending order: upTo(3) is {1, 2, 3} and upTo(0) is empty. Comparing a
    // store's rows with it catches a lost, doubled or misplaced row, not just a wrong count.
    std::vector<std::int64_t> upTo(std::int64_t n) {
        std::vector<std::int64_t> numbers;
        for (std::int64_t i = 1; i <= n; ++i) numbers.push_back(i);
        return numbers;
    }

    // Declared first and so destroyed last: the folder outlives the loop, the scope and the
    // recorders below. The scope follows the loop it refers to for the same reason.
    TempHomeFolder m_home{"kx-store"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
    LogRecorder m_log;
    std::vector<storage::Alert> m_alerts;
};

// Holds the store's queue until released, so the jobs queued meanwhile run
// back to back.
class QueueHold {
public:
    // Sends a synchronous job from a thread of its own, since executeBlock returns only after the
    // job has run and this job waits for release(). The store must be available: an unavailable
    // one refuses the job, m_entered is not set, and the constructor would wait forever.
    explicit QueueHold(KXCoreDataStorage& store) {
        m_thread = std::thread([&store, this] {
            store.executeBlock([this](storage::Database&) {
                m_entered.set_value();
                m_release.get_future().wait();
            });
        });
        // Waits until the job is running. Returning earlier would let the caller's jobs get into
        // the queue ahead of the hold.
        m_entered.get_future().wait();
    }
    // The release has to come before the join, because the thread ends only when its job does. The
    // join in turn keeps the promises alive for as long as the job uses them.
    ~QueueHold() {
        release();
        m_thread.join();
    }
    // A second set_value on a promise throws, so the flag lets a test release early and the
    // destructor call this again. The flag is a plain bool: call this from the thread that owns
    // the hold.
    void release() {
        if (!m_released) m_release.set_value();
        m_released = true;
    }

private:
    std::promise<void> m_entered, m_release;
    bool m_released = false;
    std::thread m_thread;
};

}  // namespace

// The ending "Storage" is cut off only at the end of the name and only when something is left
// before it. "XStorage" gives "X", while "Storage" and "KXStorageCache" stay whole. The file name
// is the result plus ".sqlite".
TEST(StoreNames, ModelAndFileNamesComeFromTheClassName) {
    struct Case {
        const char* className;
        const char* model;
    } cases[] = {{"KXUserStorage", "KXUser"},
                 {"KXChatHistoryStorage", "KXChatHistory"},
                 {"Storage", "Storage"},
                 {"KXStorageCache", "KXStorageCache"},
                 {"XStorage", "X"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        EXPECT_EQ(KXCoreDataStorage::managedObjectModelName(c.className), c.model);
        EXPECT_EQ(KXCoreDataStorage::defaultDatabaseFileName(c.className), std::string(c.model) + ".sqlite");
    }
}

// A file belongs to one live store at a time, and a second make for it returns null. The path is
// compared in resolved form, so "/../store/." after the folder still counts as the same file.
TEST_F(StoreBaseTest, OneStorePerFileByAbsolutePathUntilTheFirstGoes) {
    auto first = RowsStorage::make(folder());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->databaseFileName(), "KXTestRows.sqlite");
    EXPECT_EQ(first->databasePath(), folder() + "/KXTestRows.sqlite");
    EXPECT_EQ(RowsStorage::make(folder()), nullptr);
    // The same file reached through another spelling of its folder.
    EXPECT_EQ(RowsStorage::make(folder() + "/../store/."), nullptr);
    // Another class name is another file.
    auto other = RowsStorage::make(folder(), "KXOtherRowsStorage");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->databaseFileName(), "KXOtherRows.sqlite");

    // Destroying the store frees its file name. Without this reset the next make would return null
    // like the two above.
    first.reset();
    auto again = RowsStorage::make(folder());
    ASSERT_TRUE(again);
    again->scheduleBlock([](storage::Database& db) { insertRow(db, 1); });
    // The read takes its turn behind the scheduled insert, so no wait is needed between them.
    EXPECT_EQ(again->numbers(), upTo(1));
}

// Neither "deep" nor the "store" folder above it exists beforehand, so opening has to create the
// whole chain of folders.
TEST_F(StoreBaseTest, NewStoreMakesItsFolderAndFileWithTheSchema) {
    auto store = RowsStorage::make(folder() + "/deep/er");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->isAvailable());
    EXPECT_TRUE(std::filesystem::exists(store->databasePath()));
    std::int64_t version = 0;
    std::optional<std::string> mode;
    EXPECT_TRUE(store->executeBlock([&](storage::Database& db) {
        version = db.queryInteger("PRAGMA user_version");
        mode = db.queryText("PRAGMA journal_mode");
    }));
    EXPECT_EQ(version, 1);
    EXPECT_EQ(mode, "wal");
    // Delivers what is waiting on the loop first. The empty list would prove nothing if an alert
    // were still queued.
    m_loop.runPending();
    EXPECT_TRUE(m_alerts.empty());
}

// An unusable file does not make the factory fail: make returns a store that refuses its jobs.
// Each way in is tried, and together they may raise one alert and must not change the file.
TEST_F(StoreBaseTest, UnusableFileLeavesTheStoreUnavailableWithOneAlert) {
    std::filesystem::create_directories(folder());
    const std::string path = folder() + "/KXTestRows.sqlite";
    // Another program's database where ours would be.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE notes(x); INSERT INTO notes VALUES('mine'); PRAGMA application_id=7;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    // Read after the close, when the other connection has finished with the file, so that the
    // later comparison is made with its final bytes.
    const std::string foreign = readWholeFile(path);

    auto store = RowsStorage::make(folder());
    ASSERT_TRUE(store);
    bool ran = false;
    EXPECT_FALSE(store->executeBlock([&](storage::Database&) { ran = true; }));
    // These three are the dropped jobs counted in the log below. The synchronous calls report
    // through their return values and add nothing to that count.
    for (int n = 0; n < 3; ++n) store->scheduleBlock([&](storage::Database&) { ran = true; });
    EXPECT_TRUE(store->numbers().empty());
    EXPECT_FALSE(store->isAvailable());
    // Draining must come back even though there is no database to commit to. Destroying the store
    // before the checks puts its closing under the same test.
    store->flush();
    KXCoreDataStorage::saveData();
    store.reset();

    EXPECT_FALSE(ran);
    EXPECT_EQ(readWholeFile(path), foreign);
    EXPECT_EQ(m_log.count("dropped"), 3u);
    EXPECT_TRUE(m_alerts.empty()) << "alerts go through the main loop";
    m_loop.runPending();
    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_alerts[0].kind, storage::Alert::Kind::FileUnusable);
    EXPECT_EQ(m_alerts[0].path, path);
    // One entry is the foreign file itself. A journal, a renamed copy or a fresh database beside
    // it would make the count 2 or more.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), std::filesystem::directory_iterator()), 1)
        << "nothing set aside or made beside it";
}

// A plain file stands where the parent folder should be, so the store's folder cannot be created.
// Three requests meet the failure, yet one alert comes, and its path is the folder and not the
// database file.
TEST_F(StoreBaseTest, FolderThatCannotBeMadeIsShownOnceOnTheMainLoop) {
    writeWholeFile(m_home.root() + "/plainfile", "x");
    auto store = RowsStorage::make(m_home.root() + "/plainfile/store");
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->isAvailable());
    store->scheduleBlock([](storage::Database& db) { insertRow(db, 1); });
    EXPECT_TRUE(store->numbers().empty());
    store.reset();
    m_loop.runPending();
    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_alerts[0].kind, storage::Alert::Kind::FolderUnusable);
    EXPECT_EQ(m_alerts[0].path, m_home.root() + "/plainfile/store");
}

TEST_F(StoreBaseTest, AJobRunLaterSeesTheWritesQueuedBeforeItNoneAfterAndSaysWhetherItRan) {
    auto store = RowsStorage::make(folder());
    ASSERT_TRUE(store);
    std::promise<std::vector<std::int64_t>> seen;
    std::promise<bool> ran;
    {
        // Everything queued back to back: the read's place in the queue
        // decides what it sees.
        QueueHold hold(*store);
        // With the queue held, the order is fixed: inserts 1 to 3, the read, insert 4. The read
        // must therefore see {1, 2, 3}, although the fourth write was already waiting when it ran.
        for (int n = 1; n <= 3; ++n) store->scheduleBlock([n](storage::Database& db) { insertRow(db, n); });
        store->executeBlockLater([&](storage::Database& db) { seen.set_value(storagetest::rowNumbers(db)); },
                                 [&](bool done) { ran.set_value(done); });
        store->scheduleBlock([](storage::Database& db) { insertRow(db, 4); });
    }
    // The futures are waited for after the hold's block has closed. Inside it the queue would
    // still be stopped and this get() would not return.
    EXPECT_EQ(seen.get_future().get(), upTo(3));
    EXPECT_TRUE(ran.get_future().get());
    EXPECT_EQ(store->numbers(), upTo(4));

    // A store that cannot be used runs nothing, and says so.
    writeWholeFile(m_home.root() + "/plainfile", "x");
    auto broken = RowsStorage::make(m_home.root() + "/plainfile/store");
    ASSERT_TRUE(broken);
    bool touched = false;
    std::promise<bool> brokenRan;
    // The completion callback is called even when the job is refused, with false. A caller that
    // waits for it is thus not left hanging by an unusable store.
    broken->executeBlockLater([&](storage::Database&) { touched = true; },
                              [&](bool done) { brokenRan.set_value(done); });
    EXPECT_FALSE(brokenRan.get_future().get());
    EXPECT_FALSE(touched);
}

TEST_F(StoreBaseTest, QueuedWritesShareOneTransactionAndCommitInOrder) {
    // Declared before the store, so it outlives the filter that counts in it. It is atomic because
    // the filter works on the store's queue while the test reads the count from its own thread.
    std::atomic<int> commitCount{0};
    auto store = RowsStorage::make(folder());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->isAvailable());
    // A thread held up for the batch's age on a busy machine would commit
    // the first write alone.
    store->setMaxBatchAge(std::chrono::hours(1));
    CommitRecorder commits;
    commits.attach(*store);
    // The filter is asked at each commit, and true lets the commit go ahead. Counting here gives
    // the number of transactions whatever the recorder sees.
    store->setCommitFilter([&] {
        ++commitCount;
        return true;
    });

    std::vector<JobId> ids;
    {
        QueueHold hold(*store);
        for (int n = 1; n <= 40; ++n)
            ids.push_back(store->scheduleBlock([n](storage::Database& db) { insertRow(db, n); }));
    }
    ASSERT_TRUE(commits.waitForJobs(ids.size()));
    EXPECT_EQ(commits.jobs(), ids) << "every job once, in the order it ran";
    // The bound is loose on purpose: 40 would mean one transaction per write. With the hour-long
    // age and 40 writes, well under the limit of 500, neither rule has a reason to split the
    // batch.
    EXPECT_LT(commitCount.load(), 40) << "jobs queued together share transactions";
    EXPECT_GT(commits.batches().front().size(), 1u);
    EXPECT_EQ(store->numbers(), upTo(40));
}

// With 1200 writes and at most 500 in a batch, at least three batches are needed, for instance
// 500, 500 and 200. There may be more, as the default age rule can close a batch early on a slow
// machine, hence the lower bound.
TEST_F(StoreBaseTest, BatchesNeverExceedFiveHundredWrites) {
    auto store = RowsStorage::make(folder());
    ASSERT_TRUE(store);
    CommitRecorder commits;
    commits.attach(*store);
    {
        QueueHold hold(*store);
        for (int n = 1; n <= 1200; ++n) store->scheduleBlock([n](storage::Database& db) { insertRow(db, n); });
    }
    ASSERT_TRUE(commits.waitForJobs(1200));
    for (const auto& batch : commits.batches()) EXPECT_LE(batch.size(), KXCoreDataStorage::kMaxBatchWrites);
    EXPECT_GE(commits.batches().size(), 3u);
    EXPECT_EQ(store->numbers(), upTo(1200));
}

TEST_F(StoreBaseTest, ABatchOlderThanItsAgeCommitsWhileMoreWritesWait) {
    auto store = RowsStorage::make(folder());
    ASSERT_TRUE(store);
    // With an age of zero a batch is already too old once its first write has run. Five waiting
    // writes then give five batches of one, where a long age would have joined them.
    store->setMaxBatchAge(std::chrono::milliseconds(0));
    CommitRecorder commits;
    commits.attach(*store);
    {
        QueueHold hold(*store);
        for (int n = 1; n <= 5; ++n) store->scheduleBlock([n](storage::Database& db) { insertRow(db, n); });
    }
    ASSERT_TRUE(commits.waitForJobs(5));
    EXPECT_EQ(commits.batches().size(), 5u) << "each write was old enough to commit on its own";
    EXPECT_EQ(store->numbers(), upTo(5));
}

TEST_F(StoreBaseTest, SynchronousJobSeesEveryEarlierWriteBeforeItIsCommitted) {
    auto store = RowsStorage::make(folder());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->isAvailable());
    // The batch commits only once the queue runs empty: with the age
    // rule, writes slower than its 20 ms (a busy machine, a sanitizer)
    // would commit before the reader whatever the store does for it.
    store->setMaxBatchAge(std::chrono::hours(1));
    CommitRecorder commits;
    commits.attach(*store);
    std::vector<std::int64_t> seen;
    std::size_t committedWhenRead = 0;
    {
        QueueHold hold(*store);
        for (int n = 1; n <= 25; ++n) store->scheduleBlock([n](storage::Database& db) { insertRow(db, n); });
        // The synchronous read needs its own thread. Made from this one, it would wait for the
        // queue while the queue waits for the release below.
        std::thread reader([&] {
            store->executeBlock([&](storage::Database& db) {
                seen = storagetest::rowNumbers(db);
                committedWhenRead = commits.jobs().size();
            });
        });
        // The reader counts as asked for (beside the hold and the 25
        // writes) before the writes run, whenever its thread gets there.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (store->pendingRequests() < 27 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        // 27 is the hold's job, the 25 writes and the reader. Releasing before the reader is
        // counted could let the queue run empty and commit, and the read would then find a closed
        // batch. The time limit turns a reader that does not arrive into a failure instead of a
        // hang.
        EXPECT_EQ(store->pendingRequests(), 27) << "the reader never asked";
        // Has to precede the join: the reader finishes only after the queue has moved past the
        // hold.
        hold.release();
        reader.join();
    }
    EXPECT_EQ(seen, upTo(25));
    EXPECT_EQ(committedWhenRead, 0u) << "the reader ran inside the open transaction";
    ASSERT_TRUE(commits.waitForJobs(25));

    // A job may use the store's synchronous reads itself: they run in place.
    std::promise<std::vector<std::int64_t>> inside;
    // numbers() is a synchronous call made from the store's own queue. Waiting for a turn would
    // block the queue on itself, so it runs at once and sees row 26, which this same job has just
    // inserted.
    store->scheduleBlock([&](storage::Database& db) {
        insertRow(db, 26);
        inside.set_value(store->numbers());
    });
    EXPECT_EQ(inside.get_future().get(), upTo(26));
}

// Four queued jobs share the queue, and the second and third fail. Rows 1 and 5 must survive while
// 2, 3 and 4 go, so one failure undoes its own job and not the batch around it.
TEST_F(StoreBaseTest, FailingJobIsUndoneAloneAndLogged) {
    auto store = RowsStorage::make(folder());
    ASSERT_TRUE(store);
    CommitRecorder commits;
    commits.attach(*store);
    std::vector<JobId> ids;
    {
        QueueHold hold(*store);
        ids.push_back(store->scheduleBlock([](storage::Database& db) { insertRow(db, 1); }));
        // Both inserts succeed before the statement on the missing table fails. Rows 2 and 3 must
        // go with it, which shows that the whole job is undone and not just its last statement.
        ids.push_back(store->scheduleBlock([](storage::Database& db) {
            insertRow(db, 2);
            insertRow(db, 3);
            db.prepare("INSERT INTO no_such_table VALUES(?)").bindAll(1).run();
        }));
        ids.push_back(store->scheduleBlock([](storage::Database& db) {
            insertRow(db, 4);
            throw std::runtime_error("job gave up");
        }));
        ids.push_back(store->scheduleBlock([](storage::Database& db) { insertRow(db, 5); }));
    }
    // The exception does not reach the caller of the synchronous job. It comes back as false, and
    // row 6 is undone.
    EXPECT_FALSE(store->executeBlock([](storage::Database& db) {
        insertRow(db, 6);
        throw std::runtime_error("reader gave up");
    }));
    ASSERT_TRUE(commits.waitForJobs(2));
    // Failed jobs are not reported as committed, which is why the wait above is for two jobs and
    // not four.
    EXPECT_EQ(commits.jobs(), (std::vector<JobId>{ids[0], ids[3]}));
    EXPECT_EQ(store->numbers(), (std::vector<std::int64_t>{1, 5}));
    // Two scheduled jobs and the synchronous one make three. The two counts below check that the
    // cause of a failure is part of its log line.
    EXPECT_EQ(m_log.count("failed and was undone"), 3u);
    EXPECT_EQ(m_log.count("job gave up"), 1u);
    EXPECT_EQ(m_log.count("no_such_table"), 1u);
}

TEST_F(StoreBaseTest, FailedCommitsKeepTheBatchAndLogEachFailure) {
    std::atomic<int> failuresLeft{4};
    auto store = RowsStorage::make(folder());
    ASSERT_TRUE(store);
    CommitRecorder commits;
    commits.attach(*store);
    // fetch_sub returns the value before the subtraction. The first four calls see 4, 3, 2 and 1
    // and refuse the commit; the fifth sees 0 and lets it through, as do all later ones.
    store->setCommitFilter([&] { return failuresLeft.fetch_sub(1) <= 0; });

    std::vector<JobId> ids;
    for (int n = 1; n <= 30; ++n) {
        ids.push_back(store->scheduleBlock([n](storage::Database& db) { insertRow(db, n); }));
        // A short pause after each ten writes gives the queue time to try a commit while more
        // writes are still to come, so a refused batch can meet new jobs.
        if (n % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(commits.waitForJobs(ids.size()));
    EXPECT_EQ(commits.jobs(), ids);
    EXPECT_EQ(m_log.count("commit of"), 4u);
    // A batch whose commit failed is kept and tried again. Running its jobs a second time on top
    // of the kept rows would show up here as doubled or missing numbers.
    EXPECT_EQ(store->numbers(), upTo(30)) << "each row once";

    // What was committed is in the file for anyone else to read.
    store->flush();
    commits.detach();
    store.reset();
    // A separate connection, opened after the store is gone, reads what is in the file and not
    // what the store's connection might still hold.
    storage::Database reader(folder() + "/KXTestRows.sqlite", storagetest::rowsSchema());
    EXPECT_EQ(storagetest::rowNumbers(reader), upTo(30));
}

TEST_F(StoreBaseTest, SaveDataDrainsEveryStoreAndEmptiesItsLog) {
    std::atomic<bool> failing{true};
    auto first = RowsStorage::make(folder(), "KXFirstRowsStorage");
    auto second = RowsStorage::make(folder(), "KXSecondRowsStorage");
    ASSERT_TRUE(first && second);
    // Commits of the first store are refused until the flag changes, so its writes are still
    // uncommitted when saveData is called. The second store commits normally, and one call has to
    // drain both.
    first->setCommitFilter([&] { return !failing.load(); });
    for (int n = 1; n <= 10; ++n) {
        first->scheduleBlock([n](storage::Database& db) { insertRow(db, n); });
        second->scheduleBlock([n](storage::Database& db) { insertRow(db, n); });
    }
    failing = false;
    KXCoreDataStorage::saveData();
    for (const auto* name : {"KXFirstRows", "KXSecondRows"}) {
        SCOPED_TRACE(name);
        const auto wal = folder() + "/" + name + ".sqlite-wal";
        // The stores are still open here on purpose. SQLite normally deletes the log when the last
        // connection closes, and file_size would then throw for a missing file instead of giving
        // 0.
        EXPECT_EQ(std::filesystem::file_size(wal), 0u) << "checkpointed";
    }
    EXPECT_EQ(first->numbers(), upTo(10));
    EXPECT_EQ(second->numbers(), upTo(10));
}

namespace {

// Rows with a page cache far larger than what the test writes, given back
// the given time after a commit (0: kept).
class CachedRowsStorage : public KXCoreDataStorage {
public:
    // Initialisation is a separate step after construction because it needs the folder and schema
    // overrides of this class, which are not in effect while the base constructor runs. A null
    // result means that the store could not be set up.
    static std::unique_ptr<CachedRowsStorage> make(const std::string& folder, std::chrono::milliseconds release) {
        std::unique_ptr<CachedRowsStorage> store(new CachedRowsStorage(folder, release));
        if (!store->initWithDataBaseFilename(std::nullopt)) return nullptr;
        return store;
    }

    // Bytes of the connection's page cache, read on its queue.
    std::int64_t cachedBytes() {
        // Stays 0 when the job does not run. The counter is read on the queue so that no other job
        // is changing the cache at that moment.
        int used = 0;
        executeBlock([&](storage::Database& db) {
            int high = 0;
            sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &high, 0);
        });
        return used;
    }

protected:
    std::string persistentStoreDirectory() const override { return m_folder; }
    storage::Schema schema() const override {
        auto schema = storagetest::rowsSchema();
        // This is 64 MiB against about 4 MB of written rows. A shrinking cache can then be put
        // down to the release and not to SQLite making room for other pages.
        schema.cacheKibibytes = 64 * 1024;
        schema.cacheReleaseDelay = m_release;
        return schema;
    }

private:
    CachedRowsStorage(std::string folder, std::chrono::milliseconds release)
        : KXCoreDataStorage("KXCachedRowsStorage"), m_folder(std::move(folder)), m_release(release) {}
    std::string m_folder;
    std::chrono::milliseconds m_release;
};

}  // namespace

// A store written to all day holds only the pages of its recent work, not
// every page of its file; without a release delay the pages stay.
TEST_F(StoreBaseTest, PageCacheIsGivenBackAfterACommit) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::chrono::milliseconds release;
        bool givenBack;
    };
    const Case cases[] = {{"released 50 ms after a commit", 50ms, true}, {"no release", 0ms, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same file name. Without this the second would start with the 2000
        // rows of the first, whose store was destroyed at the end of its round.
        std::filesystem::remove_all(folder());
        auto store = CachedRowsStorage::make(folder(), c.release);
        ASSERT_TRUE(store);
        CommitRecorder commits;
        commits.attach(*store);
        // Some 4 MB of rows: about a thousand pages, all of them cached.
        const std::string label(2000, 'x');
        // 2000 rows with 2000 characters each come to 4,000,000 bytes of text. The jobs hold label
        // by reference, so it has to stay alive until the wait below has seen them all committed.
        for (int n = 1; n <= 2000; ++n)
            store->scheduleBlock([n, &label](storage::Database& db) { insertRow(db, n, label); });
        ASSERT_TRUE(commits.waitForJobs(2000));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::int64_t cached = store->cachedBytes();
        if (c.givenBack) {
            // Polls instead of sleeping once, because the release comes at some time after the
            // last commit. The bound of 262,144 bytes is a small part of what was written, and a
            // slow machine has ten seconds to reach it.
            while (cached > 256 * 1024 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
                cached = store->cachedBytes();
            }
            EXPECT_LE(cached, 256 * 1024) << "pages stayed cached after the release was due";
        } else {
            // 300 ms is six times the delay of the other case, so a release that wrongly applied
            // here would have happened by now. Half of the written data is a cautious lower bound.
            std::this_thread::sleep_for(300ms);
            EXPECT_GT(store->cachedBytes(), 2 * 1024 * 1024) << "the written pages are cached";
        }
        std::size_t rows = 0;
        // Reads the table again after the cache was given back, so that the pages dropped must
        // come from the file.
        store->executeBlock([&](storage::Database& db) { rows = storagetest::rowNumbers(db).size(); });
        EXPECT_EQ(rows, 2000u) << "a release loses no row";
    }
}

namespace {

// The rows store without a file.
class MemoryRowsStorage : public KXCoreDataStorage {
public:
    // The initialisation may be called here, since in this constructor's body the overrides of
    // this class are already in effect and m_folder is set.
    explicit MemoryRowsStorage(std::string folder)
        : KXCoreDataStorage("KXTestRowsStorage"), m_folder(std::move(folder)) {
        initWithInMemoryStore();
    }
    // Called while m_folder and the overrides still exist. Once the base destructor runs, both are
    // gone.
    ~MemoryRowsStorage() override { close(); }

    std::vector<std::int64_t> numbers() {
        std::vector<std::int64_t> result;
        executeBlock([&](storage::Database& db) { result = storagetest::rowNumbers(db); });
        return result;
    }
    using KXCoreDataStorage::storageQueue;

protected:
    // The folder a file store of the class would take: the in-memory one
    // leaves it alone.
    std::string persistentStoreDirectory() const override { return m_folder; }
    storage::Schema schema() const override { return storagetest::rowsSchema(); }

private:
    std::string m_folder;
};

}  // namespace

// Two stores with the same class name live side by side, which file stores refuse. The name they
// share with RowsStorage must not reserve its file either.
TEST_F(StoreBaseTest, AnInMemoryStoreRunsJobsAndBatchesWithoutAFileOrARegisteredName) {
    MemoryRowsStorage store(folder());
    MemoryRowsStorage another(folder());
    EXPECT_EQ(store.databaseFileName(), "");
    EXPECT_EQ(store.databasePath(), "");
    // Its class's file is still free for a store of its own.
    EXPECT_NE(RowsStorage::make(folder()), nullptr);

    ASSERT_TRUE(store.isAvailable());
    store.setMaxBatchAge(std::chrono::hours(1));
    CommitRecorder commits;
    commits.attach(store);
    std::vector<JobId> ids;
    {
        QueueHold hold(store);
        for (int n = 1; n <= 5; ++n)
            ids.push_back(store.scheduleBlock([n](storage::Database& db) { insertRow(db, n); }));
    }
    ASSERT_TRUE(commits.waitForJobs(ids.size()));
    // Exactly one batch with all five ids in order: the long age and the limit of 500 leave the
    // empty queue as the point where the batch commits.
    EXPECT_EQ(commits.batches(), std::vector<std::vector<JobId>>{ids}) << "queued together, committed together";
    EXPECT_EQ(store.numbers(), upTo(5));
    std::optional<std::string> mode;
    EXPECT_TRUE(store.executeBlock([&](storage::Database& db) { mode = db.queryText("PRAGMA journal_mode"); }));
    EXPECT_EQ(mode, "memory");
    store.flush();

    EXPECT_EQ(another.numbers(), std::vector<std::int64_t>{}) << "each in-memory store is a database of its own";
    // The file store made and dropped above got no job, so this also requires that making one and
    // letting it go leaves no folder behind.
    EXPECT_FALSE(std::filesystem::exists(folder())) << "no file, no folder";
    EXPECT_TRUE(KXCoreDataStorage::unstoredWrites().empty());
    m_loop.runPending();
    EXPECT_TRUE(m_alerts.empty());
}

TEST_F(StoreBaseTest, TheSaveThresholdIsTheStoresOwnAndChangesOnItsQueue) {
    MemoryRowsStorage store(folder());
    EXPECT_EQ(store.saveThreshold(), 500u);
    store.setMaxBatchAge(std::chrono::hours(1));
    CommitRecorder commits;
    commits.attach(store);
    {
        QueueHold hold(store);
        // Returns while the queue is held: the change waits its turn there.
        store.setSaveThreshold(3);
        // The new limit was queued ahead of these ten writes, so it applies from the first one.
        // They split into 3, 3, 3 and 1, and the last batch closes because the queue runs empty.
        for (int n = 1; n <= 10; ++n) store.scheduleBlock([n](storage::Database& db) { insertRow(db, n); });
    }
    ASSERT_TRUE(commits.waitForJobs(10));
    std::vector<std::size_t> sizes;
    for (const auto& batch : commits.batches()) sizes.push_back(batch.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 3, 1}));
    EXPECT_EQ(store.saveThreshold(), 3u);

    // On the queue both run in place.
    std::uint64_t inside = 0;
    // From a job the setter works at once: the next line already reads 7. Queued like the call
    // above, it would take effect only after this job, and inside would still be 3.
    EXPECT_TRUE(store.executeBlock([&](storage::Database&) {
        store.setSaveThreshold(7);
        inside = store.saveThreshold();
    }));
    EXPECT_EQ(inside, 7u);
    EXPECT_EQ(store.saveThreshold(), 7u);
}

TEST_F(StoreBaseTest, MaybeSaveCommitsTheOpenBatchOnlyWhenNothingElseIsPending) {
    const struct {
        const char* name;
        bool writeAfter;
        std::size_t committedAtTheCall;
    } cases[] = {
        {"nothing else pending", false, 1},
        {"a write still pending", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRowsStorage store(folder());
        store.setMaxBatchAge(std::chrono::hours(1));
        CommitRecorder commits;
        commits.attach(store);
        std::promise<std::size_t> committed;
        {
            // The hold makes sure that the second write, where there is one, is already waiting
            // when maybeSave is called. Without it the call could come first and commit in both
            // cases.
            QueueHold hold(store);
            store.scheduleBlock([](storage::Database& db) { insertRow(db, 1); });
            // Runs on the queue between jobs, the batch of the write open.
            store.executeBlockLater([](storage::Database&) {},
                                    [&](bool) {
                                        store.maybeSave();
                                        // Counted in the same callback, directly after maybeSave.
                                        // A commit made later by the emptied queue cannot be
                                        // mistaken for one made by the call.
                                        committed.set_value(commits.jobs().size());
                                    });
            if (c.writeAfter) store.scheduleBlock([](storage::Database& db) { insertRow(db, 2); });
        }
        EXPECT_EQ(committed.get_future().get(), c.committedAtTheCall);
        // A skipped commit loses nothing: the batch stays open, and both writes are committed once
        // the queue has run empty.
        ASSERT_TRUE(commits.waitForJobs(c.writeAfter ? 2 : 1));
        commits.detach();
    }
}

TEST_F(StoreBaseTest, ConfigureWithParentAnswersWhetherTheQueueIsAnotherThanTheStores) {
    MemoryRowsStorage store(folder());
    const int parent = 0;
    EXPECT_FALSE(store.configureWithParent(&parent, store.storageQueue()));
    // The new queue has the store's class name as its label and still counts as another one. The
    // answer depends on which queue it is, not on its name.
    EXPECT_TRUE(store.configureWithParent(&parent, platform::DispatchQueue::create("KXTestRowsStorage")));
    EXPECT_TRUE(store.configureWithParent(nullptr, nullptr));
}
