#include "app/storage/kxcoredatastorage.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "app/storage/storagelog.h"
#include "core/utility/kxcachefiledata.h"

namespace {

const std::string kStorageSuffix = "Storage";

struct FileRegistry {
    std::mutex mutex;
    std::set<std::string> paths;
};
FileRegistry& fileRegistry() {
    static FileRegistry registry;
    return registry;
}

struct LiveStores {
    std::mutex mutex;
    std::set<KXCoreDataStorage*> stores;
};
LiveStores& liveStores() {
    static LiveStores stores;
    return stores;
}

struct AccountFolder {
    std::mutex mutex;
    KXCoreDataStorage::AccountFolderProvider provider;
};
AccountFolder& accountFolder() {
    static AccountFolder folder;
    return folder;
}

}  // namespace

// --- names and registry ------------------------------------------------------

std::string KXCoreDataStorage::managedObjectModelName(const std::string& className) {
    if (className.size() > kStorageSuffix.size() &&
        className.compare(className.size() - kStorageSuffix.size(), kStorageSuffix.size(), kStorageSuffix) == 0)
        return className.substr(0, className.size() - kStorageSuffix.size());
    return className;
}

std::string KXCoreDataStorage::defaultDatabaseFileName(const std::string& className) {
    return managedObjectModelName(className) + ".sqlite";
}

bool KXCoreDataStorage::registerDataBaseFileName(const std::string& path) {
    auto& registry = fileRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.paths.insert(path).second;
}

void KXCoreDataStorage::unregisterDataBaseFileName(const std::string& path) {
    auto& registry = fileRegistry();
    std::lock_guard lock(registry.mutex);
    registry.paths.erase(path);
}

std::string KXCoreDataStorage::userDataDirectory() { return KXCacheFileData::dataBasePath(); }

std::string KXCoreDataStorage::applicationDirectory() {
    return userDataDirectory() + "/" + KXCacheFileData::bundleName();
}

std::string KXCoreDataStorage::globalCacheDirectory() { return applicationDirectory() + "/cache"; }

void KXCoreDataStorage::setAccountFolderProvider(AccountFolderProvider provider) {
    auto& holder = accountFolder();
    std::lock_guard lock(holder.mutex);
    holder.provider = std::move(provider);
}

std::optional<std::string> KXCoreDataStorage::accountDirectory() {
    AccountFolderProvider provider;
    {
        auto& holder = accountFolder();
        std::lock_guard lock(holder.mutex);
        provider = holder.provider;
    }
    return provider ? provider() : std::nullopt;
}

std::string KXCoreDataStorage::persistentStoreDirectory() const { return accountDirectory().value_or(""); }

// --- lifecycle ---------------------------------------------------------------

KXCoreDataStorage::KXCoreDataStorage(std::string className)
    // A read from an idle store runs on its caller's thread, spared the
    // hand-over to the queue's thread and back; the queue still keeps it
    // apart from every other job.
    : m_className(std::move(className)),
      m_queue(platform::DispatchQueue::create(m_className, platform::DispatchQueue::SyncRuns::OnCallerWhenIdle)) {}

bool KXCoreDataStorage::initWithDataBaseFilename(const std::optional<std::string>& fileName) {
    m_fileName = fileName.value_or(defaultDatabaseFileName(m_className));
    m_schema = schema();
    const std::string directory = persistentStoreDirectory();
    if (directory.empty()) {
        storage::log(m_className + ": no folder, the store is unavailable");
        return true;
    }
    std::error_code error;
    auto folder = std::filesystem::absolute(directory, error);
    m_path = (folder / m_fileName).lexically_normal().string();
    if (!registerDataBaseFileName(m_path)) return false;
    m_registered = true;
    {
        auto& live = liveStores();
        std::lock_guard lock(live.mutex);
        live.stores.insert(this);
    }
    return true;
}

KXCoreDataStorage::~KXCoreDataStorage() {
    {
        auto& live = liveStores();
        std::lock_guard lock(live.mutex);
        live.stores.erase(this);
    }
    // Runs what is queued, commits it once more, and closes the file.
    m_queue->sync([this] { closeOnQueue(); });
    m_queue->stop();
    if (m_registered) unregisterDataBaseFileName(m_path);
}

