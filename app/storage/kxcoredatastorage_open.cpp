// KXCoreDataStorage: opening the file: the folder, the checks of the file
// (damaged, not ours, read-only), the journals taken in and the file read
// back or checked at the first writable open.
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "app/storage/kxcoredatastorage.h"
#include "app/storage/storagelog.h"
#include "core/utility/kxcachefiledata.h"

namespace {

// The bytes SQLite's index of a WAL takes at first.
constexpr std::uint64_t kWalIndexBytes = 32 * 1024;

// The room an unprivileged writer has left on the folder's disk; the most
// there can be when the disk cannot be asked.
std::uint64_t roomIn(const std::string& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

}  // namespace

bool KXCoreDataStorage::writable() const {
    return m_database && m_database->isOpen() && !m_database->isReadOnly() && !m_fileGone;
}

bool KXCoreDataStorage::ensureOpen() {
    if (m_openTried) return m_database && m_database->isOpen();
    m_openTried = true;
    return openFile();
}

void KXCoreDataStorage::reopen() {
    if (m_unavailable) return;
    // The connection to a file that left its path holds what the new file
    // is made from.
    if (m_fileGone) {
        remakeFile();
        return;
    }
    if (m_database && m_database->inTransaction()) {
        try {
            m_database->rollback();
        } catch (const storage::SqliteError&) {
        }
    }
    m_batchOpen = false;
    m_database.reset();
    m_openTried = true;
    openFile();
}

void KXCoreDataStorage::openFailed(int code, const std::string& detail) {
    failing(code, detail, true);
    // Tried again by itself, also with no write waiting: the store that
    // reads its file as it is writes again (and says so) once the disk has
    // room or the folder can be written.
    scheduleRetry();
}

bool KXCoreDataStorage::openFile(bool mayReplace) {
    if (m_inMemory && !m_unavailable) {
        m_database = storage::Database::inMemory(m_schema);
        if (m_database->isOpen()) {
            if (m_commitFilter) m_database->setCommitFilter(m_commitFilter);
            return true;
        }
        m_unavailable = true;
        storage::log(m_className + ": in-memory store unavailable: " + m_database->failure());
        m_database.reset();
        return false;
    }
    if (m_path.empty() || m_unavailable) return false;
    const auto folder = std::filesystem::path(m_path).parent_path().string();
    std::error_code error;
    if (!KXCacheFileData::createPrivateDirectoryAtPath(folder, &error)) {
        // A folder the file system refuses now may take it later (a full
        // disk, a read-only mount); one blocked by a file never will.
        if (error == std::errc::not_a_directory || error == std::errc::file_exists) {
            m_unavailable = true;
            storage::log(m_className + ": cannot make the folder " + folder + ": " + error.message());
            storage::Alert alert;
            alert.kind = storage::Alert::Kind::FolderUnusable;
            alert.path = folder;
            alert.folder = folder;
            alert.detail = error.message();
            storage::postAlert(alert);
            return false;
        }
        const int code = error == std::errc::no_space_on_device ? SQLITE_FULL
                         : error == std::errc::read_only_file_system || error == std::errc::permission_denied
                             ? SQLITE_READONLY
                             : SQLITE_CANTOPEN;
        openFailed(code, "cannot make the folder " + folder + ": " + error.message());
        return false;
    }
    // A file found damaged that could not be moved then is not opened
    // again until it is (nor checked again).
    if (!m_damage.empty()) {
        if (!mayReplace || !setAside(storage::Alert::Cause::Damaged, false, m_damage)) {
            openFailed(SQLITE_CORRUPT, m_damage);
            return false;
        }
        return openFile(false);
    }
    m_database = std::make_unique<storage::Database>(m_path, m_schema);
    using State = storage::Database::State;
    const State state = m_database->state();
    if (state == State::Foreign || state == State::Newer || state == State::NotWal) {
        m_unavailable = true;
        storage::log(m_className + ": store unavailable (" + storage::toString(state) + "): " + m_database->failure());
        postAlert(storage::Alert::Kind::FileUnusable, m_database->failure());
        m_database.reset();
        return false;
    }
    if (state == State::Damaged ||
        (state == State::Failed && storage::faultOf(m_database->failureCode()) == storage::Fault::Damaged)) {
        const std::string why = m_database->failure();
        storage::log(m_className + ": the file is damaged: " + why);
        m_database.reset();
        m_damage = why;
        return openFile(mayReplace);
    }
    if (state == State::Failed) {
        const int code = m_database->failureCode();
        const std::string why = m_database->failure();
        m_database.reset();
        if (storage::faultOf(code) == storage::Fault::None) {
            m_unavailable = true;
            storage::log(m_className + ": store unavailable (failed): " + why);
            postAlert(storage::Alert::Kind::FileUnusable, why);
            return false;
        }
        // A file we may not open at all (another user's) is moved aside
        // like a read-only one; a full disk or an I/O error is waited out.
        // One that can still be read gives the new file its rows.
        if (::access(m_path.c_str(), R_OK | W_OK) != 0 && errno == EACCES && mayReplace) {
            m_database = readingConnection();
            if (setAside(storage::Alert::Cause::ReadOnly, m_database != nullptr, why)) return openFile(false);
            m_database.reset();
        }
        // A folder that takes no new file (the WAL) is a read-only store.
        const bool folderReadOnly = ::access(folder.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
        // A disk with no room says only "disk I/O error" where the index of
        // the WAL could not be made: the person hears of the full disk.
        const bool noRoom = (code & 0xff) == SQLITE_IOERR && roomIn(folder) < kWalIndexBytes;
        const bool told = m_alerted;
        openFailed(folderReadOnly ? SQLITE_READONLY : noRoom ? SQLITE_FULL : code, why);
        // What the file holds is still read (a remembered account, the
        // lines of a conversation); the writes wait.
        m_database = readingConnection();
        if (!m_database) return false;
        if (!told) storage::log(m_className + ": " + m_path + " is read as it is while it cannot be written");
        noteFileIdentity();
        return true;
    }
    if (m_commitFilter) m_database->setCommitFilter(m_commitFilter);
    noteFileIdentity();
    if (m_database->isReadOnly()) {
        if (mayReplace && setAside(storage::Alert::Cause::ReadOnly, true, "the file can only be read"))
            return openFile(false);
        // Reads go on from the file as it is (the connection the attempt
        // to set it aside let go opened again); writes wait.
        openFailed(SQLITE_READONLY, "the file " + m_path + " can only be read");
        if (!m_database) m_database = readingConnection();
        noteFileIdentity();
        return m_database != nullptr;
    }
    if (!m_journalsTaken) {
        m_journalsTaken = true;
        takeInJournals();
        resumeSalvages();
        if (m_schema.checkAfterOpen) checkInBackground();
    }
    return true;
}
