// KXCoreDataStorage: a file that leaves its path while the store has it open
// (its folder removed, the file moved, another file put in its place). The
// open connection still reads the file it opened: it is copied whole into a
// new file at the path, and the writes go on there.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/storage/kxcoredatastorage.h"
#include "app/storage/storagelog.h"
#include "platform/files.h"

namespace {

// The device and inode of what the path names; nothing when it names
// nothing (or cannot be looked at: `lookedAt` then false).
std::optional<std::pair<std::uint64_t, std::uint64_t>> identityAt(const std::string& path, bool* lookedAt = nullptr) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) {
        if (lookedAt) *lookedAt = errno == ENOENT || errno == ENOTDIR;
        return std::nullopt;
    }
    if (lookedAt) *lookedAt = true;
    return std::make_pair(static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino));
}

// Makes a rename in the folder durable.
void syncFolder(const std::string& folder) {
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

int codeOfFolderError(const std::error_code& error) {
    if (error == std::errc::no_space_on_device) return SQLITE_FULL;
    if (error == std::errc::read_only_file_system || error == std::errc::permission_denied) return SQLITE_READONLY;
    return SQLITE_CANTOPEN;
}

}  // namespace

void KXCoreDataStorage::noteFileIdentity() {
    m_identity.reset();
    m_walIdentity = {};
    m_shmIdentity = {};
    if (!m_database || !m_database->isOpen()) return;
    const auto file = identityAt(m_path);
    if (!file) return;
    m_identity = FileIdentity{file->first, file->second};
    if (const auto wal = identityAt(m_path + "-wal")) m_walIdentity = {wal->first, wal->second};
    if (const auto shm = identityAt(m_path + "-shm")) m_shmIdentity = {shm->first, shm->second};
}

bool KXCoreDataStorage::fileInPlace() const {
    if (!m_identity || !m_database || !m_database->isOpen()) return true;
    bool lookedAt = false;
    const auto file = identityAt(m_path, &lookedAt);
    if (!file) return !lookedAt;
    return FileIdentity{file->first, file->second} == *m_identity;
}

void KXCoreDataStorage::checkFileInPlace() {
    if (m_unavailable || !m_database || !m_database->isOpen()) return;
    if (!m_fileGone && fileInPlace()) return;
    fileGone();
}

void KXCoreDataStorage::scheduleInPlaceCheck() {
    m_lastCommit = std::chrono::steady_clock::now();
    if (m_inPlaceCheckScheduled || !m_identity) return;
    m_inPlaceCheckScheduled = true;
    // Dropped with the queue's other delayed tasks when the store goes. A
    // store left idle is not looked at again until its next commit: it
    // wakes nobody.
    m_queue->after(kCheckInPlaceAfter, [this] {
        m_inPlaceCheckScheduled = false;
        checkFileInPlace();
        if (std::chrono::steady_clock::now() - m_lastCommit < kCheckInPlaceAfter) scheduleInPlaceCheck();
    });
}

void KXCoreDataStorage::fileGone() {
    if (!m_fileGone) storage::log(m_className + ": " + m_path + " is no longer the file the store opened");
    m_fileGone = true;
    if (m_database && m_database->inTransaction()) {
        try {
            m_database->rollback();
        } catch (const storage::SqliteError&) {
        }
    }
    m_batchOpen = false;
    if (remakeFile()) {
        if (!m_batch.empty() && ensureBatchOpen()) commitBatch();
        return;
    }
    if (!m_retryScheduled) scheduleRetry();
    journalPending(false);
}

