// The store base when the file beneath it fails: damaged, truncated or
// overwritten files set aside for a new one, a read-only file or folder, a
// full disk (through the commit seam and on a real small disk), the journal
// of writes that could not be stored taken in at the next start, and the
// WAL copied back into the file by size and by time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/storage/kxchathistorystorage.h"
#include "app/storage/kxsessionstorage.h"
#include "platform/testmainloop.h"
#include "tests/app/storage/storagetestsupport.h"
#include "tests/support/smalldisk.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storagetest::CommitRecorder;
using storagetest::insertRow;
using storagetest::LogRecorder;
using storagetest::RowsStorage;
using storagetest::Unprivileged;
using Kind = storage::Alert::Kind;
using Cause = storage::Alert::Cause;

namespace {

std::vector<std::int64_t> numbersUpTo(std::int64_t n, std::int64_t from = 1) {
    std::vector<std::int64_t> numbers;
    for (std::int64_t i = from; i <= n; ++i) numbers.push_back(i);
    return numbers;
}

// The files of a folder by name (the folder's own listing, sorted).
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class StoreFaultsTest : public ::testing::Test {
protected:
    StoreFaultsTest() {
        storage::setAlertHandler([this](const storage::Alert& alert) { m_alerts.push_back(alert); });
    }
    ~StoreFaultsTest() override { storage::setAlertHandler({}); }

    std::string folder() const { return m_home.root() + "/store"; }
    std::string path() const { return folder() + "/KXTestRows.sqlite"; }

    // Runs the main loop until an alert of the kind came; null when none
    // came in time.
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
    // A store of rows 1..n on disk, committed and closed.
    void storeRows(std::int64_t n) {
        auto store = RowsStorage::make(folder());
        ASSERT_TRUE(store);
        for (std::int64_t i = 1; i <= n; ++i) store->insertRecord(i);
        ASSERT_EQ(store->numbers(), numbersUpTo(n));
        store->flush();
    }
    std::vector<std::string> journalsThere() const {
        std::vector<std::string> there;
        for (const auto& journal : KXCoreDataStorage::journalPaths(path()))
            if (fs::exists(journal)) there.push_back(journal);
        return there;
    }

    TempHomeFolder m_home{"kx-storefaults"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
    LogRecorder m_log;
    std::vector<storage::Alert> m_alerts;
};

}  // namespace

// Whatever made the file unreadable as ours, it is kept byte for byte under
// a new name beside it (its -wal and -shm with it) and the writes go to a
// new file.
TEST_F(StoreFaultsTest, DamagedFileIsSetAsideAndANewOneTakesTheWrites) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool withJournalFiles;
    };
    const Case cases[] = {
        {"a text file (not a database)", [this] { writeWholeFile(path(), "notes\n"); }, false},
        {"zeros over the whole file", [this] { writeWholeFile(path(), std::string(32768, '\0')); }, true},
        {"truncated to half",
         [this] {
             ASSERT_NO_FATAL_FAILURE(storeRows(3000));
             fs::resize_file(path(), fs::file_size(path()) / 2);
         },
         false},
        {"emptied, its WAL left",
         [this] {
             ASSERT_NO_FATAL_FAILURE(storeRows(3));
             fs::resize_file(path(), 0);
             writeWholeFile(path() + "-wal", std::string(4096, 'w'));
         },
         false},
        {"overwritten from the second page on",
         [this] {
             ASSERT_NO_FATAL_FAILURE(storeRows(3000));
             std::fstream file(path(), std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(4096);
             const std::string junk(fs::file_size(path()) - 4096, '\x5a');
             file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::create_directories(folder());
        m_alerts.clear();
        ASSERT_NO_FATAL_FAILURE(c.damage());
        if (c.withJournalFiles) {
            writeWholeFile(path() + "-wal", "old wal");
            writeWholeFile(path() + "-shm", "old shm");
        }
        const std::string damaged = readWholeFile(path());
        const bool hadWal = fs::exists(path() + "-wal");
        const std::string wal = hadWal ? readWholeFile(path() + "-wal") : std::string();

        auto store = RowsStorage::make(folder());
        ASSERT_TRUE(store);
        for (int n = 1; n <= 3; ++n) store->insertRecord(n);
        // Whatever a page still held, the new file starts empty.
        EXPECT_EQ(store->numbers(), numbersUpTo(3));

        const auto* aside = waitForAlert(Kind::SetAside);
        ASSERT_TRUE(aside);
        EXPECT_EQ(aside->cause, Cause::Damaged);
        EXPECT_EQ(aside->path, path());
        EXPECT_EQ(aside->folder, folder());
        EXPECT_FALSE(aside->copied);
        EXPECT_EQ(aside->asidePath.rfind(path() + ".damaged-", 0), 0u) << aside->asidePath;
        EXPECT_EQ(readWholeFile(aside->asidePath), damaged);
        // The WAL goes with it as it was (the index beside it is SQLite's
        // to rewrite).
        if (hadWal) {
            EXPECT_EQ(readWholeFile(aside->asidePath + "-wal"), wal);
        }
        if (c.withJournalFiles) {
            EXPECT_TRUE(fs::exists(aside->asidePath + "-shm"));
        }
        EXPECT_EQ(alertCount(Kind::CannotWrite), 0u);
        EXPECT_EQ(alertCount(Kind::FileUnusable), 0u);
        store.reset();
        // The new file is the store's from now on.
        auto again = RowsStorage::make(folder());
        EXPECT_EQ(again->numbers(), numbersUpTo(3));
        EXPECT_EQ(alertCount(Kind::SetAside), 1u);
    }
}

// Damage a read meets after the file opened: the quick check confirms it,
// the file is set aside, and the writes queued before the read and not yet
// committed (in the open batch, or rolled back and waiting for a retry after
// a refused commit) are run into the new file, which then takes writes and
// shows them to the next read. Commits are refused until the read comes: a
// write the group commit made durable in the damaged file goes aside with it.
TEST_F(StoreFaultsTest, CorruptionFoundByAReadSetsTheFileAsideAndKeepsTheBatch) {
    struct Case {
        const char* name;
        int refusedCommits;  // waited for before the read
    };
    // Six refusals: the retry then due is some 300 ms away.
    const Case cases[] = {{"the batch open", 0}, {"the batch waiting for a retry", 6}};
    ASSERT_NO_FATAL_FAILURE(storeRows(4000));
    const auto size = fs::file_size(path());
    {
        // A page in the middle of the rows' tree, its header left whole.
        std::fstream file(path(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
        const std::string junk(4096, '\x5a');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const std::string damaged = m_home.root() + "/damaged.sqlite";
    fs::copy_file(path(), damaged);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::create_directories(folder());
        fs::copy_file(damaged, path());
        m_alerts.clear();
        std::atomic<bool> reading{false};
        std::atomic<int> refused{0};
        auto store = RowsStorage::make(folder());
        ASSERT_TRUE(store);
        store->setCommitFilter([&] {
            if (reading.load()) return true;
            ++refused;
            return false;
        });
        CommitRecorder commits;
        commits.attach(*store);
        const auto queued = store->insertRecord(9001);
        ASSERT_TRUE(m_loop.runUntil([&] { return refused.load() >= c.refusedCommits; }, 20s));
        std::vector<std::int64_t> seen;
        EXPECT_FALSE(store->executeBlock([&](storage::Database& db) {
            reading = true;
            seen = storagetest::rowNumbers(db);
        }));
        const auto* aside = waitForAlert(Kind::SetAside);
        ASSERT_TRUE(aside);
        EXPECT_EQ(aside->cause, Cause::Damaged);
        EXPECT_NE(aside->detail, "");
        ASSERT_TRUE(commits.waitForJobs(1));
        EXPECT_EQ(commits.jobs(), std::vector<KXCoreDataStorage::JobId>{queued});
        store->insertRecord(9002);
        EXPECT_EQ(store->numbers(), (std::vector<std::int64_t>{9001, 9002}));
        EXPECT_EQ(fs::file_size(aside->asidePath), size);
    }
}

// Foreign and newer files stay where they are: nothing is set aside.
TEST_F(StoreFaultsTest, NewerFileIsNeverSetAside) {
    ASSERT_NO_FATAL_FAILURE(storeRows(2));
    {
        storage::Database db(path(), storagetest::rowsSchema());
        db.execute("PRAGMA user_version=7");
        db.checkpoint();
    }
    const std::string before = readWholeFile(path());
    auto store = RowsStorage::make(folder());
    store->insertRecord(3);
    EXPECT_TRUE(store->numbers().empty());
    store.reset();
    ASSERT_TRUE(waitForAlert(Kind::FileUnusable));
    EXPECT_EQ(alertCount(Kind::SetAside), 0u);
    EXPECT_EQ(readWholeFile(path()), before);
    for (const auto& name : filesIn(folder())) {
        EXPECT_EQ(name.find(".damaged-"), std::string::npos) << name;
        EXPECT_EQ(name.find(".readonly-"), std::string::npos) << name;
    }
}

// A file that opens for reading only is set aside and a copy of it takes
// its place: the old rows stay readable and the new ones are stored.
TEST_F(StoreFaultsTest, ReadOnlyFileIsSetAsideAndItsCopyTakesTheWrites) {
    ASSERT_NO_FATAL_FAILURE(storeRows(3));
    ASSERT_EQ(::chmod(path().c_str(), 0444), 0);
    const std::string before = readWholeFile(path());
    {
        Unprivileged nobody(m_home.root());
        auto store = RowsStorage::make(folder());
        ASSERT_TRUE(store);
        store->insertRecord(4);
        EXPECT_EQ(store->numbers(), numbersUpTo(4));
        store->flush();
    }
    const auto* aside = waitForAlert(Kind::SetAside);
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->cause, Cause::ReadOnly);
    EXPECT_TRUE(aside->copied);
    EXPECT_EQ(aside->asidePath.rfind(path() + ".readonly-", 0), 0u) << aside->asidePath;
    EXPECT_EQ(readWholeFile(aside->asidePath), before);
    EXPECT_EQ(alertCount(Kind::CannotWrite), 0u);
    storage::Database reader(path(), storagetest::rowsSchema());
    EXPECT_EQ(storagetest::rowNumbers(reader), numbersUpTo(4));
}

// A folder that cannot be written: the writes are kept, the person hears of
// it within seconds, the quit keeps them in a journal elsewhere, and the
// next start with the folder writable stores them.
TEST_F(StoreFaultsTest, ReadOnlyFolderKeepsTheWritesForTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(storeRows(2));
    ASSERT_EQ(::chmod(folder().c_str(), 0555), 0);
    std::string journal;
    {
        Unprivileged nobody(m_home.root());
        auto store = RowsStorage::make(folder());
        ASSERT_TRUE(store);
        for (int n = 3; n <= 5; ++n) store->insertRecord(n);
        const auto* cannot = waitForAlert(Kind::CannotWrite);
        ASSERT_TRUE(cannot);
        EXPECT_EQ(cannot->folder, folder());
        store->flush();
        const auto unstored = store->unstored();
        EXPECT_EQ(unstored.writes, 3u);
        EXPECT_EQ(unstored.kept, 3u);
        journal = unstored.journal;
    }
    EXPECT_EQ(journal, KXCoreDataStorage::journalPaths(path())[1]) << "the folder refuses it: the config folder";
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_EQ(alertCount(Kind::SetAside), 0u);

    ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
    auto store = RowsStorage::make(folder());
    EXPECT_EQ(store->numbers(), numbersUpTo(5));
    EXPECT_EQ(store->replayed(), numbersUpTo(5, 3));
    EXPECT_TRUE(journalsThere().empty());
}

// Commits refused (the seam a full disk takes): the writes wait in order,
// no commit is reported for them and none is reported dropped (kept for the
// retry and in the journal, they are not lost), the person hears of it once
// they have failed for a while and again once they are written. A job that
// fails by itself when the batch runs again is the one write dropped.
TEST_F(StoreFaultsTest, FailingCommitsAlertOnceKeepTheWritesAndSayWhenTheyAreWritten) {
    std::atomic<bool> refuse{true};
    std::mutex droppedMutex;
    std::vector<KXCoreDataStorage::JobId> dropped;
    auto store = RowsStorage::make(folder());
    ASSERT_TRUE(store && store->isAvailable());
    store->setCommitFilter([&] { return !refuse.load(); });
    CommitRecorder commits;
    commits.attach(*store);
    store->setDropObserver([&](const std::vector<KXCoreDataStorage::JobId>& jobs) {
        std::lock_guard lock(droppedMutex);
        dropped.insert(dropped.end(), jobs.begin(), jobs.end());
    });
    const auto droppedSoFar = [&] {
        std::lock_guard lock(droppedMutex);
        return dropped;
    };
    std::vector<KXCoreDataStorage::JobId> ids;
    const auto started = std::chrono::steady_clock::now();
    for (int n = 1; n <= 20; ++n) ids.push_back(store->insertRecord(n));
    const auto failing = store->scheduleBlock([](storage::Database&) { throw std::runtime_error("a bad value"); });
    const auto* cannot = waitForAlert(Kind::CannotWrite);
    ASSERT_TRUE(cannot);
    EXPECT_GE(std::chrono::steady_clock::now() - started, KXCoreDataStorage::kCannotWriteAlertAfter);
    EXPECT_EQ(cannot->path, path());
    // Kept for the next start while they wait.
    EXPECT_TRUE(KXCoreDataStorage::journalPaths(path()).size() > 0);
    EXPECT_TRUE(m_loop.runUntil([&] { return !journalsThere().empty(); }, 10s));
    for (int n = 21; n <= 25; ++n) ids.push_back(store->insertRecord(n));
    EXPECT_TRUE(commits.jobs().empty()) << "no commit reported for writes not committed";
    store->flush();
    EXPECT_EQ(droppedSoFar(), std::vector<KXCoreDataStorage::JobId>{failing})
        << "writes kept for the retry or in the journal are not dropped";
    EXPECT_EQ(alertCount(Kind::CannotWrite), 1u);

    refuse = false;
    ASSERT_TRUE(commits.waitForJobs(ids.size()));
    EXPECT_EQ(commits.jobs(), ids);
    EXPECT_EQ(droppedSoFar(), std::vector<KXCoreDataStorage::JobId>{failing});
    ASSERT_TRUE(waitForAlert(Kind::WritesAgain));
    EXPECT_EQ(store->numbers(), numbersUpTo(25));
    EXPECT_TRUE(journalsThere().empty()) << "written: the journal goes";
    EXPECT_EQ(store->unstored().writes, 0u);
}

// The quit with commits failing: the records go to the journal (writes that
// are not records are lost, and said to be), and the next start takes the
// journal in once. A journal of another file and a frame cut short by a
// crash do not stop it.
TEST_F(StoreFaultsTest, QuitWithUnstoredWritesKeepsThemInAJournalTakenInAtTheNextStart) {
    {
        auto store = RowsStorage::make(folder());
        ASSERT_TRUE(store && store->isAvailable());
        store->setCommitFilter([] { return false; });
        for (int n = 1; n <= 5; ++n) store->insertRecord(n, "line " + std::to_string(n));
        store->scheduleBlock([](storage::Database& db) { insertRow(db, 99); });
        store->flush();
        const auto unstored = store->unstored();
        EXPECT_EQ(unstored.writes, 6u);
        EXPECT_EQ(unstored.kept, 5u);
        EXPECT_EQ(unstored.journal, path() + ".pending");
        const auto all = KXCoreDataStorage::unstoredWrites();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].path, path());
    }
    EXPECT_EQ(m_log.count("closing with 6 uncommitted writes, 5 kept in " + path() + ".pending"), 1u);
    // Another store's journal by the same name is left alone.
    fs::create_directories(m_home.root() + "/other");
    const std::string otherJournal = m_home.root() + "/other/KXTestRows.sqlite.pending";
    fs::copy_file(path() + ".pending", otherJournal);
    // A crash in the middle of the next append.
    {
        std::ofstream append(path() + ".pending", std::ios::binary | std::ios::app);
        append << std::string("\0\0\1\0bplist", 10);
    }

    auto store = RowsStorage::make(folder());
    EXPECT_EQ(store->numbers(), numbersUpTo(5));
    EXPECT_EQ(store->replayed(), numbersUpTo(5));
    EXPECT_TRUE(journalsThere().empty());
    store.reset();
    auto again = RowsStorage::make(folder());
    EXPECT_EQ(again->numbers(), numbersUpTo(5)) << "taken in once";
    auto other = RowsStorage::make(m_home.root() + "/other");
    EXPECT_TRUE(other->numbers().empty());
    EXPECT_TRUE(fs::exists(otherJournal));
    EXPECT_EQ(m_log.count("is no journal of"), 1u);
}

// A real full disk: a small tmpfs of its own when the test may mount one,
// else the process's file size limit. Writes stop, the person hears of it,
// the quit keeps every line, and the next start with room stores them.
TEST_F(StoreFaultsTest, FullDiskKeepsEveryWriteUntilTheNextStartWithRoom) {
    constexpr int kRows = 150;
    const std::string label(100, 'l');
    SmallDisk disk(folder(), 96 * 1024);
    struct sigaction ignore {
    }, previousAction{};
    rlimit previousLimit{};
    ::getrlimit(RLIMIT_FSIZE, &previousLimit);
    if (!disk.mounted()) {
        std::cout << "full disk by the file size limit (64 KiB): " << disk.why() << std::endl;
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previousAction);
        rlimit small = previousLimit;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    } else {
        std::cout << "full disk on a 96 KiB tmpfs" << std::endl;
    }
    const auto restore = [&] {
        if (disk.mounted()) {
            EXPECT_TRUE(disk.remount(8 * 1024 * 1024, false));
        } else {
            ::setrlimit(RLIMIT_FSIZE, &previousLimit);
            ::sigaction(SIGXFSZ, &previousAction, nullptr);
        }
    };
    std::vector<std::string> journals;
    {
        auto store = RowsStorage::make(folder());
        ASSERT_TRUE(store && store->isAvailable());
        CommitRecorder commits;
        commits.attach(*store);
        // One row a commit until the disk refuses one, then the rest at once.
        int n = 1;
        for (; n <= kRows; ++n) {
            store->insertRecord(n, label);
            if (!commits.waitForJobs(static_cast<std::size_t>(n), 2s)) break;
        }
        ASSERT_LT(n, kRows) << "the disk never filled";
        for (++n; n <= kRows; ++n) store->insertRecord(n, label);
        const auto* cannot = waitForAlert(Kind::CannotWrite);
        ASSERT_TRUE(cannot);
        if (disk.mounted()) {
            EXPECT_EQ(cannot->cause, Cause::DiskFull) << cannot->detail;
        }
        commits.detach();
        // The quit.
    }
    journals = journalsThere();
    EXPECT_EQ(journals.size(), 1u);
    restore();
    auto store = RowsStorage::make(folder());
    EXPECT_EQ(store->numbers(), numbersUpTo(kRows));
    EXPECT_TRUE(journalsThere().empty());
    store.reset();
}