void KXCoreDataStorage::closeOnQueue() {
    if (m_database && m_database->isOpen()) {
        m_retryScheduled = false;
        if (!m_batch.empty() && ensureBatchOpen()) commitBatch();
        if (!m_batch.empty())
            storage::log(m_className + ": closing with " + std::to_string(m_batch.size()) + " uncommitted writes");
    }
    m_database.reset();
}

bool KXCoreDataStorage::ensureOpen() {
    if (m_openTried) return m_database && m_database->isOpen();
    m_openTried = true;
    if (m_path.empty()) return false;
    std::error_code error;
    auto folder = std::filesystem::path(m_path).parent_path();
    if (!KXCacheFileData::createPrivateDirectoryAtPath(folder.string(), &error)) {
        storage::log(m_className + ": cannot make the folder " + folder.string() + ": " + error.message());
        storage::postAlert("The folder " + folder.string() + " cannot be made: " + error.message());
        return false;
    }
    m_database = std::make_unique<storage::Database>(m_path, m_schema);
    if (!m_database->isOpen()) {
        storage::log(m_className + ": store unavailable (" + storage::toString(m_database->state()) +
                     "): " + m_database->failure());
        storage::postAlert("The data file " + m_path + " cannot be used: " + m_database->failure());
        return false;
    }
    if (m_commitFilter) m_database->setCommitFilter(m_commitFilter);
    return true;
}

bool KXCoreDataStorage::isAvailable() {
    bool available = false;
    m_queue->sync([&] { available = ensureOpen(); });
    return available;
}

void KXCoreDataStorage::setCommitObserver(CommitObserver observer) {
    m_queue->sync([&] { m_observer = std::move(observer); });
}

void KXCoreDataStorage::setDropObserver(DropObserver observer) {
    m_queue->sync([&] { m_dropObserver = std::move(observer); });
}

void KXCoreDataStorage::dropped(JobId id) {
    if (m_dropObserver) m_dropObserver({id});
}

void KXCoreDataStorage::setCommitFilter(std::function<bool()> filter) {
    m_queue->sync([&] {
        m_commitFilter = std::move(filter);
        if (m_database && m_database->isOpen()) m_database->setCommitFilter(m_commitFilter);
    });
}

// --- jobs --------------------------------------------------------------------

KXCoreDataStorage::JobId KXCoreDataStorage::scheduleBlock(Job job) {
    JobId id = m_nextJobId.fetch_add(1);
    m_pendingRequests.fetch_add(1);
    m_queue->async([this, id, job = std::move(job)] {
        runWrite(id, job);
        m_pendingRequests.fetch_sub(1);
        maybeCommit();
    });
    return id;
}

bool KXCoreDataStorage::executeBlock(const Job& job) {
    if (m_queue->isCurrent()) return runSync(job);
    bool done = false;
    bool batchOpen = false;
    m_pendingRequests.fetch_add(1);
    m_queue->sync([&] {
        done = runSync(job);
        batchOpen = m_batchOpen;
        // Without an open batch the job was a transaction of its own.
        if (!batchOpen) m_pendingRequests.fetch_sub(1);
    });
    // The commit decision runs after the caller has its result: a read
    // never waits for a commit.
    if (batchOpen)
        m_queue->async([this] {
            m_pendingRequests.fetch_sub(1);
            maybeCommit();
        });
    return done;
}

bool KXCoreDataStorage::runInSavepoint(const Job& job, const char* kind, JobId id) {
    std::optional<storage::Savepoint> savepoint;
    try {
        savepoint.emplace(*m_database);
        job(*m_database);
        savepoint->release();
        return true;
    } catch (const std::exception& error) {
        storage::log(m_className + ": " + kind + " job " + std::to_string(id) +
                     " failed and was undone: " + error.what());
    }
    // The savepoint's destructor undoes the job's writes.
    return false;
}

void KXCoreDataStorage::runWrite(JobId id, const Job& job) {
    if (!ensureOpen()) {
        storage::log(m_className + ": write " + std::to_string(id) + " dropped, the store is unavailable");
        dropped(id);
        return;
    }
    // While a failed batch waits for its retry the job joins it unrun; the
    // retry runs the batch in order.
    if (m_retryScheduled || !ensureBatchOpen()) {
        m_batch.push_back({id, job});
        return;
    }
    if (runInSavepoint(job, "write", id))
        m_batch.push_back({id, job});
    else
        dropped(id);
}

