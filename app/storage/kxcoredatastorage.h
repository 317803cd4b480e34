#pragma once
// The base of every local store: one SQLite file and one serial queue per
// store, the queue labelled with the store's class name and the only place
// its connection is used.
//
// Work reaches the connection as jobs. scheduleBlock() queues a write and
// returns at once; executeBlock() runs a job in turn and waits for it (in
// place when called on the store's own queue). Writes are group-committed:
// consecutive jobs share one transaction, each in a savepoint of its own,
// and the transaction commits when the queue runs empty, after
// saveThreshold() writes (500 unless changed), or once 20 ms have passed
// since it began (the save decision, maybeSave, after every job). A synchronous job runs inside
// the open transaction and so sees every write queued before it; its caller
// goes on before the commit decision that follows it.
//
// Faults: a job that throws its own error (a constraint, a bad value) is
// undone to its savepoint and logged, the rest of the batch stays. When the
// file beneath fails instead (disk full, I/O error, a read-only file or
// folder, a file that cannot be opened) the batch is rolled back and kept,
// and is run again and committed after a back-off (10 ms doubling to 2 s;
// to 10 s while it holds more than 2,000 writes), the connection opened
// anew first where it could not write; a failure that
// lasts kCannotWriteAlertAfter posts one CannotWrite alert, and the first
// commit after it one WritesAgain. Writes that a synchronous job made itself
// are not kept over a failed commit: its caller has already gone on.
//
// Damage: a file SQLite cannot read as a database, one that ends before
// its pages, or one that fails the quick check after a statement found it
// corrupt is set aside: renamed beside itself with a ".damaged-<time>"
// suffix (its -wal and -shm follow), a new file takes its place, the
// batch is run into it, and a SetAside alert names both. A file that opens
// only for reading is set aside the same way (".readonly-<time>") with the
// new file a copy of it. Where the folder refuses the rename the store stays
// failing as above. A store whose file is not its to change (foreign,
// newer, no WAL) or whose folder cannot be made is unavailable: synchronous
// jobs do not run, writes are dropped and logged, and one alert goes to the
// main loop.
//
// A file that leaves its path: the store knows the file it opened by its
// device and inode, and looks at its path before and after each commit (and
// kCheckInPlaceAfter after the last commit, at a flush and at the close).
// When the path names no file (its folder removed, the file moved) or
// another one, the open connection still reads the old file: it is copied
// whole into a new file at the path (the folder made again), a file found
// there renamed beside it as "<file>.replaced-<time>", and a FileGone alert
// says so. Only the file's folder and the one holding it are made again: a
// tree taken away whole above them is not built again (the store then
// cannot write). A batch not yet committed is run into the new file; the
// ids of a commit that went into the file after it left are told to the
// commit observer only once the new file holds its rows. Until the file
// can be made again (a folder that cannot be made) the writes wait as for
// a file that cannot be written, and the old connection stays open.
//
// Rows read back: when a damaged file is set aside, a store that names
// salvage queries has every row that can still be read taken from the old
// file into the new one, a slice at a time on its queue between the other
// jobs (a row the new file holds already is kept out), a ReadingBack alert
// saying it began and the SetAside alert then how many of the old file's
// rows the new one holds. Where a slice meets a damaged page it looks
// further on for the next row that reads. A marker beside the old file
// ("<file>.damaged-<time>.salvage") lasts until every row is in: a store
// closed before that reads the file again at its next start (the rows the
// earlier start took in counted again). While the new file cannot be
// written the reading waits, the retries opening it anew meanwhile. A schema that
// asks for it (Schema::checkAfterOpen) has its file checked whole on a
// thread of its own once it opened: damage found there is set aside the
// same way.
//
// A file that can only be read and cannot be set aside (its folder or disk
// read-only, or a full disk) is read as it is, through its WAL where SQLite
// can, else as a file nobody changes; its writes wait, and the retries open
// it again (with no write waiting too) until it can be written.
//
// Records and the journal: a write handed in as a record (scheduleRecord)
// can outlive the process. While commits have failed for
// kCannotWriteAlertAfter, and whenever a flush or the close leaves writes
// uncommitted, the records not yet kept are appended to a journal file: the
// first of beside the store, $XDG_CONFIG_HOME/KX/pending and
// $XDG_CACHE_HOME/KX/pending that takes it. The first time the store opens
// writable it takes in the journals of its file (each record run as a write,
// marked as replayed), commits, and removes them. A commit that empties the
// batch removes the journal too.
//
// The WAL: with the schema's checkpoint settings the WAL is copied back into
// the file (PASSIVE) once a commit leaves it past checkpointWalBytes, and
// once checkpointInterval has passed since the first commit it holds; when
// the queue is idle the WAL is then also emptied (TRUNCATE, without waiting
// for readers).
//
// A store made by initWithInMemoryStore has no file: an in-memory SQLite
// database behind the same queue, jobs and commits, gone with the store.
// It registers no file name and is no live store (nothing to flush at quit,
// no journal, no file to watch or set aside).
//
// Threads: the public operations may be called from any thread; jobs, the
// commit observer and the commit filter run on the store's queue. The file
// registry and the list of live stores each have their own mutex, never
// held together.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/sqlitedatabase.h"
#include "app/storage/storagelog.h"
#include "platform/dispatchqueue.h"
#include "platform/value.h"