// The history's insert survives the journal whole, takes its conversation's
// next seq when it is taken in (after a line stored before it, whatever the
// dates say), and moves no read position: the first page after the start
// shows it.
TEST_F(StoreFaultsTest, HistoryLinesTakenInFromTheJournalAreWholeAndShownOnTheFirstPage) {
    KXChatHistoryRecord own;
    own.msgid = "m-own";
    own.jid = "lisi@corp";
    own.date = platform::Date{1000.5};
    own.content = "v1=ciphered";
    own.isSelfSender = true;
    own.role = 3;
    own.piclist = {0, 1, 2, 250};
    own.picserver = "pics.corp";
    own.senderName = "Zhang San";
    own.messageType = 7;
    KXChatHistoryRecord group = own;
    group.msgid = "m-group";
    group.jid.clear();
    group.groupid = "g1";
    group.chatjid = "wangwu@corp";
    group.isSelfSender = false;
    KXChatHistoryRecord stored = own;
    stored.msgid = "m-stored";
    stored.date = platform::Date{5000.0};
    stored.isSelfSender = false;
    {
        auto history = KXChatHistoryStorage::openInFolder(folder());
        ASSERT_TRUE(history && history->isAvailable());
        history->insertInChatMessage(stored);
        history->flush();
        history->setCommitFilter([] { return false; });
        history->insertInChatMessage(own);
        history->insertInGroupChatMessage(group);
        KXChatHistoryRecord discussion = group;
        discussion.groupid = "d1";
        history->insertInDissGroupChatMessage(discussion);
        history->flush();
        EXPECT_EQ(history->unstored().kept, 3u);
    }
    auto history = KXChatHistoryStorage::openInFolder(folder());
    const auto chat = history->loadChatMessageWithJID("lisi@corp", 15);
    ASSERT_EQ(chat.size(), 2u);
    EXPECT_EQ(chat[1].msgid, stored.msgid);
    EXPECT_EQ(chat[1].seq, 1);
    EXPECT_EQ(chat[0].seq, 2) << "the next seq at the take-in, though its date is older";
    EXPECT_EQ(chat[0].msgid, own.msgid);
    EXPECT_EQ(chat[0].date, own.date);
    EXPECT_EQ(chat[0].content, own.content);
    EXPECT_TRUE(chat[0].isSelfSender);
    EXPECT_EQ(chat[0].role, own.role);
    EXPECT_EQ(chat[0].piclist, own.piclist);
    EXPECT_EQ(chat[0].picserver, own.picserver);
    EXPECT_EQ(chat[0].senderName, own.senderName);
    EXPECT_EQ(chat[0].messageType, own.messageType);
    for (const auto& page :
         {history->loadGroupChatMessageWithJID("g1", 15), history->loadDissGroupChatMessageWithJID("d1", 15)}) {
        ASSERT_EQ(page.size(), 1u);
        EXPECT_EQ(page[0].chatjid, group.chatjid);
        EXPECT_EQ(page[0].content, group.content);
    }
}

