#pragma once
// The base of every local store: one SQLite file and one serial queue per
// store, the queue labelled with the store's class name and the only place
// its connection is used.
//
// Work reaches the connection as jobs. scheduleBlock() queues a write and
// returns at once; executeBlock() runs a job in turn and waits for it (in
// place when called on the store's own queue). Writes are group-committed:
// consecutive jobs share one transaction, each in a savepoint of its own,
// and the transaction commits when the queue runs empty, after 500 writes,
// or once 20 ms have passed since it began. A synchronous job runs inside
// the open transaction and so sees every write queued before it; its caller
// goes on before the commit decision that follows it.
//
// Faults: a job that throws is undone to its savepoint and logged, the rest
// of the batch stays. A commit that fails (disk full, I/O error, busy) is
// logged and rolled back; the batch's writes stay queued and are run again
// and committed after a back-off (10 ms doubling to 2 s). Writes that a
// synchronous job made itself are not kept over a failed commit: its caller
// has already gone on. A store whose file cannot be used (foreign, newer,
// no WAL, folder not made) is unavailable: synchronous jobs do not run,
// writes are dropped and logged, and one alert goes to the main loop.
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
#include "platform/dispatchqueue.h"

class KXCoreDataStorage {
public:
    using Job = std::function<void(storage::Database&)>;
    using JobId = std::uint64_t;
    // The ids of the jobs a commit made durable, in the order they ran.
    using CommitObserver = std::function<void(const std::vector<JobId>&)>;

    static constexpr std::size_t kMaxBatchWrites = 500;
    static constexpr std::chrono::milliseconds kMaxBatchAge{20};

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
    // False when the store is unavailable (the job did not run) or the job
    // failed (its writes undone).
    bool executeBlock(const Job& job);
    // Opens the file if needed; false when the store cannot be used.
    bool isAvailable();

    void setCommitObserver(CommitObserver observer);
    // The ids of writes the store dropped: it cannot be used, or the job
    // failed and was undone (also when run again after a failed commit).
    // Called on the store's queue.
    using DropObserver = std::function<void(const std::vector<JobId>&)>;
    void setDropObserver(DropObserver observer);
    // Test seam: returning false fails the commit as a full disk would.
    void setCommitFilter(std::function<bool()> filter);

    // Commits what is pending and checkpoints the WAL; waits.
    void flush();
    // At quit: flushes every live store.
    static void saveData();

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

    // The folder of the file; the base default is the account folder. An
    // empty text: no folder.
    virtual std::string persistentStoreDirectory() const;
    // The store's tables: its marker, the create step and the migrations.
    virtual storage::Schema schema() const = 0;

private:
    struct Entry {
        JobId id;
        Job job;
    };

    bool ensureOpen();
    void runWrite(JobId id, const Job& job);
    void dropped(JobId id);
    bool runSync(const Job& job);
    bool runInSavepoint(const Job& job, const char* kind, JobId id);
    bool ensureBatchOpen();
    void maybeCommit();
    void commitBatch();
    void scheduleRetry();
    void scheduleCacheRelease();
    void closeOnQueue();

    std::string m_className;
    std::string m_fileName;
    std::string m_path;
    storage::Schema m_schema;
    bool m_registered = false;
    std::shared_ptr<platform::DispatchQueue> m_queue;
    std::atomic<std::int32_t> m_pendingRequests{0};
    std::atomic<JobId> m_nextJobId{1};

    // Owned by the queue.
    std::unique_ptr<storage::Database> m_database;
    bool m_openTried = false;
    bool m_batchOpen = false;
    bool m_retryScheduled = false;
    bool m_cacheReleaseScheduled = false;
    std::uint64_t m_retryGeneration = 0;
    std::chrono::milliseconds m_backoff{10};
    std::chrono::steady_clock::time_point m_batchStarted;
    std::vector<Entry> m_batch;
    CommitObserver m_observer;
    DropObserver m_dropObserver;
    std::function<bool()> m_commitFilter;
};