class KXCoreDataStorage {
public:
    using Job = std::function<void(storage::Database&)>;
    using JobId = std::uint64_t;
    // The ids of the jobs a commit made durable, in the order they ran.
    using CommitObserver = std::function<void(const std::vector<JobId>&)>;

    // A write as values: its kind and fields, enough for the store's
    // recordJob to run it again in a later process.
    using Record = platform::Dictionary;

    // The default saveThreshold().
    static constexpr std::size_t kMaxBatchWrites = 500;
    static constexpr std::chrono::milliseconds kMaxBatchAge{20};
    // How long writes may fail before the person hears of it (and before
    // the records are kept in the journal).
    static constexpr std::chrono::milliseconds kCannotWriteAlertAfter{1000};
    // How long after a commit the store looks once more whether its file is
    // still at its path (a file removed right after the last commit).
    static constexpr std::chrono::milliseconds kCheckInPlaceAfter{1500};
    // The rows a slice of a salvage reads, and about how many bytes.
    static constexpr std::size_t kSalvageSliceRows = 500;
    static constexpr std::int64_t kSalvageSliceBytes = 4 * 1024 * 1024;

    // A store that still holds writes it could not commit.
    struct Unstored {
        std::string store;
        std::string path;
        std::size_t writes = 0;
        // Of those, the records (the writes a journal can keep) and the
        // records a journal holds (taken in at the next start).
        std::size_t records = 0;
        std::size_t kept = 0;
        std::string journal;  // where they are kept; empty: nowhere
        storage::Alert::Cause cause = storage::Alert::Cause::Other;
        std::string detail;
    };

    virtual ~KXCoreDataStorage();
    KXCoreDataStorage(const KXCoreDataStorage&) = delete;
    KXCoreDataStorage& operator=(const KXCoreDataStorage&) = delete;

    // Naming: "KXUserStorage" gives the model "KXUser" and "KXUser.sqlite";
    // a name that does not end in "Storage", or is only that, stays whole.
    static std::string managedObjectModelName(const std::string& className);
    static std::string defaultDatabaseFileName(const std::string& className);

    // The registry of database files in use, by absolute path.
    static bool registerDataBaseFileName(const std::string& path);
    static void unregisterDataBaseFileName(const std::string& path);