// Every queued write of the session store, run from the journal, leaves the
// rows a store that never failed has.
TEST_F(StoreFaultsTest, SessionWritesTakenInFromTheJournalLeaveTheSameRows) {
    const auto writes = [](KXSessionStorage& sessions) {
        sessions.updateSessionWithJid("a@corp", "hello", 0, platform::Date{10}, "A");
        sessions.updateSessionWithJid("a@corp", "again", 0, platform::Date{11}, "A2");
        sessions.updateSessionWithJid("b@corp", "state", 2, std::nullopt, 4, "B");
        sessions.insertSession("c@corp", "c@corp", "inserted", 1, platform::Date{12}, 2, "me@corp");
        sessions.insertSession("d@corp", "d@corp", "gone", 0, platform::Date{13}, 0, "me@corp");
        sessions.deleteSessionWithJID("d@corp");
        sessions.insertSession("e@corp", "e@corp", "cleared", 0, platform::Date{14}, 0, "me@corp");
        sessions.clearResourceForOwnerjidAndJid("me@corp", "e@corp");
        // Lines the service held: below a's row, and one counted only.
        sessions.updateSessionWithHeldLine("f@corp", "held", 0, platform::Date{9}, "F", true, {"a@corp"});
        sessions.updateSessionWithHeldLine("a@corp", "older", 0, platform::Date{8}, "A", false, {"a@corp"});
    };
    const auto rows = [](KXSessionStorage& sessions) {
        std::vector<std::string> shown;
        for (const auto& s : sessions.loadAllSessionList())
            shown.push_back(s.jid + "|" + s.content + "|" + std::to_string(s.type) + "|" + std::to_string(s.unreadmsg) +
                            "|" + s.name + "|" + (s.date ? std::to_string(s.date->secondsSinceReference) : "-"));
        return shown;
    };
    auto reference = KXSessionStorage::openInFolder(m_home.root() + "/reference");
    ASSERT_TRUE(reference);
    writes(*reference);
    const auto expected = rows(*reference);
    ASSERT_EQ(expected.size(), 4u);
    {
        auto sessions = KXSessionStorage::openInFolder(folder());
        ASSERT_TRUE(sessions && sessions->isAvailable());
        sessions->setCommitFilter([] { return false; });
        writes(*sessions);
        sessions->flush();
        EXPECT_EQ(sessions->unstored().kept, 10u);
    }
    auto sessions = KXSessionStorage::openInFolder(folder());
    EXPECT_EQ(rows(*sessions), expected);
    // Clearing all is a record too.
    {
        sessions->setCommitFilter([] { return false; });
        sessions->clearAllResourcesForOwnerjid("me@corp");
        sessions->flush();
        sessions.reset();
    }
    sessions = KXSessionStorage::openInFolder(folder());
    EXPECT_TRUE(sessions->loadAllSessionList().empty());
}