bool KXCoreDataStorage::remakeFile() {
    namespace fs = std::filesystem;
    if (!m_database || !m_database->isOpen()) {
        // Nothing holds the old rows any more: the path is opened anew.
        m_fileGone = false;
        reopen();
        return writable();
    }
    // The file came back (moved back to its path): nothing to make.
    if (fileInPlace()) {
        m_fileGone = false;
        if (!m_heldCommits.empty()) {
            std::vector<JobId> held;
            held.swap(m_heldCommits);
            if (m_observer) m_observer(held);
        }
        return writable();
    }
    const std::string folder = fs::path(m_path).parent_path().string();
    std::error_code error;
    // The folder (and the one holding it) is made again; a tree taken away
    // whole above them (a home or a disk that went) is not built again.
    const fs::path above = fs::path(folder).parent_path().parent_path();
    if (!above.empty() && !fs::is_directory(above, error)) {
        failing(SQLITE_CANTOPEN, "the file " + m_path + " is gone with the folders above it, " + above.string(), false);
        return false;
    }
    if (!platform::makePrivateFolder(folder, &error)) {
        failing(codeOfFolderError(error),
                "the file " + m_path + " is gone and its folder cannot be made again: " + error.message(), false);
        return false;
    }
    if (m_database->inTransaction()) {
        try {
            m_database->rollback();
        } catch (const storage::SqliteError&) {
        }
    }
    m_batchOpen = false;
    // Everything the open connection reads (its WAL included) into a new
    // file beside the path.
    const std::string fresh = m_path + ".new";
    std::string why;
    int code = 0;
    if (!m_database->copyTo(fresh, &why, &code)) {
        failing(code, "the file " + m_path + " is gone and cannot be made again: " + why, false);
        return false;
    }
    // The connection goes before anything opens at the path. Where another
    // file took the path, the names of the WAL and the index may be that
    // file's: the connection leaves them alone.
    bool lookedAt = false;
    const bool found = identityAt(m_path, &lookedAt).has_value();
    if (found || !lookedAt) m_database->keepFilesAtClose();
    m_database.reset();
    m_batchOpen = false;
    std::string aside;
    if (found) {
        aside = m_path + ".replaced-" + asideStamp();
        for (int n = 2; fs::exists(aside, error) || fs::exists(aside + "-wal", error); ++n)
            aside = m_path + ".replaced-" + asideStamp() + "-" + std::to_string(n);
    }
    // The old file's WAL and index (still there when only the file was
    // moved) are in the copy; another file's go with it.
    for (const auto& [suffix, identity] : {std::pair{"-wal", m_walIdentity}, std::pair{"-shm", m_shmIdentity}}) {
        const std::string name = m_path + suffix;
        const auto there = identityAt(name);
        if (!there) continue;
        if (!found || FileIdentity{there->first, there->second} == identity)
            fs::remove(name, error);
        else
            fs::rename(name, aside + suffix, error);
        if (error) storage::log(m_className + ": cannot move " + name + " out of the way: " + error.message());
    }
    if (found) {
        fs::rename(m_path, aside, error);
        if (error) {
            storage::log(m_className + ": cannot move the file found at " + m_path + " aside: " + error.message());
            aside.clear();
        }
    }
    fs::rename(fresh, m_path, error);
    if (error) {
        // The copy stays beside the path; the store goes on with the file
        // found there, or with none.
        storage::log(m_className + ": the copy " + fresh + " did not take the place of " + m_path + ": " +
                     error.message());
        m_fileGone = false;
        m_heldCommits.clear();
        reopen();
        return writable();
    }
    syncFolder(folder);
    m_fileGone = false;
    m_walSince.reset();
    storage::log(m_className + ": " + m_path + " made again from the file the store had open" +
                 (aside.empty() ? std::string() : ", the file found there kept as " + aside));
    m_openTried = true;
    openFile(false);
    storage::Alert alert;
    alert.kind = storage::Alert::Kind::FileGone;
    alert.cause = storage::Alert::Cause::Other;
    alert.store = m_className;
    alert.path = m_path;
    alert.folder = folder;
    alert.asidePath = aside;
    storage::postAlert(alert);
    if (!m_heldCommits.empty()) {
        std::vector<JobId> held;
        held.swap(m_heldCommits);
        if (m_observer) m_observer(held);
    }
    return writable();
}
