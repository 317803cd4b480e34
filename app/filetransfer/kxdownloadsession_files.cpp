// The download's worker side: the reply's status, the partial files, the
// packet's entries, the final names, the record of partial downloads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "app/filetransfer/kxdownloadsession_state.h"
#include "platform/mainloop.h"

namespace {

using Kind = KXTransferFailure::Kind;

// Puts a reply's bytes on disk and decides whether the attempt succeeded. prepareAttempt() works
// out the offset to ask, acceptResponse() checks the reply before touching the disk, acceptBody()
// appends to the single file or feeds the packet parser, which calls back into the packet methods,
// and finish() checks the result and closes the files. Between attempts the State keeps the
// unfinished entry and, for packets, the committed stream offset, from which a retry works out
// where to go on. Reasons for failure go through refuse(), which keeps the first.
bool kxDownloadWriteAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // A write that takes nothing sets no errno, so one is supplied for the caller's
            // failure message.
            errno = ENOSPC;
            return false;
        }
        // A write may take only part of the bytes; the loop goes on with the rest.
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool kxDownloadMakeFolders(const std::string& path) {
    std::string built;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        built = path.substr(0, slash);
        // For "/a/b" this makes "/a", then "/a/b"; the empty piece before the first slash is
        // skipped. EEXIST is the normal case for parents, but a plain file in the way gives it
        // too, hence the check after the loop.
        if (!built.empty() && ::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    // stat succeeded, so errno says nothing useful yet; callers build their message from it.
    if (!S_ISDIR(info.st_mode)) errno = ENOTDIR;
    return S_ISDIR(info.st_mode);
}

// Gives the file `from` of `dir` the first free of `leaf`, "leaf(01)", ...
// without ever replacing a file; the name it took in `placed`.
bool kxDownloadPlace(int dir, const std::string& from, const std::string& leaf, std::string& placed) {
    for (int n = 0; n < 10000; ++n) {
        const std::string candidate = n == 0 ? leaf : KXDownloadSession::numberedName(leaf, n);
        if (::renameat2(dir, from.c_str(), dir, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            placed = candidate;
            return true;
        }
        // The name is taken: go on to the next number. With "a.txt" and "a(01).txt" there, the
        // file becomes "a(02).txt".
        if (errno == EEXIST) continue;
        // Only errors saying that the call or its flag is not supported lead to the other ways
        // below; a real failure, such as a lack of permission, ends here.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        // A file system without the exclusive rename: a second name, then
        // the first one goes.
        if (::linkat(dir, from.c_str(), dir, candidate.c_str(), 0) == 0) {
            ::unlinkat(dir, from.c_str(), 0);
            placed = candidate;
            return true;
        }
        if (errno == EEXIST) continue;
        // Nor links (some shared folders): a name found free.
        struct stat info {};
        if (::fstatat(dir, candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (::renameat(dir, from.c_str(), dir, candidate.c_str()) != 0) return false;
        placed = candidate;
        return true;
    }
    // Every number was taken; errno is set again so that the caller reports that.
    errno = EEXIST;
    return false;
}

std::vector<std::pair<std::string, std::string>> kxDownloadReadRecord(const std::string& recordPath) {
    std::vector<std::pair<std::string, std::string>> lines;
    if (recordPath.empty()) return lines;
    std::ifstream in(recordPath);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first tab separates, so a path may contain tabs itself. Lines without a tab are
        // skipped, and a record that cannot be opened reads as empty.
        std::size_t tab = line.find('\t');
        if (tab != std::string::npos) lines.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return lines;
}

void kxDownloadWriteRecord(const std::string& recordPath,
                           const std::vector<std::pair<std::string, std::string>>& lines) {
    if (recordPath.empty()) return;
    // The account's folder may not be made yet when the first offer comes.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(recordPath).parent_path(), ignored);
    // Written beside the record and then renamed over it, so that a reader finds either the old
    // list or the new one. If writing fails, the old record stays.
    const std::string temporary = recordPath + ".new";
    {
        // The stream lives in its own block so that it is flushed and closed before the rename.
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& [fid, path] : lines) out << fid << '\t' << path << '\n';
        if (!out) return;
    }
    std::rename(temporary.c_str(), recordPath.c_str());
}

}  // namespace

// ---- the record ----

bool kxdownloadrecord::holds(const std::string& recordPath, const std::string& fid, const std::string& path) {
    for (const auto& [recordedFid, recordedPath] : kxDownloadReadRecord(recordPath))
        if (recordedFid == fid && recordedPath == path) return true;
    return false;
}

void kxdownloadrecord::set(const std::string& recordPath, const std::string& fid, const std::string& path, bool add) {
    auto lines = kxDownloadReadRecord(recordPath);
    // Lines are matched by path alone, whichever file id they carry, so a path has at most one
    // line after an add and none after a removal.
    std::erase_if(lines, [&](const auto& line) { return line.second == path; });
    if (add) lines.emplace_back(fid, path);
    kxDownloadWriteRecord(recordPath, lines);
}

// ---- failures ----

KXTransferFailure KXDownloadSession::State::failureOfStatus(long status) {
    const std::string code = std::to_string(status);
    if (status == 404 || status == 410)
        return KXTransferFailure::of(Kind::FileRemoved, "the service no longer holds the file (status " + code + ")");
    // Reached when the server refuses the offset and acceptResponse() has not found that every
    // byte is already here.
    if (status == 416)
        return KXTransferFailure::of(Kind::FileChanged, "the service's file is shorter than asked (status 416)");
    return KXTransferFailure::of(Kind::Refused, "the service answered with status " + code, code);
}

KXTransferFailure KXDownloadSession::State::failureOf(const KXHTTPError& error) {
    switch (error.kind) {
    // An empty failure tests as false, which callers read as no failure.
    case KXHTTPError::Kind::None: return {};
    case KXHTTPError::Kind::Transport:
    case KXHTTPError::Kind::Stalled: return KXTransferFailure::of(Kind::ConnectionLost, error.description);
    case KXHTTPError::Kind::Status: return failureOfStatus(error.statusCode);
    case KXHTTPError::Kind::Refused: return KXTransferFailure::of(Kind::BadReply, error.description);
    case KXHTTPError::Kind::Cancelled: return KXTransferFailure::of(Kind::Other, error.description);
    }
    return {};
}

bool KXDownloadSession::State::refuse(KXTransferFailure why) {
    // Later reasons are mostly consequences: after a failed write, finish() may add the request's
    // own error, which must not hide the first. The false result lets a handler refuse and return
    // in one statement.
    if (!failure) failure = std::move(why);
    return false;
}

// ---- files and folders ----

KXDownloadSession::State::~State() {
    closeFiles();
    // A packet's unfinished entry: nothing resumes it once the session is gone.
    if (!isPacket || !entry) return;
    // Opened directly rather than through openRoot(), which would create a missing download folder
    // just to clean it up. For the same reason openParent() is told below not to make folders.
    rootFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return;
    std::string leaf;
    const int dir =
        openParent(entry->parent.empty() ? entry->partial : entry->parent + "/" + entry->partial, leaf, false);
    if (dir >= 0) {
        ::unlinkat(dir, leaf.c_str(), 0);
        ::close(dir);
    }
    closeFiles();
}

void KXDownloadSession::State::closeFiles() {
    if (entryFd >= 0) ::close(entryFd);
    if (entryDirFd >= 0) ::close(entryDirFd);
    if (rootFd >= 0) ::close(rootFd);
    // Set back to -1 so that a second call cannot close a descriptor number that has since been
    // given to something else.
    entryFd = entryDirFd = rootFd = -1;
}

std::string KXDownloadSession::State::partialPath() const {
    // A packet between two entries has no partial file, nor does a single file that already took
    // its name.
    if (!entry) return std::string();
    return folder + "/" + (entry->parent.empty() ? "" : entry->parent + "/") + entry->partial;
}

bool KXDownloadSession::State::openRoot() {
    if (rootFd >= 0) return true;
    // Folders are made only here, after the reply has passed its checks, so a refused reply
    // creates none.
    if (!kxDownloadMakeFolders(folder))
        return refuse(KXTransferFailure::ofErrno(errno, "the download folder " + folder));
    rootFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return rootFd >= 0 || refuse(KXTransferFailure::ofErrno(errno, "the download folder " + folder));
}

// Opens the folder of a relative name one part at a time: "a/b/c.txt" opens "a", then "b" inside
// it, and gives back the leaf "c.txt". Each step refuses links, which keeps the walk under the
// root. The caller must close the returned descriptor; on -1, errno holds the reason.
int KXDownloadSession::State::openParent(const std::string& name, std::string& leaf, bool make) {
    // A copy, because the walk closes each folder as it moves on and rootFd must stay open for
    // later entries.
    int dir = ::dup(rootFd);
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) {
            // A name ending in a slash gets here with every part opened and an empty leaf;
            // packetFolder() relies on this.
            leaf = name.substr(start);
            return dir;
        }
        const std::string part = name.substr(start, slash - start);
        if (make && ::mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) {
            // Saved because close may change errno before the caller reads it.
            const int error = errno;
            ::close(dir);
            errno = error;
            return -1;
        }
        int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(dir);
        errno = error;
        if (next < 0) return -1;
        dir = next;
        start = slash + 1;
    }
}

