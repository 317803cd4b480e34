// KXCoreDataStorage: names and the file registry, jobs and the group
// commit, flush and close. Opening the file is in kxcoredatastorage_open.cpp,
// faults and the WAL's checkpoints in kxcoredatastorage_faults.cpp, a file
// that leaves its path in kxcoredatastorage_gone.cpp, rows read back from a
// damaged file in kxcoredatastorage_salvage.cpp, the journal in
// kxcoredatastorage_journal.cpp.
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

void KXCoreDataStorage::initWithInMemoryStore() {
    m_fileName.clear();
    m_path.clear();
    m_schema = schema();
    m_inMemory = true;
}

KXCoreDataStorage::~KXCoreDataStorage() {
    close();
    if (m_checkQueue) m_checkQueue->stop();
    m_queue->stop();
    if (m_registered) unregisterDataBaseFileName(m_path);
}

void KXCoreDataStorage::close() {
    {
        auto& live = liveStores();
        std::lock_guard lock(live.mutex);
        live.stores.erase(this);
    }
    // Runs what is queued, commits it once more, and closes the file.
    m_queue->sync([this] { closeOnQueue(); });
}

void KXCoreDataStorage::closeOnQueue() {
    if (m_closed) return;
    m_closed = true;
    // A file that left its path is made again before the connection that
    // still reads it goes.
    checkFileInPlace();
    if (!m_salvages.empty()) {
        storage::log(m_className + ": closing before " + m_salvages.front()->aside +
                     " was read back; it is read again at the next start");
        m_salvages.clear();
    }
    if (!m_batch.empty()) {
        m_retryScheduled = false;
        if (writable() && ensureBatchOpen()) commitBatch();
        if (!m_batch.empty()) {
            journalPending(true);
            std::size_t kept = 0;
            for (const auto& entry : m_batch) kept += entry.journaled ? 1 : 0;
            storage::log(m_className + ": closing with " + std::to_string(m_batch.size()) + " uncommitted writes, " +
                         std::to_string(kept) + " kept in " + (m_journalPath.empty() ? "no journal" : m_journalPath));
        }
    }
    // Nothing runs a job from here on: a subclass's members may be gone.
    m_checkStopped->store(true);
    m_batch.clear();
    m_unavailable = true;
    m_database.reset();
}

// --- observers and seams -------------------------------------------------------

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

void KXCoreDataStorage::setMaxBatchAge(std::chrono::milliseconds age) {
    m_queue->sync([&] { m_maxBatchAge = age; });
}

void KXCoreDataStorage::setCommitFilter(std::function<bool()> filter) {
    m_queue->sync([&] {
        m_commitFilter = std::move(filter);
        if (m_database && m_database->isOpen()) m_database->setCommitFilter(m_commitFilter);
    });
}

// --- jobs --------------------------------------------------------------------

KXCoreDataStorage::JobId KXCoreDataStorage::scheduleBlock(Job job) { return enqueue({0, std::move(job), nullptr}); }

KXCoreDataStorage::JobId KXCoreDataStorage::scheduleRecord(Record record) {
    auto shared = std::make_shared<const Record>(std::move(record));
    Job job = recordJob(*shared, false);
    return enqueue({0, std::move(job), [shared] { return *shared; }});
}

KXCoreDataStorage::JobId KXCoreDataStorage::scheduleRecord(Job job, std::function<Record()> record) {
    return enqueue({0, std::move(job), std::move(record)});
}

KXCoreDataStorage::Job KXCoreDataStorage::recordJob(const Record&, bool) {
    return [](storage::Database&) {};
}

std::string KXCoreDataStorage::recordText(const Record& record, const std::string& key) {
    const auto found = record.find(key);
    const std::string* text = found == record.end() ? nullptr : found->second.asString();
    return text ? *text : std::string();
}

std::int64_t KXCoreDataStorage::recordInteger(const Record& record, const std::string& key) {
    const auto found = record.find(key);
    return found == record.end() ? 0 : found->second.toInteger();
}

