// The download on the main thread: the target, the attempts, the reports.
#include "app/filetransfer/kxdownloadsession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "app/filetransfer/kxdownloadsession_state.h"
#include "app/storage/services/kxfiletransfer.h"
#include "platform/mainloop.h"
#include "platform/utf8.h"

namespace {

// Chooses where a download is written, runs its attempts one at a time and turns their outcome
// into status and counts. The constructor settles a single file's name and partial file; start()
// and retry() record that file and call startAttempt(), which asks the server for what is not yet
// on disk. The request's handlers share the State object with this session: those that write files
// hold it strongly, those that report hold it weakly and reach the session through its owner
// pointer. An attempt ends in ended(), or in the posted refusal when the disk lacks room.
bool kxDownloadNameIsSafe(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || !platform::isValidUtf8(name)) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    return true;
}

// The length of a regular file at `path` (no link followed); none when
// there is no such file.
std::optional<std::uint64_t> kxDownloadRegularLength(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// lstat looks at the name itself, so a link whose target is gone still counts as taken.
bool kxDownloadExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

// Cuts after the last separator of either kind: "a\b/c.txt" gives "c.txt". A name ending in a
// separator leaves "", which is refused and falls back to the id.
std::string KXDownloadSession::safeSingleFileName(const std::string& offeredName, const std::string& fileID) {
    std::size_t cut = offeredName.find_last_of("\\/");
    std::string name = cut == std::string::npos ? offeredName : offeredName.substr(cut + 1);
    if (kxDownloadNameIsSafe(name)) return name;
    // The id stands in only when it is all letters and digits, so it can bring in no separator or
    // dot; otherwise the fixed word "download" is used.
    bool idIsSafe = !fileID.empty();
    for (unsigned char c : fileID)
        if (!std::isalnum(c)) idIsSafe = false;
    return idIsSafe ? fileID : std::string("download");
}

// The number goes before the last dot: "a.tar.gz" with 1 becomes "a.tar(01).gz". A name without a
// dot, or with only a leading one such as ".profile", gets it at the end. From 100 on the number
// simply grows to three digits.
std::string KXDownloadSession::numberedName(const std::string& name, int n) {
    char number[16];
    std::snprintf(number, sizeof number, "(%02d)", n);
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

std::optional<std::uint64_t> KXDownloadSession::freeSpaceOf(const std::string& folder) {
    // A folder not made yet will be made on the file system of its nearest
    // existing parent.
    std::string path = folder;
    struct statvfs info {};
    // For "/a/b/c" with only "/a" present, this tries "/a/b/c", "/a/b", then "/a". An error other
    // than a missing path, or a relative name with no slash left to cut, ends the search with no
    // answer.
    while (::statvfs(path.c_str(), &info) != 0) {
        const std::size_t cut = path.find_last_of('/');
        if (errno != ENOENT || cut == std::string::npos || path == "/") return std::nullopt;
        path = cut == 0 ? std::string("/") : path.substr(0, cut);
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize; the cast comes
    // first so that the product is computed in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

KXDownloadSession::KXDownloadSession(std::shared_ptr<KXFileTransfer> transfer, Options options)
    : KXTransferEngine(std::move(transfer)), m_options(std::move(options)), m_state(std::make_shared<State>()) {
    // Callbacks on the main thread find the session through this pointer; the destructor clears
    // it, which is how they learn that the session is gone.
    m_state->owner = this;
    m_state->isPacket = m_fileTransfer->isDir;
    m_state->packetSize = m_fileTransfer->filePacketSize;
    m_state->folder = m_options.downloadFolder;
    while (m_state->folder.size() > 1 && m_state->folder.back() == '/') m_state->folder.pop_back();
    std::fprintf(stderr, "download %s\n", m_fileTransfer->urlString.value_or("").c_str());
    // A packet has no single target: its entries get their names as the parser meets them.
    if (m_fileTransfer->isDir) return;

    const std::string fid = m_fileTransfer->fileID.value_or("");
    const std::string& record = m_options.partialRecordPath;
    const std::uint64_t size = m_fileTransfer->filePacketSize;
    const std::string base = safeSingleFileName(m_fileTransfer->fileName.value_or(""), fid);
    State::Entry entry;
    entry.size = size;
    // Tries the plain name, then "(01)", "(02)" and so on, until a partial file can be resumed, an
    // older copy can be moved, or both the name and its ".part" are free.
    for (int n = 0;; ++n) {
        entry.leaf = n == 0 ? base : numberedName(base, n);
        entry.partial = entry.leaf + kPartialSuffix;
        const std::string target = m_state->folder + "/" + entry.leaf;
        const std::string partial = target + kPartialSuffix;
        // This download's own partial file, recorded when it began.
        const std::optional<std::uint64_t> partialLength = kxDownloadRegularLength(partial);
        // A partial file of exactly the offered size is accepted too: all its bytes came but it
        // never got its name. The record must match both file id and path, so another download's
        // ".part" is passed over and the next number tried.
        if (partialLength && *partialLength <= size && kxdownloadrecord::holds(record, fid, partial)) {
            entry.owned = true;
            break;
        }
        // A partial copy an earlier version wrote under the final name: it
        // goes to its partial name and is resumed there.
        const std::optional<std::uint64_t> targetLength = kxDownloadRegularLength(target);
        // Only a shorter file qualifies here; one of full size under the final name is left alone
        // and the loop goes on to the next number.
        if (targetLength && *targetLength < size && !kxDownloadExists(partial) &&
            kxdownloadrecord::holds(record, fid, target) &&
            ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, partial.c_str(), RENAME_NOREPLACE) == 0) {
            // The record follows the file to its new name; without the new line a later session
            // would not recognise the ".part" as its own.
            kxdownloadrecord::set(record, fid, target, false);
            kxdownloadrecord::set(record, fid, partial, true);
            entry.owned = true;
            break;
        }
        if (!kxDownloadExists(target) && !kxDownloadExists(partial)) break;
    }
    m_targetPath = m_state->folder + "/" + entry.leaf;
    m_fileTransfer->fileName = entry.leaf;
    m_fileTransfer->filePath = m_targetPath;
    m_state->entry = std::move(entry);
    // Measures the partial file now so that the count starts at the resumed length. startAttempt()
    // measures again, since the file may change before then.
    m_state->prepareAttempt();
    m_resumeOffset = m_state->askedOffset;
    setTotalBytes(m_resumeOffset);
}

KXDownloadSession::~KXDownloadSession() {
    // Cleared before the wait, so that a report still queued for the main thread does nothing when
    // it runs. Waiting then makes sure the worker no longer uses the files.
    m_state->owner = nullptr;
    if (m_operation) {
        m_operation->cancel();
        m_operation->waitUntilFinished();
    }
}

std::string KXDownloadSession::partialPath() const { return m_state->partialPath(); }

void KXDownloadSession::start() {
    // A second call does nothing, even after a failure; retry() is the way to go on.
    if (m_started || isFinal()) return;
    m_started = true;
    setStatus(KXTransferEngineTransferring);
    m_speedMeasure.setActive(true);
    if (!m_fileTransfer->isDir) {
        // Recorded before the request, so that a download broken off by the program's end can
        // still be found and resumed. The path is kept in its own member because finishEntry()
        // clears the entry, after which partialPath() gives "".
        m_recordedPartial = partialPath();
        kxdownloadrecord::set(m_options.partialRecordPath, m_fileTransfer->fileID.value_or(""), m_recordedPartial,
                              true);
    }
    startAttempt();
}

bool KXDownloadSession::canRetry() const { return m_started && status() == KXTransferEngineFailed; }

bool KXDownloadSession::retry() {
    if (!canRetry()) return false;
    // The old worker must have ended before a new attempt starts, as both would work on the same
    // State and files.
    if (m_operation) {
        m_operation->waitUntilFinished();
        m_operation.reset();
    }
    reopen();
    if (!m_fileTransfer->isDir) {
        // The failed attempt may have dropped the line through forgetMissingPartial(), so it is
        // written again.
        m_recordedPartial = partialPath();
        kxdownloadrecord::set(m_options.partialRecordPath, m_fileTransfer->fileID.value_or(""), m_recordedPartial,
                              true);
    }
    startAttempt();
    return true;
}

void KXDownloadSession::forgetMissingPartial() {
    // A partial file that still exists keeps its line, since it can be resumed.
    if (m_fileTransfer->isDir || m_recordedPartial.empty() || kxDownloadExists(m_recordedPartial)) return;
    kxdownloadrecord::set(m_options.partialRecordPath, m_fileTransfer->fileID.value_or(""), m_recordedPartial, false);
}

KXTransferFailure KXDownloadSession::roomFailure() const {
    const std::uint64_t size = m_fileTransfer->filePacketSize;
    // With 100 bytes offered and 40 on disk, 60 are needed: 50 free is refused, 60 free passes.
    // The test keeps the unsigned subtraction from wrapping.
    const std::uint64_t needed = size > m_resumeOffset ? size - m_resumeOffset : 0;
    const std::string& folder = m_state->folder;
    const std::optional<std::uint64_t> free = m_freeSpace ? m_freeSpace(folder) : freeSpaceOf(folder);
    if (!free || needed <= *free) return {};
    return KXTransferFailure::of(KXTransferFailure::Kind::TooLarge,
                                 "the download needs " + std::to_string(needed) + " bytes, the download folder " +
                                     folder + " has " + std::to_string(*free) + " free",
                                 std::to_string(*free));
}

void KXDownloadSession::startAttempt() {
    // Must come first: both the room check and the Range header depend on the offset it sets.
    m_state->prepareAttempt();
    m_resumeOffset = m_state->askedOffset;
    setTotalBytes(m_resumeOffset);
    if (KXTransferFailure refusal = roomFailure()) {
        // Reported on a later turn, as a worker's end is.
        std::weak_ptr<State> weak = m_state;
        // start() and retry() return before the failure is reported. By then the session may be
        // gone or already final, and the refusal is dropped.
        platform::MainLoop::instance().post([weak, refusal] {
            auto locked = weak.lock();
            if (!locked || !locked->owner || locked->owner->isFinal()) return;
            locked->owner->forgetMissingPartial();
            locked->owner->fail(refusal);
        });
        return;
    }
    KXHTTPRequest request;
    request.method = "GET";
    request.url = m_fileTransfer->urlString.value_or("");
    // With nothing on disk no range is asked, and acceptResponse() expects a plain 200.
    if (m_resumeOffset > 0) request.headerFields.emplace_back("Range", "bytes=" + std::to_string(m_resumeOffset) + "-");
    m_operation = std::make_shared<KXHTTPConnectionOperation>(std::move(request));
    std::weak_ptr<State> weak = m_state;
    std::shared_ptr<State> state = m_state;
    m_operation->setStallLimit(m_stallLimit);
    m_operation->setResponseHandler(
        [state, weak](const KXHTTPResponse& response) { return state->acceptResponse(response, weak); });
    m_operation->setOutputSink(
        [state](const char* bytes, std::size_t length) { return state->acceptBody(bytes, length); });
    m_operation->setFinishCheck([state](const KXHTTPError& error) { return state->finish(error); });
    m_operation->setDownloadProgressBlock([weak](std::uint64_t bytes, std::uint64_t, std::uint64_t) {
        auto locked = weak.lock();
        if (locked && locked->owner) locked->owner->received(bytes);
    });
    m_operation->setCompletionBlock([weak](const KXHTTPError& error) {
        auto locked = weak.lock();
        if (locked && locked->owner) locked->owner->ended(error);
    });
    m_operation->start();
}

void KXDownloadSession::pause() {
    if (m_operation) m_operation->pause();
}

void KXDownloadSession::resume() {
    if (m_operation) m_operation->resume();
}

void KXDownloadSession::cancel() {
    // The record is left untouched, so a single file's ".part" can be resumed by a later offer.
    if (m_operation) m_operation->cancel();
    setStatus(KXTransferEngineCancelled);
}

void KXDownloadSession::waitUntilFinished() {
    if (m_operation) m_operation->waitUntilFinished();
}

void KXDownloadSession::received(std::uint64_t bytes) {
    if (isFinal()) return;
    measure(bytes);
    // The whole count means the file is under its name: until the end
    // confirms it, the count stops one byte short.
    const std::uint64_t size = m_fileTransfer->filePacketSize;
    // For 1000 bytes offered, 990 counted and 10 more give 999. An offered size of 0 is handled
    // apart because size - 1 would wrap.
    setTotalBytes(std::min(totalBytes() + bytes, size > 0 ? size - 1 : 0));
}

void KXDownloadSession::restartedFromZero() {
    if (isFinal()) return;
    // The server sends the stream from its start again, so the resumed bytes would otherwise be
    // counted twice.
    setTotalBytes(0);
}

void KXDownloadSession::ended(const KXHTTPError& error) {
    if (isFinal()) return;
    if (!m_state->completed) {
        // The attempt's worker and connection go; a retry makes new ones.
        m_operation.reset();
        forgetMissingPartial();
        // The State's own reason goes first: finish() hands it on as a plain Refused error, which
        // failureOf() would turn into BadReply whatever the cause.
        return fail(m_state->failure ? m_state->failure : State::failureOf(error));
    }
    if (!m_fileTransfer->isDir) {
        kxdownloadrecord::set(m_options.partialRecordPath, m_fileTransfer->fileID.value_or(""), m_recordedPartial,
                              false);
        // The name may differ from the one chosen at the start, for example "a(01).txt" when
        // another "a.txt" appeared during the download.
        m_targetPath = m_state->folder + "/" + m_state->finishedLeaf;
        m_fileTransfer->fileName = m_state->finishedLeaf;
        m_fileTransfer->filePath = m_targetPath;
    }
    setTotalBytes(m_fileTransfer->filePacketSize);
    setStatus(KXTransferEngineComplete);
}