    // Where the application keeps per-user data ($XDG_DATA_HOME when it is
    // absolute, else ~/.local/share), the application folder in it ("KX")
    // and the global cache folder ("KX/cache").
    static std::string userDataDirectory();
    static std::string applicationDirectory();
    static std::string globalCacheDirectory();
    // The signed-in account's folder, the default folder of a store; the
    // service centre installs the provider. Without a provider, or when it
    // gives no folder, a store of the account is unavailable.
    using AccountFolderProvider = std::function<std::optional<std::string>()>;
    static void setAccountFolderProvider(AccountFolderProvider provider);
    static std::optional<std::string> accountDirectory();

    const std::string& className() const { return m_className; }
    const std::string& databaseFileName() const { return m_fileName; }
    // The absolute path of the file (folder and file name); empty when the
    // store has no folder.
    const std::string& databasePath() const { return m_path; }

    JobId scheduleBlock(Job job);
    // A write given as a record: run as recordJob(record, false) makes it,
    // and kept in the journal when it cannot be committed.
    JobId scheduleRecord(Record record);
    // The same with the job made by the caller, and its record made only
    // when the journal needs it; recordJob(record(), true) must make the
    // same write again.
    JobId scheduleRecord(Job job, std::function<Record()> record);
    // False when the store is unavailable (the job did not run) or the job
    // failed (its writes undone).
    bool executeBlock(const Job& job);
    // The job run in turn as executeBlock runs it (it sees every write
    // queued before it), without waiting for it: `done` then gets, on the
    // store's queue, what executeBlock would have answered.
    void executeBlockLater(Job job, std::function<void(bool done)> done);
    // Opens the file if needed; false when the store cannot be used.
    bool isAvailable();

    // The writes at which an open batch commits while more are pending
    // (kMaxBatchWrites unless changed). Read and changed on the store's
    // queue: the getter waits for it, the setter does not; both run in place
    // on the queue.
    std::uint64_t saveThreshold() const;
    void setSaveThreshold(std::uint64_t threshold);
    // The save decision (maybeSave with the count) with the writes and
    // synchronous jobs pending as they stand: in place on the store's queue
    // between jobs (a done callback of executeBlockLater); inside a job it
    // is left to the decision that follows the job; from another thread it
    // is queued.
    void maybeSave();
    // True exactly when `queue` is not the store's own queue; the parent is
    // not read.
    bool configureWithParent(const void* parent, const std::shared_ptr<platform::DispatchQueue>& queue) const;

    void setCommitObserver(CommitObserver observer);
    // The ids of writes the store dropped: it cannot be used, or the job
    // failed by itself and was undone (also when run again after a failed
    // commit). Writes the file beneath stopped are not dropped: they wait
    // for the retry or in the journal (a write taken in from a journal
    // later has a new id). Called on the store's queue.
    using DropObserver = std::function<void(const std::vector<JobId>&)>;
    void setDropObserver(DropObserver observer);
    // Test seam: returning false fails the commit as a full disk would.
    void setCommitFilter(std::function<bool()> filter);
    // Test seam: how old a batch may grow before it commits while more
    // writes wait (kMaxBatchAge), so that a test's slow writes do not
    // decide when its batch commits.
    void setMaxBatchAge(std::chrono::milliseconds age);

    // Commits what is pending and checkpoints the WAL; writes that cannot
    // be committed go to the journal. Waits.
    void flush();
    // At quit: flushes every live store.
    static void saveData();
    // What this store holds uncommitted (nothing when writes == 0); waits.
    Unstored unstored();
    // Every live store's, those holding writes only.
    static std::vector<Unstored> unstoredWrites();

    // Where the journal of a store file goes, in the order tried.
    static std::vector<std::string> journalPaths(const std::string& databasePath);

protected:
    // A subclass's static sharedInstance constructs it and then calls
    // initWithDataBaseFilename, dropping the instance on false.
    explicit KXCoreDataStorage(std::string className);