// A new empty file for an entry: its name, or the first free "(NN)" name.
int KXDownloadSession::State::createEntryFile(const std::string& name) {
    std::string leaf;
    int dir = openParent(name, leaf);
    if (dir < 0) return -1;
    int fd = -1;
    for (int n = 0; n < 10000 && fd < 0; ++n) {
        const std::string candidate = n == 0 ? leaf : KXDownloadSession::numberedName(leaf, n);
        // O_EXCL makes the open fail on any existing name, a link included, so the loop moves to
        // the next number instead of opening someone's file.
        fd = ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    const int error = errno;
    ::close(dir);
    errno = error;
    return fd;
}

bool KXDownloadSession::State::openEntry() {
    std::string leaf;
    const int dir = openParent(entry->parent.empty() ? entry->partial : entry->parent + "/" + entry->partial, leaf);
    if (dir < 0) return refuse(KXTransferFailure::ofErrno(errno, "the folder of " + entry->leaf));
    // Tests whether a length is known, not whether it is above 0: an empty partial file is already
    // on disk and must be opened, not created. Without O_CREAT, a file that vanished since it was
    // measured fails here.
    if (entryOnDisk) {
        entryFd = ::openat(dir, leaf.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    } else {
        entryFd = ::openat(dir, leaf.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        entryOnDisk = 0;
        // Only a file this download made is measured by the next prepareAttempt(); one that was
        // already there under the name is not taken over.
        entry->owned = entryFd >= 0;
    }
    if (entryFd < 0) {
        const int error = errno;
        ::close(dir);
        return refuse(KXTransferFailure::ofErrno(error, "the partial file " + entry->partial));
    }
    // Kept open so that finishEntry() renames, and removeEmptyPartial() removes, in this same
    // folder.
    entryDirFd = dir;
    // Its bytes past those counted go (a reply from the start empties it).
    struct stat info {};
    if (::fstat(entryFd, &info) != 0) return refuse(KXTransferFailure::ofErrno(errno, "the partial file"));
    const auto length = static_cast<std::uint64_t>(info.st_size);
    // Writes append, so the file must end exactly at the counted length. If 500 bytes are on disk
    // and a single file's reply starts over, the count is 0 and the file is cut to nothing.
    if (length > *entryOnDisk && ::ftruncate(entryFd, static_cast<off_t>(*entryOnDisk)) != 0)
        return refuse(KXTransferFailure::ofErrno(errno, "the partial file"));
    // Appending to a shorter file would put the new bytes at the wrong place.
    if (length < *entryOnDisk)
        return refuse(KXTransferFailure::of(Kind::WriteFailed, "the partial file shrank", "the partial file changed"));
    return true;
}

void KXDownloadSession::State::removeEmptyPartial() {
    struct stat info {};
    // Needs the descriptors still open, so finish() calls it before closeFiles(). When the reply
    // was refused before the file was opened, nothing is removed.
    if (!entry || entryFd < 0 || entryDirFd < 0 || ::fstat(entryFd, &info) != 0 || info.st_size != 0) return;
    if (::unlinkat(entryDirFd, entry->partial.c_str(), 0) == 0) entryOnDisk.reset();
}

bool KXDownloadSession::State::finishEntry(bool sync) {
    const int fd = entryFd;
    // Given up before the steps that can fail, so that closeFiles() does not close it a second
    // time.
    entryFd = -1;
    if (fd >= 0) {
        // A single file is synced before it takes its name; packet entries pass false and skip
        // this.
        if (sync && ::fsync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            return refuse(KXTransferFailure::ofErrno(error, "the file could not be stored"));
        }
        if (::close(fd) != 0) return refuse(KXTransferFailure::ofErrno(errno, "the file could not be closed"));
    }
    std::string leaf = entry->partial;
    // Takes over the folder descriptor, which is closed below; if none is open, the folder is
    // looked up again.
    const int dir =
        entryDirFd >= 0
            ? std::exchange(entryDirFd, -1)
            : openParent(entry->parent.empty() ? entry->partial : entry->parent + "/" + entry->partial, leaf);
    if (dir < 0) return refuse(KXTransferFailure::ofErrno(errno, "the folder of " + entry->leaf));
    std::string placed;
    const bool moved = kxDownloadPlace(dir, leaf, entry->leaf, placed);
    const int error = errno;
    ::close(dir);
    // The entry is kept on this path, so a retry finds its bytes on disk and can try the name
    // again.
    if (!moved) return refuse(KXTransferFailure::ofErrno(error, "the file cannot take its name " + entry->leaf));
    if (!isPacket) finishedLeaf = placed;
    // Clearing the entry marks it as done: the destructor has nothing to remove, and a packet's
    // next attempt starts from the committed offset.
    entry.reset();
    return true;
}

// ---- one attempt ----

void KXDownloadSession::State::prepareAttempt() {
    // Everything belonging to one attempt is reset; the entry and the committed offset stay, as
    // they say how far the download has come.
    failure = {};
    completed = false;
    nothingMissing = false;
    received = 0;
    skip = 0;
    parser.reset();
    entryOnDisk.reset();
    if (!entry) {
        // With no unfinished entry, a packet goes on after the last entry that was completed.
        askedOffset = isPacket ? committed : 0;
        return;
    }
    struct stat info {};
    if (entry->owned && ::lstat(partialPath().c_str(), &info) == 0 && S_ISREG(info.st_mode))
        entryOnDisk = std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), entry->size);
    // For a packet entry whose contents start at stream offset 120, with 30 bytes on disk, the
    // request asks from 150.
    askedOffset = entry->contentStart + entryOnDisk.value_or(0);
}

bool KXDownloadSession::State::acceptResponse(const KXHTTPResponse& response, const std::weak_ptr<State>& weak) {
    const long status = response.statusCode;
    std::uint64_t startsAt = 0;
    const std::optional<std::string> range = response.headerField("Content-Range");
    if (status == 206) {
        unsigned long long first = 0, last = 0, total = 0;
        const int read = range ? std::sscanf(range->c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) : 0;
        if (read < 2) return refuse(KXTransferFailure::of(Kind::BadReply, "a partial reply without its range"));
        if (read == 3 && total != packetSize)
            return refuse(KXTransferFailure::of(
                Kind::FileChanged,
                "the service holds " + std::to_string(total) + " bytes, offered " + std::to_string(packetSize)));
        // Bytes from any other offset would be appended at the wrong place.
        if (first != askedOffset)
            return refuse(KXTransferFailure::of(Kind::FileChanged, "the reply starts at " + std::to_string(first) +
                                                                       ", asked " + std::to_string(askedOffset)));
        startsAt = first;
    } else if (status == 416 && askedOffset > 0 && askedOffset == packetSize) {
        // Nothing was missing: every byte is on disk already.
        unsigned long long total = 0;
        if (range && std::sscanf(range->c_str(), "bytes */%llu", &total) == 1 && total != packetSize)
            return refuse(failureOfStatus(416));
        nothingMissing = true;
        startsAt = packetSize;
    } else if (status != 200) {
        return refuse(failureOfStatus(status));
    }
    // A reply of another length is not the offered file (an error page).
    const std::uint64_t wanted = packetSize - startsAt;
    if (std::optional<std::string> length = response.headerField("Content-Length");
        !nothingMissing && length && std::strtoull(length->c_str(), nullptr, 10) != wanted)
        return refuse(KXTransferFailure::of(
            status == 200 ? Kind::BadReply : Kind::FileChanged,
            "the reply's length " + *length + " is not the " + std::to_string(wanted) + " bytes offered"));
    if (!openRoot()) return false;
    // Counts from the reply's starting point, so that a whole download ends at packetSize whether
    // it was resumed or not.
    received = startsAt;
    // Stays at the asked offset even when a packet is sent from its start again, because the
    // parser sees only the bytes after the skipped ones.
    std::uint64_t parseFrom = askedOffset;
    if (status == 200 && askedOffset > 0) {
        // The whole stream again: a packet skips what it has, a file starts over.
        if (isPacket)
            skip = askedOffset;
        else
            entryOnDisk = parseFrom = 0;
        // The session's count belongs to the main thread, so the reset is posted there, and
        // dropped if the session has gone.
        platform::MainLoop::instance().post([weak] {
            auto state = weak.lock();
            if (state && state->owner) state->owner->restartedFromZero();
        });
    }
    if (!isPacket) return openEntry();
    std::uint64_t contentLeft = 0;
    if (entry) {
        if (!openEntry()) return false;
        // An entry of 1000 bytes with 400 on disk leaves 600, which the parser must treat as file
        // contents before it looks for the next entry.
        contentLeft = entry->size - *entryOnDisk;
        if (contentLeft == 0) {
            // Whole on disk, not yet under its name.
            if (!finishEntry(false)) return false;
            // The entry is now gone, so without this step a retry would go back to the offset
            // before it and fetch it again.
            committed = parseFrom;
        }
    }
    parser = std::make_unique<KXFilePacketParser>(*this, packetSize, parseFrom, contentLeft);
    return true;
}

bool KXDownloadSession::State::acceptBody(const char* bytes, std::size_t length) {
    // Checked before anything is written, so surplus bytes never reach the file.
    if (received + length > packetSize)
        return refuse(KXTransferFailure::of(Kind::BadReply, "more bytes than the offered size"));
    received += length;
    if (!isPacket)
        return kxDownloadWriteAll(entryFd, bytes, length) ||
               refuse(KXTransferFailure::ofErrno(errno, "a write failed"));
    // With 300 bytes to skip and two pieces of 200, the first is dropped whole; the second loses
    // 100 and passes 100 to the parser.
    const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, length));
    skip -= skipped;
    if (skipped == length) return true;
    // When a packet method failed, it has already given its reason to refuse(), and the parser's
    // error does not replace it.
    return parser->feed(bytes + skipped, length - skipped) ||
           refuse(KXTransferFailure::of(Kind::BadReply, parser->error()));
}

