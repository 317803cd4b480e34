#pragma once
// What the storage tests share: a store of numbered rows in a folder of the
// test's choosing, and recorders for the storage log and the commit
// observer. Every file lives in the test's TempHomeFolder. No GoogleTest
// here: the crash-test writer program uses it too.
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/storage/kxcoredatastorage.h"
#include "app/storage/storagelog.h"
#include "tests/support/temphome.h"

namespace storagetest {

constexpr std::int32_t kRowsMarker = 0x4b585254;

// Version 1: rows(n, label). No uniqueness on n, so a write that lands
// twice shows up as a duplicate.
inline storage::Schema rowsSchema() {
    storage::Schema schema;
    schema.marker = kRowsMarker;
    schema.create = [](storage::Database& db) {
        db.execute("CREATE TABLE rows(n INTEGER NOT NULL, label TEXT NOT NULL)");
    };
    return schema;
}

inline void insertRow(storage::Database& db, std::int64_t n, const std::string& label = "row") {
    db.prepare("INSERT INTO rows(n, label) VALUES(?, ?)").bindAll(n, label).run();
}

inline std::vector<std::int64_t> rowNumbers(storage::Database& db) {
    std::vector<std::int64_t> numbers;
    auto statement = db.prepare("SELECT n FROM rows ORDER BY rowid");
    while (statement.step()) numbers.push_back(statement.integer(0));
    return numbers;
}

class RowsStorage : public KXCoreDataStorage {
public:
    // Null when the file is already held by another store.
    static std::unique_ptr<RowsStorage> make(const std::string& folder,
                                             const std::string& className = "KXTestRowsStorage") {
        std::unique_ptr<RowsStorage> store(new RowsStorage(folder, className));
        if (!store->initWithDataBaseFilename(std::nullopt)) return nullptr;
        return store;
    }

    // Its records' jobs use the object: they end with it.
    ~RowsStorage() override { close(); }

    std::vector<std::int64_t> numbers() {
        std::vector<std::int64_t> result;
        executeBlock([&](storage::Database& db) { result = rowNumbers(db); });
        return result;
    }
    // A row written as a record ("rows.insert"), which the journal keeps.
    JobId insertRecord(std::int64_t n, const std::string& label = "row") {
        return scheduleRecord({{"write", "rows.insert"}, {"n", n}, {"label", label}});
    }
    using KXCoreDataStorage::pendingRequests;
    // The records run again from a journal, in their order.
    std::vector<std::int64_t> replayed() const {
        std::lock_guard lock(m_replayedMutex);
        return m_replayed;
    }

protected:
    std::string persistentStoreDirectory() const override { return m_folder; }
    storage::Schema schema() const override { return rowsSchema(); }
    Job recordJob(const Record& record, bool replayed) override {
        if (recordText(record, "write") != "rows.insert") return KXCoreDataStorage::recordJob(record, replayed);
        const std::int64_t n = recordInteger(record, "n");
        const std::string label = recordText(record, "label");
        return [this, n, label, replayed](storage::Database& db) {
            insertRow(db, n, label);
            if (!replayed) return;
            std::lock_guard lock(m_replayedMutex);
            m_replayed.push_back(n);
        };
    }

private:
    RowsStorage(std::string folder, const std::string& className)
        : KXCoreDataStorage(className), m_folder(std::move(folder)) {}
    std::string m_folder;
    mutable std::mutex m_replayedMutex;
    std::vector<std::int64_t> m_replayed;
};

// The files a store set aside beside `fileName` in `folder` for `reason`
// ("damaged", "readonly"): the main files, without their -wal and -shm.
inline std::vector<std::string> setAsideFiles(const std::string& folder, const std::string& fileName,
                                              const std::string& reason) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(fileName + "." + reason + "-", 0) != 0) continue;
        if (name.size() > 4 && (name.ends_with("-wal") || name.ends_with("-shm"))) continue;
        found.push_back(entry.path().string());
    }
    return found;
}

// While it lives the process runs as the unprivileged "nobody" when it is
// root (root writes read-only files and folders), the test's folder handed
// to that user first. Nothing changes for any other user.
class Unprivileged {
public:
    static constexpr uid_t kNobody = 65534;
    explicit Unprivileged(const std::string& folder) {
        if (::geteuid() != 0) return;
        std::error_code ignored;
        ::lchown(folder.c_str(), kNobody, kNobody);
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            ::lchown(it->path().c_str(), kNobody, kNobody);
        m_switched = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
    }
    ~Unprivileged() {
        if (!m_switched) return;
        (void)::seteuid(0);
        (void)::setegid(0);
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    bool m_switched = false;
};

// Collects the storage log for the life of the object.
class LogRecorder {
public:
    LogRecorder() {
        storage::setLogSink([this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~LogRecorder() { storage::setLogSink({}); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::size_t count(const std::string& part) const {
        std::size_t found = 0;
        for (const auto& line : lines())
            if (line.find(part) != std::string::npos) ++found;
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The commit observer's reports, with a wait for a number of committed jobs.
// Declare it after the store: it detaches itself when it goes.
class CommitRecorder {
public:
    CommitRecorder() = default;
    CommitRecorder(const CommitRecorder&) = delete;
    CommitRecorder& operator=(const CommitRecorder&) = delete;
    ~CommitRecorder() { detach(); }
    // Before the store goes, when it goes first.
    void detach() {
        if (m_store) m_store->setCommitObserver({});
        m_store = nullptr;
    }
    void attach(KXCoreDataStorage& store) {
        m_store = &store;
        store.setCommitObserver([this](const std::vector<KXCoreDataStorage::JobId>& ids) {
            std::lock_guard lock(m_mutex);
            m_batches.push_back(ids);
            m_changed.notify_all();
        });
    }
    bool waitForJobs(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return jobCountLocked() >= count; });
    }
    std::vector<std::vector<KXCoreDataStorage::JobId>> batches() const {
        std::lock_guard lock(m_mutex);
        return m_batches;
    }
    std::vector<KXCoreDataStorage::JobId> jobs() const {
        std::vector<KXCoreDataStorage::JobId> all;
        for (const auto& batch : batches()) all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }

private:
    std::size_t jobCountLocked() const {
        std::size_t total = 0;
        for (const auto& batch : m_batches) total += batch.size();
        return total;
    }
    KXCoreDataStorage* m_store = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<KXCoreDataStorage::JobId>> m_batches;
};

}  // namespace storagetest
