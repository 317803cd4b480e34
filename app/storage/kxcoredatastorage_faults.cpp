// KXCoreDataStorage: the file failing beneath the store (writes that fail,
// damage, files set aside), the alerts about it, and the WAL's checkpoints.
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "app/storage/kxcoredatastorage.h"
#include "app/storage/storagelog.h"

namespace {

// Turns storage errors into alerts and keeps the batch for another try. A failed batch is rolled
// back, then either retried and journaled or, when the error means damage, checked: damage that is
// confirmed closes the connection and reopens the store, while a passing fault counts as a failed
// write. The time of the first failure, its cause and its detail are shared state from failing()
// until writesAgain() clears them. Setting a file aside moves its WAL and index with it and can
// put a copy in its place. Commits drive the checkpoints, with a delayed task for the last commits
// before a quiet spell.
storage::Alert::Cause causeOf(int code) {
    // Extended SQLite codes carry the primary code in their low byte: SQLITE_READONLY_DBMOVED is
    // 1032, and 1032 & 0xff gives 8, SQLITE_READONLY.
    switch (code & 0xff) {
    case SQLITE_FULL: return storage::Alert::Cause::DiskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return storage::Alert::Cause::ReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return storage::Alert::Cause::Damaged;
    default: return storage::Alert::Cause::Other;
    }
}

// A file that is missing or cannot be looked at counts as 0 bytes, the same as an empty one, so
// callers need no separate error path.
std::int64_t storeFileSize(const std::string& path) {
    struct stat file {};
    return ::stat(path.c_str(), &file) == 0 ? static_cast<std::int64_t>(file.st_size) : 0;
}

}  // namespace

// Local time to the second, 15 characters long. Two calls within one second give the same text, so
// a caller that needs a free name must add its own number.
std::string KXCoreDataStorage::asideStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Takes the cause from m_failCause, so it must run before that is reset.
void KXCoreDataStorage::postAlert(storage::Alert::Kind kind, const std::string& detail, const std::string& keptIn) {
    storage::Alert alert;
    alert.keptIn = keptIn;
    alert.kind = kind;
    alert.cause = m_failCause;
    alert.store = m_className;
    alert.path = m_path;
    alert.folder = std::filesystem::path(m_path).parent_path().string();
    alert.detail = detail;
    storage::postAlert(alert);
}

void KXCoreDataStorage::batchFailed(const Outcome& outcome) {
    // SQLite ends the transaction by itself on some errors, a full disk among them; a rollback is
    // sent only while one is still open.
    if (m_database && m_database->inTransaction()) {
        try {
            m_database->rollback();
        } catch (const storage::SqliteError&) {
        }
    }
    m_batchOpen = false;
    // checkDamage() arranges its own retry, so nothing below may run for a damaged file.
    if (outcome.fault == storage::Fault::Damaged) {
        checkDamage(outcome.what);
        return;
    }
    failing(outcome.code, outcome.what, false);
    scheduleRetry();
    journalPending(false);
}

void KXCoreDataStorage::failing(int code, const std::string& detail, bool alertNow) {
    const auto now = std::chrono::steady_clock::now();
    if (!m_failingSince) m_failingSince = now;
    // Code 0 brings no new reason: the cause and detail of the last real error stay for the alert.
    if (code != 0) {
        m_failCause = causeOf(code);
        m_failDetail = detail;
    }
    // One alert per outage. Unless alertNow is set, a failure is only noted until
    // kCannotWriteAlertAfter has passed since the first one, so a short fault ends without an
    // alert.
    if (m_alerted || (!alertNow && now - *m_failingSince < kCannotWriteAlertAfter)) return;
    m_alerted = true;
    storage::log(m_className + ": cannot write " + m_path + ": " + m_failDetail);
    // The alert says where the writes held are kept: the journal takes
    // them now if it can.
    journalPending(true);
    // The journal is named only if it holds the whole batch: with three entries and one not
    // journaled, or with an empty batch, the alert names no place.
    bool kept = false;
    for (const auto& entry : m_batch) {
        if (!entry.record || !entry.journaled) {
            kept = false;
            break;
        }
        kept = true;
    }
    postAlert(storage::Alert::Kind::CannotWrite, m_failDetail, kept ? m_journalPath : std::string());
}