namespace {

// Rows with the store's own checkpoints (0: SQLite's automatic one alone).
class CheckpointedRowsStorage : public KXCoreDataStorage {
public:
    static std::unique_ptr<CheckpointedRowsStorage> make(const std::string& folder, std::int64_t walBytes,
                                                         std::chrono::milliseconds interval) {
        std::unique_ptr<CheckpointedRowsStorage> store(new CheckpointedRowsStorage(folder, walBytes, interval));
        if (!store->initWithDataBaseFilename(std::nullopt)) return nullptr;
        return store;
    }

protected:
    std::string persistentStoreDirectory() const override { return m_folder; }
    storage::Schema schema() const override {
        auto schema = storagetest::rowsSchema();
        schema.walAutocheckpointPages = 40000;
        schema.checkpointWalBytes = m_walBytes;
        schema.checkpointInterval = m_interval;
        return schema;
    }

private:
    CheckpointedRowsStorage(std::string folder, std::int64_t walBytes, std::chrono::milliseconds interval)
        : KXCoreDataStorage("KXCheckpointedRowsStorage"),
          m_folder(std::move(folder)),
          m_walBytes(walBytes),
          m_interval(interval) {}
    std::string m_folder;
    std::int64_t m_walBytes;
    std::chrono::milliseconds m_interval;
};

}  // namespace