    // The process-wide store a subclass's sharedInstance hands out: made by
    // `make` on first use (after the base's registries, so it goes before
    // them) and opened in its default folder; null when it cannot be opened.
    template <class Store, class Make>
    static Store* sharedStore(Make make) {
        static const std::unique_ptr<Store> instance = [&make] {
            std::unique_ptr<Store> store(make());
            if (!store->initWithDataBaseFilename(std::nullopt)) store.reset();
            return store;
        }();
        return instance.get();
    }
    // A store just made, opened in its own folder; null when it cannot be
    // opened.
    template <class Store>
    static std::unique_ptr<Store> openedStore(Store* made) {
        std::unique_ptr<Store> store(made);
        if (!store->initWithDataBaseFilename(std::nullopt)) return nullptr;
        return store;
    }
    // Takes the given name or the default, resolves the folder and
    // registers the path; false when another store holds it. A store
    // without a folder is made, and stays unavailable.
    bool initWithDataBaseFilename(const std::optional<std::string>& fileName);
    // A store without a file (an in-memory database); registers nothing.
    void initWithInMemoryStore();
    // The store's own queue, the one its jobs run on.
    const std::shared_ptr<platform::DispatchQueue>& storageQueue() const { return m_queue; }

    // Commits what it can, keeps the rest in the journal and closes the
    // file; writes after it are dropped. A subclass whose jobs use its own
    // members calls it from its destructor: the base's would run them after
    // those members are gone.
    void close();

    // The folder of the file; the base default is the account folder. An
    // empty text: no folder.
    virtual std::string persistentStoreDirectory() const;
    // The store's tables: its marker, the create step and the migrations.
    virtual storage::Schema schema() const = 0;
    // The job of a record; replayed when it comes from an earlier process's
    // journal (nothing of it is on anyone's screen). The base knows no
    // records: the job does nothing.
    virtual Job recordJob(const Record& record, bool replayed);
    // Runs on the queue after a damaged file gave way to a new one: what
    // the store keeps about the old file's rows no longer holds.
    virtual void didReplaceFile() {}
    // The rows of a damaged file to read back into the new one: each query
    // reads one table in row id order from the row id ?1 on, at most ?2
    // rows, the row id its first column. `damaged` is the old file opened
    // for reading (its version may be read; anything may fail). None (the
    // default): nothing is read back.
    virtual std::vector<std::string> salvageQueries(storage::Database& damaged);
    // A row of salvage query `query` as a record; nothing: the row is left.
    virtual std::optional<Record> salvageRecord(std::size_t query, const storage::Statement& row);
    // Writes a record of salvageRecord into the new file; true when the new
    // file holds the row after it, made now or found there (taken in by a
    // start before, or written again since): the count said at the end is
    // the whole reading's, however many starts it took. The default runs
    // recordJob(record, true), which makes the row or finds it.
    virtual bool salvageWrite(storage::Database& db, const Record& record);

    // A record's fields; a missing field or one of another type reads as
    // empty, 0 or false.
    static std::string recordText(const Record& record, const std::string& key);
    static std::int64_t recordInteger(const Record& record, const std::string& key);
    static double recordReal(const Record& record, const std::string& key);
    static storage::Blob recordData(const Record& record, const std::string& key);
    static bool recordHas(const Record& record, const std::string& key);
    // Writes and synchronous jobs asked for and not yet through their
    // commit decision: while one is counted, the open batch is not
    // committed for an empty queue.
    std::int32_t pendingRequests() const { return m_pendingRequests.load(); }

private:
    // "20240501-101500", local time: the name a file set aside or replaced
    // takes after its path.
    static std::string asideStamp();

    struct Entry {
        JobId id;
        Job job;
        // The write's values, made only when it must go to the journal;
        // empty for a write that is not a record.
        std::function<Record()> record;
        bool journaled = false;
    };
    // How a job ended: done, failed by itself (dropped), or stopped by the
    // file beneath (kept; the fault says how).
    struct Outcome {
        bool done = false;
        storage::Fault fault = storage::Fault::None;
        int code = 0;
        std::string what;
    };