void KXCoreDataStorage::writesAgain() {
    if (m_alerted) {
        storage::log(m_className + ": writes again");
        // Posted before the resets below, so the alert still carries the cause of the outage that
        // ended.
        postAlert(storage::Alert::Kind::WritesAgain, std::string());
    }
    m_failingSince.reset();
    m_failCause = storage::Alert::Cause::Other;
    m_failDetail.clear();
    m_alerted = false;
}

void KXCoreDataStorage::checkDamage(const std::string& what) {
    if (m_database && m_database->inTransaction()) {
        try {
            m_database->rollback();
        } catch (const storage::SqliteError&) {
        }
    }
    m_batchOpen = false;
    // An empty answer means the check found nothing wrong. With no connection to ask, the error
    // text itself stands as the complaint.
    const std::string complaint = m_database ? m_database->quickCheck() : what;
    if (complaint.empty()) {
        // The file is whole after all: a passing fault.
        failing(SQLITE_CORRUPT, what, false);
        if (!m_batch.empty()) scheduleRetry();
        return;
    }
    damageFound(complaint);
}

void KXCoreDataStorage::damageFound(const std::string& complaint) {
    if (m_database && m_database->inTransaction()) {
        try {
            m_database->rollback();
        } catch (const storage::SqliteError&) {
        }
    }
    m_batchOpen = false;
    storage::log(m_className + ": the file is damaged: " + complaint);
    // Set before reopen() and cleared by setAside(). While it is set, a late result of the
    // background check is ignored.
    m_damage = complaint;
    m_database.reset();
    reopen();
    if (!m_batch.empty()) {
        // The batch outlived the rollback, so it is written again at once to the reopened store;
        // what is still there afterwards waits for the retry.
        if (writable() && ensureBatchOpen()) commitBatch();
        if (!m_batch.empty()) {
            scheduleRetry();
            journalPending(false);
        }
    }
}

void KXCoreDataStorage::checkInBackground() {
    if (!m_checkQueue) m_checkQueue = platform::DispatchQueue::create(m_className + "Check");
    // `this` is used only on the store's queue, where a store closed
    // meanwhile drops the task (and a stopped queue drops it unrun).
    m_checkQueue->async([this, queue = m_queue, stopped = m_checkStopped, path = m_path, checked = m_identity] {
        // The flag is captured by shared ownership, so it can be read here before anything touches
        // `this`.
        if (stopped->load()) return;
        std::string complaint;
        {
            auto reader = storage::Database::openForReading(path);
            // The reader lives in this inner block, so it is closed before the result goes to the
            // store's queue, where the file may be moved.
            if (!reader->isOpen()) return;
            // The close stops a check under way.
            sqlite3_progress_handler(
                reader->handle(), 1000,
                [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }, stopped.get());
            try {
                auto check = reader->prepare("PRAGMA quick_check(1)");
                if (check.step() && check.text(0) != "ok") complaint = check.text(0);
            } catch (const storage::SqliteError& error) {
                // An interrupted check or a busy file also throws; only an error that itself means
                // damage becomes a complaint.
                if (storage::faultOf(error.code()) == storage::Fault::Damaged) complaint = error.what();
            }
        }
        if (complaint.empty() || stopped->load()) return;
        queue->async([this, stopped, complaint, checked] {
            // Found in the file the store has open, not in one set aside or
            // made again since.
            if (stopped->load() || m_unavailable || !m_damage.empty() || !checked || m_identity != checked) return;
            if (!m_database || !m_database->isOpen() || !fileInPlace()) return;
            damageFound(complaint);
        });
    });
}