KXHTTPError KXDownloadSession::State::finish(const KXHTTPError& error) {
    const bool cancelled = error.kind == KXHTTPError::Kind::Cancelled;
    // The 416 that says nothing is missing is not a failure.
    const bool answered = !error || (nothingMissing && error.kind == KXHTTPError::Kind::Status);
    // A cancel is not stored as a failure, so the partial file is left as it is.
    if (!cancelled && !answered) refuse(failureOf(error));
    if (!failure && !cancelled) {
        struct stat info {};
        // A connection that closes early can look like a normal end; the count tells the two
        // apart.
        if (received != packetSize) {
            refuse(KXTransferFailure::of(Kind::ConnectionLost, "the reply ended with " + std::to_string(received) +
                                                                   " of " + std::to_string(packetSize) + " bytes"));
        } else if (isPacket) {
            if (!parser || !parser->isComplete())
                refuse(KXTransferFailure::of(Kind::BadReply, "the packet's last entry is not whole"));
        } else if (::fstat(entryFd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != packetSize) {
            refuse(KXTransferFailure::of(Kind::WriteFailed, "the partial file does not hold the offered size",
                                         "the partial file changed"));
        } else {
            // The result is not needed: a failure inside is stored in the same member that decides
            // completed below.
            finishEntry(true);
        }
    }
    completed = !failure && !cancelled;
    if (failure) removeEmptyPartial();
    closeFiles();
    // Left empty when nothing failed, which also turns the error of an accepted 416 into a
    // success. ended() reads the exact reason from the State, not from here.
    KXHTTPError result;
    if (failure) {
        result.kind = KXHTTPError::Kind::Refused;
        result.description = failure.description;
    }
    return result;
}

// ---- the packet's entries ----

bool KXDownloadSession::State::packetFolder(const std::string& name) {
    std::string leaf;
    // The added slash makes openParent() create and open the last part as a folder too.
    const int dir = openParent(name + "/", leaf);
    if (dir < 0) return refuse(KXTransferFailure::ofErrno(errno, "a folder cannot be made: " + name));
    ::close(dir);
    // Moved on only once the folder exists, so a retry starts after this entry and not inside it.
    committed = parser->position();
    return true;
}

bool KXDownloadSession::State::packetEmptyFile(const std::string& name) {
    // An empty file is whole as soon as it exists, so it takes its final name at once, without a
    // ".part".
    const int fd = createEntryFile(name);
    if (fd < 0) return refuse(KXTransferFailure::ofErrno(errno, "a file cannot be made: " + name));
    ::close(fd);
    committed = parser->position();
    return true;
}

bool KXDownloadSession::State::packetFileBegin(const std::string& name, std::uint64_t size) {
    std::string leaf;
    const int dir = openParent(name, leaf);
    if (dir < 0) return refuse(KXTransferFailure::ofErrno(errno, "a folder cannot be made: " + name));
    // A partial name beside a free final name, neither of them anyone's.
    int fd = -1;
    std::string partial;
    for (int n = 0; n < 10000 && fd < 0; ++n) {
        const std::string candidate = n == 0 ? leaf : KXDownloadSession::numberedName(leaf, n);
        struct stat info {};
        // Both names must be free: with "a.txt" present, the partial file becomes
        // "a(01).txt.part". The entry still keeps "a.txt" as its wanted name, and finishEntry()
        // looks for a free one again at the end.
        if (::fstatat(dir, candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) continue;
        partial = candidate + kPartialSuffix;
        fd = ::openat(dir, partial.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int error = errno;
        ::close(dir);
        return refuse(KXTransferFailure::ofErrno(error, "a file cannot be made: " + name));
    }
    const std::size_t slash = name.rfind('/');
    // The parser's position here is where the file's contents begin in the stream;
    // prepareAttempt() adds the bytes on disk to it to find the resume offset.
    entry = Entry{slash == std::string::npos ? std::string() : name.substr(0, slash),
                  leaf,
                  partial,
                  size,
                  parser->position(),
                  true};
    // Both descriptors now belong to the State; finishEntry() or closeFiles() closes them.
    entryFd = fd;
    entryDirFd = dir;
    return true;
}

bool KXDownloadSession::State::packetFileData(const char* bytes, std::size_t length) {
    return kxDownloadWriteAll(entryFd, bytes, length) || refuse(KXTransferFailure::ofErrno(errno, "a write failed"));
}

bool KXDownloadSession::State::packetFileEnd() {
    // The committed offset moves only after the file has its name. If that fails, the entry stays
    // and a retry works from its bytes on disk.
    if (!finishEntry(false)) return false;
    committed = parser->position();
    return true;
}