// The WAL reaches the file by size while writes go on, and is emptied once
// the store is idle past the interval; with SQLite's checkpoint alone (at
// 40,000 pages) it keeps growing.
TEST_F(StoreFaultsTest, TheWalReachesTheFileBySizeAndByTime) {
    struct Case {
        const char* name;
        std::int64_t walBytes;
        std::chrono::milliseconds interval;
        bool bounded;
    };
    const Case cases[] = {{"the store's checkpoints", 256 * 1024, 300ms, true}, {"SQLite's alone", 0, 0ms, false}};
    const std::string label(400, 'w');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        auto store = CheckpointedRowsStorage::make(folder(), c.walBytes, c.interval);
        ASSERT_TRUE(store && store->isAvailable());
        CommitRecorder commits;
        commits.attach(*store);
        const std::string wal = folder() + "/KXCheckpointedRows.sqlite-wal";
        std::uintmax_t peak = 0;
        for (int n = 1; n <= 4000; ++n) {
            store->scheduleBlock([n, &label](storage::Database& db) { insertRow(db, n, label); });
            if (n % 100 == 0) {
                ASSERT_TRUE(commits.waitForJobs(static_cast<std::size_t>(n)));
                peak = std::max(peak, fs::file_size(wal));
            }
        }
        if (c.bounded) {
            // A commit of 100 rows adds some 50 KB past the mark.
            EXPECT_LT(peak, 512u * 1024) << "WAL peak " << peak;
            EXPECT_TRUE(m_loop.runUntil([&] { return fs::file_size(wal) == 0; }, 10s))
                << "the idle store's WAL is " << fs::file_size(wal);
        } else {
            EXPECT_GT(peak, 1024u * 1024) << "WAL peak " << peak;
        }
        std::int64_t rows = 0;
        store->executeBlock([&](storage::Database& db) { rows = db.queryInteger("SELECT count(*) FROM rows"); });
        EXPECT_EQ(rows, 4000);
    }
}