bool KXCoreDataStorage::setAside(storage::Alert::Cause cause, bool copy, std::string why) {
    namespace fs = std::filesystem;
    const std::string base =
        m_path + (cause == storage::Alert::Cause::Damaged ? ".damaged-" : ".readonly-") + asideStamp();
    std::string aside = base;
    std::error_code error;
    // Tries base, then base-2, base-3 and so on. The WAL name is tested too, since a WAL can have
    // been set aside without its main file.
    for (int n = 2; fs::exists(aside, error) || fs::exists(aside + "-wal", error); ++n)
        aside = base + "-" + std::to_string(n);
    const std::string fresh = m_path + ".new";
    std::string copyFailure;
    bool copied = false;
    // The copy is read through the open connection, so it must be made before the reset below
    // closes it.
    if (copy && m_database && m_database->isOpen()) copied = m_database->copyTo(fresh, &copyFailure);
    m_database.reset();
    m_batchOpen = false;
    const auto refuse = [&](const std::string& how) {
        storage::log(m_className + ": cannot set " + m_path + " aside: " + how);
        if (copied) fs::remove(fresh, error);
        return false;
    };
    // The journal files first: a new file must never meet the old WAL.
    std::vector<std::string> moved;
    for (const char* suffix : {"-wal", "-shm"}) {
        if (!fs::exists(m_path + suffix, error)) continue;
        // SQLite finds a WAL by the name of its database, so the suffix goes after the new name
        // and the pair can still be opened together.
        fs::rename(m_path + suffix, aside + suffix, error);
        if (error) {
            for (const auto& done : moved) fs::rename(aside + done, m_path + done, error);
            return refuse(std::string(suffix) + ": " + error.message());
        }
        moved.push_back(suffix);
    }
    // A file that is gone (its WAL left behind) has nothing to move.
    if (fs::exists(m_path, error)) fs::rename(m_path, aside, error);
    if (error) {
        // The text is taken first because moving the files back reuses `error`.
        const std::string how = error.message();
        for (const auto& done : moved) fs::rename(aside + done, m_path + done, error);
        return refuse(how);
    }
    if (copied) {
        fs::rename(fresh, m_path, error);
        if (error) {
            storage::log(m_className + ": the copy of " + m_path + " did not take its place: " + error.message());
            fs::remove(fresh, error);
            // From here on the path counts as having no file, so didReplaceFile() runs as it does
            // when no copy was asked for.
            copied = false;
        }
    }
    storage::log(m_className + ": " + m_path + " set aside as " + aside + " (" + why + ")" +
                 (copied ? ", the new file a copy of it" : std::string()));
    m_damage.clear();
    if (!copied) didReplaceFile();
    // A damaged file the store reads back is told of once its rows are in.
    if (cause == storage::Alert::Cause::Damaged && beginSalvage(aside, why, false)) return true;
    storage::Alert alert;
    alert.kind = storage::Alert::Kind::SetAside;
    alert.cause = cause;
    alert.store = m_className;
    alert.path = m_path;
    alert.folder = fs::path(m_path).parent_path().string();
    alert.asidePath = aside;
    alert.copied = copied;
    alert.detail = why;
    storage::postAlert(alert);
    return true;
}

std::unique_ptr<storage::Database> KXCoreDataStorage::readingConnection() const {
    // SQLite opens an empty file as a valid empty database, so the size has to be tested first.
    if (storeFileSize(m_path) == 0) return nullptr;
    // Through its WAL when SQLite can, else as a file nobody changes (a
    // folder that cannot be written takes no index file for the WAL).
    for (const bool immutable : {false, true}) {
        auto reader = storage::Database::openForReading(m_path, immutable);
        if (!reader->isOpen()) continue;
        try {
            // Another program's file or a newer schema ends the search, since the immutable mode
            // would read the same answer. With a schema at version 5, a file at 6 is refused and
            // one at 4 is accepted.
            if (reader->queryInteger("PRAGMA application_id") != m_schema.marker ||
                reader->queryInteger("PRAGMA user_version") > m_schema.version())
                return nullptr;
            // Makes SQLite read the schema table, so a file that cannot really be read fails here
            // and not at the caller's first query.
            reader->queryInteger("SELECT count(*) FROM sqlite_master");
        } catch (const storage::SqliteError&) {
            continue;
        }
        return reader;
    }
    return nullptr;
}