double KXCoreDataStorage::recordReal(const Record& record, const std::string& key) {
    const auto found = record.find(key);
    return found == record.end() ? 0 : found->second.toReal();
}

storage::Blob KXCoreDataStorage::recordData(const Record& record, const std::string& key) {
    const auto found = record.find(key);
    const platform::Data* data = found == record.end() ? nullptr : found->second.asData();
    return data ? *data : storage::Blob();
}

bool KXCoreDataStorage::recordHas(const Record& record, const std::string& key) { return record.contains(key); }

KXCoreDataStorage::JobId KXCoreDataStorage::enqueue(Entry entry) {
    entry.id = m_nextJobId.fetch_add(1);
    const JobId id = entry.id;
    m_pendingRequests.fetch_add(1);
    m_queue->async([this, entry = std::move(entry)]() mutable {
        runWrite(std::move(entry));
        maybeSave(m_pendingRequests.fetch_sub(1) - 1);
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
    if (batchOpen) m_queue->async([this] { maybeSave(m_pendingRequests.fetch_sub(1) - 1); });
    return done;
}

void KXCoreDataStorage::executeBlockLater(Job job, std::function<void(bool done)> done) {
    m_pendingRequests.fetch_add(1);
    m_queue->async([this, job = std::move(job), done = std::move(done)] {
        const bool ran = runSync(job);
        m_pendingRequests.fetch_sub(1);
        if (done) done(ran);
        // What `done` asked for meanwhile counts too.
        maybeSave();
    });
}

KXCoreDataStorage::Outcome KXCoreDataStorage::failed(const storage::SqliteError& error, storage::Fault unknown) {
    Outcome outcome;
    outcome.fault = storage::faultOf(error.code());
    if (outcome.fault == storage::Fault::None) outcome.fault = unknown;
    outcome.code = error.code();
    outcome.what = error.what();
    return outcome;
}

KXCoreDataStorage::Outcome KXCoreDataStorage::runInSavepoint(const Job& job, const char* kind, JobId id) {
    Outcome outcome;
    std::optional<storage::Savepoint> savepoint;
    // A job may run another in place (executeBlock on the queue).
    struct InJob {
        bool& flag;
        bool outer;
        explicit InJob(bool& inJob) : flag(inJob), outer(inJob) { flag = true; }
        ~InJob() { flag = outer; }
    } inJob(m_inJob);
    try {
        savepoint.emplace(*m_database);
        job(*m_database);
        savepoint->release();
        outcome.done = true;
        return outcome;
    } catch (const storage::SqliteError& error) {
        outcome = failed(error, storage::Fault::None);
    } catch (const std::exception& error) {
        outcome.what = error.what();
    }
    if (outcome.fault == storage::Fault::None)
        storage::log(m_className + ": " + kind + " job " + std::to_string(id) +
                     " failed and was undone: " + outcome.what);
    // The savepoint's destructor undoes the job's writes.
    return outcome;
}

void KXCoreDataStorage::runWrite(Entry entry) {
    if (!ensureOpen() && m_unavailable) {
        storage::log(m_className + ": write " + std::to_string(entry.id) + " dropped, the store is unavailable");
        dropped(entry.id);
        return;
    }
    // While a failed batch waits for its retry the job joins it unrun; the
    // retry runs the batch in order.
    if (m_retryScheduled || !writable() || !ensureBatchOpen()) {
        m_batch.push_back(std::move(entry));
        if (!m_retryScheduled) scheduleRetry();
        journalPending(false);
        return;
    }
    // A job that failed by itself is dropped; one the file stopped is kept.
    const Outcome outcome = runInSavepoint(entry.job, "write", entry.id);
    if (outcome.done) {
        m_batch.push_back(std::move(entry));
    } else if (outcome.fault != storage::Fault::None) {
        m_batch.push_back(std::move(entry));
        batchFailed(outcome);
    } else {
        dropped(entry.id);
    }
}

bool KXCoreDataStorage::runSync(const Job& job) {
    // A store that could not be opened tries again for each read.
    if (!ensureOpen() && !m_unavailable && !m_database) reopen();
    if (!m_database || !m_database->isOpen()) return false;
    // Inside the open batch the job sees every earlier write; with none
    // open its savepoint is a transaction of its own.
    if (!m_batch.empty() && !m_retryScheduled && writable()) ensureBatchOpen();
    const Outcome outcome = runInSavepoint(job, "synchronous", 0);
    if (outcome.fault == storage::Fault::Damaged) {
        checkDamage(outcome.what);
    } else if (outcome.fault != storage::Fault::None) {
        storage::log(m_className + ": synchronous job failed: " + outcome.what);
    }
    return outcome.done;
}

// --- group commit ------------------------------------------------------------

bool KXCoreDataStorage::ensureBatchOpen() {
    if (m_batchOpen) return true;
    try {
        m_database->begin();
    } catch (const storage::SqliteError& error) {
        storage::log(m_className + ": cannot begin a transaction: " + error.what());
        batchFailed(failed(error, storage::Fault::Busy));
        return false;
    }
    m_batchOpen = true;
    m_batchStarted = std::chrono::steady_clock::now();
    // After a failed commit: the batch's writes again, in their order. One
    // that fails by itself now is dropped like any failed job.
    std::vector<Entry> replay;
    replay.swap(m_batch);
    for (std::size_t index = 0; index < replay.size(); ++index) {
        auto& entry = replay[index];
        const Outcome outcome = runInSavepoint(entry.job, "write", entry.id);
        if (outcome.done) {
            m_batch.push_back(std::move(entry));
        } else if (outcome.fault != storage::Fault::None) {
            for (; index < replay.size(); ++index) m_batch.push_back(std::move(replay[index]));
            batchFailed(outcome);
            return false;
        } else {
            dropped(entry.id);
        }
    }
    return true;
}

void KXCoreDataStorage::maybeSave(std::int32_t pending) {
    if (!m_batchOpen || m_retryScheduled) return;
    const bool full = m_batch.size() >= m_saveThreshold;
    const bool old = std::chrono::steady_clock::now() - m_batchStarted >= m_maxBatchAge;
    if (pending == 0 || full || old) commitBatch();
}

void KXCoreDataStorage::maybeSave() {
    if (!m_queue->isCurrent()) {
        m_queue->async([this] {
            if (!m_closed) maybeSave(m_pendingRequests.load());
        });
        return;
    }
    if (!m_inJob && !m_closed) maybeSave(m_pendingRequests.load());
}

std::uint64_t KXCoreDataStorage::saveThreshold() const {
    if (m_queue->isCurrent()) return m_saveThreshold;
    std::uint64_t threshold = 0;
    m_queue->sync([&] { threshold = m_saveThreshold; });
    return threshold;
}

void KXCoreDataStorage::setSaveThreshold(std::uint64_t threshold) {
    if (m_queue->isCurrent())
        m_saveThreshold = threshold;
    else
        m_queue->async([this, threshold] { m_saveThreshold = threshold; });
}

bool KXCoreDataStorage::configureWithParent(const void*, const std::shared_ptr<platform::DispatchQueue>& queue) const {
    return queue != m_queue;
}

void KXCoreDataStorage::commitBatch() {
    if (!m_batchOpen) return;
    // Nothing is committed into a file that left its path.
    if (!fileInPlace()) {
        fileGone();
        return;
    }
    try {
        m_database->commit();
    } catch (const storage::SqliteError& error) {
        storage::log(m_className + ": commit of " + std::to_string(m_batch.size()) + " writes failed, retry in " +
                     std::to_string(m_backoff.count()) + " ms: " + error.what());
        // Whatever stopped the commit (a test's filter says nothing more
        // than a constraint) is taken as the disk refusing it.
        batchFailed(failed(error, storage::Fault::Unwritable));
        return;
    }
    m_batchOpen = false;
    // A retry still due has nothing left to do (a damaged file set aside
    // commits the batch into the new one before it comes); waiting for it
    // would leave the next writes unrun and unseen by reads until then.
    m_retryScheduled = false;
    m_backoff = std::chrono::milliseconds(10);
    std::vector<JobId> committed;
    committed.reserve(m_batch.size());
    for (const auto& entry : m_batch) committed.push_back(entry.id);
    m_batch.clear();
    if (m_failingSince) writesAgain();
    if (!m_journalFiles.empty()) removeJournals();
    scheduleCacheRelease();
    if (!m_salvages.empty()) salvageCommitted(committed);
    // The file left its path while the commit ran: its rows count once the
    // file made again holds them.
    if (!fileInPlace()) {
        m_heldCommits.insert(m_heldCommits.end(), committed.begin(), committed.end());
        fileGone();
        return;
    }
    scheduleInPlaceCheck();
    afterCommit();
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
    // Each retry runs the whole batch again: a long wait (a disk full for
    // an hour) retries a large one less often, and a file that only waits
    // to be opened again (no write held) too.
    const auto longest = m_batch.empty() || m_batch.size() > 4 * kMaxBatchWrites ? std::chrono::milliseconds(10000)
                                                                                 : std::chrono::milliseconds(2000);
    m_backoff = std::min(m_backoff * 2, longest);
    // The store outlives its queue's tasks: the destructor stops the queue,
    // which drops delayed tasks not yet due.
    m_queue->after(delay, [this, generation] {
        // A flush in between may have settled the batch already.
        if (generation != m_retryGeneration || !m_retryScheduled) return;
        m_retryScheduled = false;
        retry();
    });
}

void KXCoreDataStorage::retry() {
    if (m_unavailable) return;
    // Writes waiting, a file gone, a reading back waiting, or a file that
    // could not be opened for writing: each has the file tried again.
    if (m_batch.empty() && !m_fileGone && m_salvages.empty() && writable()) return;
    // A connection that could not write is opened anew: the file or its
    // folder may have been given back meanwhile.
    if (!writable()) reopen();
    if (!writable()) {
        failing(0, std::string(), false);
        scheduleRetry();
        journalPending(false);
        return;
    }
    // Opened for writing with nothing to commit: the writes go through
    // again.
    if (m_batch.empty() && m_failingSince) {
        m_backoff = std::chrono::milliseconds(10);
        writesAgain();
    }
    if (!m_batch.empty() && ensureBatchOpen()) commitBatch();
    if (!m_batch.empty()) journalPending(false);
}

// Commits what can be committed now; what cannot goes to the journal.
void KXCoreDataStorage::settle() {
    checkFileInPlace();
    if (m_unavailable || m_batch.empty()) return;
    m_retryScheduled = false;
    if (!writable()) reopen();
    if (writable() && ensureBatchOpen()) commitBatch();
    if (!m_batch.empty()) journalPending(true);
}

void KXCoreDataStorage::flush() {
    auto work = [this] {
        settle();
        if (!writable() || m_batchOpen || !m_batch.empty()) return;
        try {
            m_database->checkpoint();
            m_walSince.reset();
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

KXCoreDataStorage::Unstored KXCoreDataStorage::unstored() {
    Unstored report;
    auto work = [&] {
        report.store = m_className;
        report.path = m_path;
        report.writes = m_batch.size();
        for (const auto& entry : m_batch) {
            report.records += entry.record ? 1 : 0;
            report.kept += entry.journaled ? 1 : 0;
        }
        report.journal = m_journalPath;
        report.cause = m_failCause;
        report.detail = m_failDetail;
    };
    if (m_queue->isCurrent())
        work();
    else
        m_queue->sync(work);
    return report;
}

std::vector<KXCoreDataStorage::Unstored> KXCoreDataStorage::unstoredWrites() {
    std::vector<Unstored> reports;
    auto& live = liveStores();
    std::lock_guard lock(live.mutex);
    for (auto* store : live.stores) {
        auto report = store->unstored();
        if (report.writes > 0) reports.push_back(std::move(report));
    }
    return reports;
}