bool KXCoreDataStorage::runSync(const Job& job) {
    if (!ensureOpen()) return false;
    // Inside the open batch the job sees every earlier write; with none
    // open its savepoint is a transaction of its own.
    if (!m_batch.empty() && !m_retryScheduled) ensureBatchOpen();
    return runInSavepoint(job, "synchronous", 0);
}

// --- group commit ------------------------------------------------------------

bool KXCoreDataStorage::ensureBatchOpen() {
    if (m_batchOpen) return true;
    try {
        m_database->begin();
    } catch (const storage::SqliteError& error) {
        storage::log(m_className + ": cannot begin a transaction: " + error.what());
        scheduleRetry();
        return false;
    }
    m_batchOpen = true;
    m_batchStarted = std::chrono::steady_clock::now();
    // After a failed commit: the batch's writes again, in their order. One
    // that fails now is dropped like any failed job.
    std::vector<Entry> replay;
    replay.swap(m_batch);
    for (auto& entry : replay) {
        if (runInSavepoint(entry.job, "write", entry.id))
            m_batch.push_back(std::move(entry));
        else
            dropped(entry.id);
    }
    return true;
}

void KXCoreDataStorage::maybeCommit() {
    if (!m_batchOpen || m_retryScheduled) return;
    bool queueEmpty = m_pendingRequests.load() == 0;
    bool full = m_batch.size() >= kMaxBatchWrites;
    bool old = std::chrono::steady_clock::now() - m_batchStarted >= kMaxBatchAge;
    if (queueEmpty || full || old) commitBatch();
}

void KXCoreDataStorage::commitBatch() {
    if (!m_batchOpen) return;
    try {
        m_database->commit();
    } catch (const storage::SqliteError& error) {
        storage::log(m_className + ": commit of " + std::to_string(m_batch.size()) + " writes failed, retry in " +
                     std::to_string(m_backoff.count()) + " ms: " + error.what());
        try {
            m_database->rollback();
        } catch (const storage::SqliteError&) {
        }
        m_batchOpen = false;
        scheduleRetry();
        return;
    }
    m_batchOpen = false;
    m_backoff = std::chrono::milliseconds(10);
    std::vector<JobId> committed;
    committed.reserve(m_batch.size());
    for (const auto& entry : m_batch) committed.push_back(entry.id);
    m_batch.clear();
    scheduleCacheRelease();
    if (m_observer && !committed.empty()) m_observer(committed);
}

void KXCoreDataStorage::scheduleCacheRelease() {
    if (m_cacheReleaseScheduled || m_schema.cacheReleaseDelay.count() <= 0) return;
    m_cacheReleaseScheduled = true;
    // Dropped with the queue's other delayed tasks when the store goes.
    m_queue->after(m_schema.cacheReleaseDelay, [this] {
        m_cacheReleaseScheduled = false;
        if (m_database && m_database->isOpen()) m_database->releaseCachedPages();
        // The pages go back to the allocator, which keeps them unless told.
        ::malloc_trim(0);
    });
}

void KXCoreDataStorage::scheduleRetry() {
    if (m_retryScheduled) return;
    m_retryScheduled = true;
    auto generation = ++m_retryGeneration;
    auto delay = m_backoff;
    m_backoff = std::min(m_backoff * 2, std::chrono::milliseconds(2000));
    // The store outlives its queue's tasks: the destructor stops the queue,
    // which drops delayed tasks not yet due.
    m_queue->after(delay, [this, generation] {
        // A flush in between may have settled the batch already.
        if (generation != m_retryGeneration || !m_retryScheduled) return;
        m_retryScheduled = false;
        if (m_batch.empty()) return;
        if (ensureBatchOpen()) commitBatch();
    });
}

void KXCoreDataStorage::flush() {
    auto work = [this] {
        if (!m_database || !m_database->isOpen()) return;
        m_retryScheduled = false;
        if (!m_batch.empty() && ensureBatchOpen()) commitBatch();
        if (m_batchOpen || !m_batch.empty()) return;
        try {
            m_database->checkpoint();
        } catch (const storage::SqliteError& error) {
            storage::log(m_className + ": checkpoint failed: " + error.what());
        }
    };
    if (m_queue->isCurrent())
        work();
    else
        m_queue->sync(work);
}

void KXCoreDataStorage::saveData() {
    // Held throughout, so no store is destroyed while it is flushed; a
    // destructor waits for the lock before it touches its queue.
    auto& live = liveStores();
    std::lock_guard lock(live.mutex);
    for (auto* store : live.stores) store->flush();
}