    // A statement's error as an outcome; one that says nothing of the file
    // counts as `unknown`.
    static Outcome failed(const storage::SqliteError& error, storage::Fault unknown);
    // -- opening (kxcoredatastorage.cpp) --
    bool ensureOpen();
    // mayReplace: a file that is damaged or cannot be written may be set
    // aside for a new one (once per opening: the new one is never).
    bool openFile(bool mayReplace = true);
    // The file could not be opened for writing: said now, and tried again.
    void openFailed(int code, const std::string& detail);
    void reopen();
    bool writable() const;
    // -- jobs and group commit (kxcoredatastorage.cpp) --
    JobId enqueue(Entry entry);
    void runWrite(Entry entry);
    // Tells the drop observer of a write given up.
    void dropped(JobId id);
    bool runSync(const Job& job);
    Outcome runInSavepoint(const Job& job, const char* kind, JobId id);
    bool ensureBatchOpen();
    // The save decision after a job, with the requests still pending: an
    // open batch commits when none is, or when it holds saveThreshold()
    // writes, or when it is older than the batch age.
    void maybeSave(std::int32_t pending);
    void commitBatch();
    void scheduleRetry();
    void retry();
    void scheduleCacheRelease();
    void closeOnQueue();
    void settle();
    // -- faults (kxcoredatastorage_faults.cpp) --
    // The file failed beneath the batch: roll it back, keep it, set a
    // damaged file aside or go on failing.
    void batchFailed(const Outcome& outcome);
    // Writes fail: code and detail say why (0: as before); the person hears
    // of it now, or once it has lasted kCannotWriteAlertAfter.
    void failing(int code, const std::string& detail, bool alertNow);
    void writesAgain();
    // Quick check after a statement found the file corrupt; a damaged file
    // is set aside and the batch run into the new one.
    void checkDamage(const std::string& what);
    // The file is damaged (`complaint`): set aside, the batch run into the
    // new one.
    void damageFound(const std::string& complaint);
    // Schema::checkAfterOpen: the quick check on a connection of its own,
    // on a thread of its own; damage found is handled on the queue.
    void checkInBackground();
    bool setAside(storage::Alert::Cause cause, bool copy, std::string why);
    // The file opened for reading only, as it is, when it is the store's
    // (its marker, a version this program reads); null when it cannot be.
    std::unique_ptr<storage::Database> readingConnection() const;
    void postAlert(storage::Alert::Kind kind, const std::string& detail, const std::string& keptIn = {});
    // -- a file that left its path (kxcoredatastorage_gone.cpp) --
    // The device and inode of the open file and of its WAL and index.
    void noteFileIdentity();
    // The path still names the open file (true while nothing is open, or
    // the path cannot be looked at).
    bool fileInPlace() const;
    // Looks at the path now; a file gone is made again.
    void checkFileInPlace();
    void scheduleInPlaceCheck();
    // The open file left its path: the open batch is rolled back (kept),
    // the file made again and the batch committed into it, or the writes
    // wait for a retry.
    void fileGone();
    // Makes the file again at its path from the open connection; true when
    // the store writes into a file at its path again.
    bool remakeFile();
    // -- rows read back from a damaged file (kxcoredatastorage_salvage.cpp) --
    // One damaged file read back: where the reading is, and the rows each
    // slice's write took in (written again when the write runs again).
    struct Salvage {
        std::string aside;
        std::string why;
        std::unique_ptr<storage::Database> from;
        std::vector<std::string> queries;
        std::size_t query = 0;
        std::int64_t next = 0;
        std::vector<std::shared_ptr<std::size_t>> taken;
        std::size_t unreadable = 0;  // stretches of rows that could not be read
        JobId finish = 0;            // the write after the last slice
        bool marked = false;         // its marker is written
    };
    // A damaged file was set aside as `aside`: its rows are read back when
    // the store names salvage queries (false: it does not, nothing to do).
    bool beginSalvage(const std::string& aside, const std::string& why, bool resumed);
    // Writes the marker that has a start read the file back again; false
    // when the disk refused it (tried again with the next slice).
    bool markSalvage(Salvage& salvage);
    // Markers of salvages an earlier run did not finish.
    void resumeSalvages();
    void salvageSlice();
    void salvageCommitted(const std::vector<JobId>& committed);
    void postSetAside(const std::string& aside, const std::string& why, std::optional<std::size_t> recovered);
    void postReadingBack(const std::string& aside, const std::string& why);
    // -- the WAL (kxcoredatastorage_faults.cpp) --
    void afterCommit();
    void checkpointWal(bool idle);
    // -- the journal (kxcoredatastorage_journal.cpp) --
    void journalPending(bool force);
    bool appendJournal(const std::vector<Entry*>& entries);
    bool rewriteJournal();
    void takeInJournals();
    void removeJournals();