namespace {

// The alert of a damaged store file: set aside, or being read back.
storage::Alert damagedFileAlert(storage::Alert::Kind kind, const std::string& store, const std::string& path,
                                const std::string& aside, const std::string& why) {
    storage::Alert alert;
    alert.kind = kind;
    alert.cause = storage::Alert::Cause::Damaged;
    alert.store = store;
    alert.path = path;
    alert.folder = std::filesystem::path(path).parent_path().string();
    alert.asidePath = aside;
    alert.detail = why;
    return alert;
}

}  // namespace

void KXCoreDataStorage::postSetAside(const std::string& aside, const std::string& why,
                                     std::optional<std::size_t> recovered) {
    storage::Alert alert = damagedFileAlert(storage::Alert::Kind::SetAside, m_className, m_path, aside, why);
    alert.recovered = recovered;
    storage::postAlert(alert);
}

void KXCoreDataStorage::postReadingBack(const std::string& aside, const std::string& why) {
    storage::postAlert(damagedFileAlert(storage::Alert::Kind::ReadingBack, m_className, m_path, aside, why));
}

// --- the WAL -------------------------------------------------------------------

void KXCoreDataStorage::afterCommit() {
    if (m_schema.checkpointWalBytes <= 0 && m_schema.checkpointInterval.count() <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    // Marks the first commit since the last checkpoint; later commits leave it, so the age is that
    // of the oldest waiting one.
    if (!m_walSince) m_walSince = now;
    const bool big = m_schema.checkpointWalBytes > 0 && storeFileSize(m_path + "-wal") >= m_schema.checkpointWalBytes;
    const bool old = m_schema.checkpointInterval.count() > 0 && now - *m_walSince >= m_schema.checkpointInterval;
    if (big || old) {
        // The WAL is cut short only when no request is waiting.
        checkpointWal(m_pendingRequests.load() == 0);
        return;
    }
    // Without an interval the size is tested at commits alone. One delayed task at a time is
    // enough, however many commits follow.
    if (m_walCheckScheduled || m_schema.checkpointInterval.count() <= 0) return;
    m_walCheckScheduled = true;
    // Dropped with the queue's other delayed tasks when the store goes.
    m_queue->after(m_schema.checkpointInterval, [this] {
        m_walCheckScheduled = false;
        // Unset when a checkpoint has run since the task was queued. The age is not tested: with a
        // 60 s interval, a checkpoint at 40 s and a commit at 50 s, the task at 60 s still
        // checkpoints.
        if (!m_walSince || !writable()) return;
        // Behind a batch or a retry: the commit that ends it checks again.
        if (m_batchOpen || m_retryScheduled || !m_batch.empty()) return;
        checkpointWal(m_pendingRequests.load() == 0);
    });
}

void KXCoreDataStorage::checkpointWal(bool idle) {
    if (!writable() || m_batchOpen) return;
    try {
        // A passive checkpoint does not wait for readers or writers, so it may copy just part of
        // the WAL; the file is truncated only after a complete one.
        const bool all = m_database->checkpointPassive();
        if (all && idle) m_database->truncateWal();
        // Skipped when the checkpoint throws, so the age keeps growing and a later commit tries
        // again.
        m_walSince.reset();
    } catch (const storage::SqliteError& error) {
        storage::log(m_className + ": checkpoint failed: " + error.what());
    }
}