    std::string m_className;
    std::string m_fileName;
    std::string m_path;
    storage::Schema m_schema;
    bool m_registered = false;
    bool m_inMemory = false;
    std::shared_ptr<platform::DispatchQueue> m_queue;
    std::atomic<std::int32_t> m_pendingRequests{0};
    std::atomic<JobId> m_nextJobId{1};

    // Owned by the queue.
    std::uint64_t m_saveThreshold = kMaxBatchWrites;
    // A job runs (its savepoint open): no commit may run now.
    bool m_inJob = false;
    std::unique_ptr<storage::Database> m_database;
    bool m_openTried = false;
    bool m_unavailable = false;
    bool m_closed = false;
    // Why the file is damaged, while it could not be set aside yet.
    std::string m_damage;
    bool m_journalsTaken = false;
    bool m_batchOpen = false;
    bool m_retryScheduled = false;
    bool m_cacheReleaseScheduled = false;
    std::uint64_t m_retryGeneration = 0;
    std::chrono::milliseconds m_backoff{10};
    std::chrono::steady_clock::time_point m_batchStarted;
    std::chrono::milliseconds m_maxBatchAge = kMaxBatchAge;
    std::vector<Entry> m_batch;
    CommitObserver m_observer;
    DropObserver m_dropObserver;
    std::function<bool()> m_commitFilter;
    // While writes fail: since when, why, and whether the person was told.
    std::optional<std::chrono::steady_clock::time_point> m_failingSince;
    storage::Alert::Cause m_failCause = storage::Alert::Cause::Other;
    std::string m_failDetail;
    bool m_alerted = false;
    // The journal appended to, and every journal file of this store there is.
    std::string m_journalPath;
    std::vector<std::string> m_journalFiles;
    std::optional<std::chrono::steady_clock::time_point> m_journalRefusedAt;
    // The file the connection opened: its device and inode, and those of its
    // WAL and index (0: none seen).
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    std::optional<FileIdentity> m_identity;
    FileIdentity m_walIdentity;
    FileIdentity m_shmIdentity;
    // The open file left its path and was not made again yet.
    bool m_fileGone = false;
    bool m_inPlaceCheckScheduled = false;
    std::chrono::steady_clock::time_point m_lastCommit;
    // Commits made into the file after it left its path: told to the commit
    // observer once the file made again holds them.
    std::vector<JobId> m_heldCommits;
    // The thread of the check after opening, and its stop (at the close).
    std::shared_ptr<platform::DispatchQueue> m_checkQueue;
    std::shared_ptr<std::atomic<bool>> m_checkStopped = std::make_shared<std::atomic<bool>>(false);
    // Damaged files read back, the first one now.
    std::vector<std::unique_ptr<Salvage>> m_salvages;
    bool m_salvageScheduled = false;
    // The WAL holds commits since then; a check of it is due.
    std::optional<std::chrono::steady_clock::time_point> m_walSince;
    bool m_walCheckScheduled = false;
};
