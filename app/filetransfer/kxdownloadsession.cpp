// The download: the target, the reply's status, the writing and the end.
#include "app/filetransfer/kxdownloadsession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/filetransfer/kxfilepacket.h"
#include "app/storage/services/kxfiletransfer.h"
#include "platform/mainloop.h"
#include "platform/utf8.h"

namespace {

// ---- the record of partial single-file downloads: "fid\tpath" lines ----

std::vector<std::pair<std::string, std::string>> kxDownloadReadRecord(const std::string& recordPath) {
    std::vector<std::pair<std::string, std::string>> lines;
    if (recordPath.empty()) return lines;
    std::ifstream in(recordPath);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t tab = line.find('\t');
        if (tab != std::string::npos) lines.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return lines;
}

void kxDownloadWriteRecord(const std::string& recordPath,
                           const std::vector<std::pair<std::string, std::string>>& lines) {
    if (recordPath.empty()) return;
    const std::string temporary = recordPath + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& [fid, path] : lines) out << fid << '\t' << path << '\n';
        if (!out) return;
    }
    std::rename(temporary.c_str(), recordPath.c_str());
}

bool kxDownloadRecordHolds(const std::string& recordPath, const std::string& fid, const std::string& path) {
    for (const auto& [recordedFid, recordedPath] : kxDownloadReadRecord(recordPath))
        if (recordedFid == fid && recordedPath == path) return true;
    return false;
}

void kxDownloadRecordSet(const std::string& recordPath, const std::string& fid, const std::string& path, bool add) {
    auto lines = kxDownloadReadRecord(recordPath);
    std::erase_if(lines, [&](const auto& line) { return line.second == path; });
    if (add) lines.emplace_back(fid, path);
    kxDownloadWriteRecord(recordPath, lines);
}

bool kxDownloadNameIsSafe(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || !platform::isValidUtf8(name)) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    return true;
}

bool kxDownloadWriteAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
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
        if (!built.empty() && ::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// The worker's side: the folder, the open file, the parser.
struct KXDownloadSession::State : public KXFilePacketSink {
    bool isPacket = false;
    std::uint64_t packetSize = 0;
    std::string folder;
    std::string singleName;         // a single file's name under the folder
    std::uint64_t askedOffset = 0;  // a single file's resumed length
    int rootFd = -1;
    int fileFd = -1;
    std::uint64_t received = 0;  // counted from the start of the stream
    std::unique_ptr<KXFilePacketParser> parser;
    std::string problem;
    // Main thread only; cleared when the session goes.
    KXDownloadSession* owner = nullptr;

    ~State() override { closeAll(); }
    void closeAll() {
        if (fileFd >= 0) ::close(fileFd);
        if (rootFd >= 0) ::close(rootFd);
        fileFd = rootFd = -1;
    }

    bool openRoot() {
        if (rootFd >= 0) return true;
        if (!kxDownloadMakeFolders(folder)) return refuse("the download folder cannot be made: " + folder);
        rootFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return rootFd >= 0 || refuse("the download folder cannot be opened: " + folder);
    }
    bool refuse(const std::string& why) {
        if (problem.empty()) problem = why;
        return false;
    }

    // The folder holding `name`'s last part, made as needed without
    // following links; -1 on failure.
    int openParent(const std::string& name, std::string& leaf) {
        int dir = ::dup(rootFd);
        std::size_t start = 0;
        for (;;) {
            std::size_t slash = name.find('/', start);
            if (slash == std::string::npos) {
                leaf = name.substr(start);
                return dir;
            }
            const std::string part = name.substr(start, slash - start);
            if (::mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) {
                ::close(dir);
                return -1;
            }
            int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(dir);
            if (next < 0) return -1;
            dir = next;
            start = slash + 1;
        }
    }

    // A new file for an entry: its name, or the first free "(NN)" name.
    int createEntryFile(const std::string& name) {
        std::string leaf;
        int dir = openParent(name, leaf);
        if (dir < 0) return -1;
        int fd = -1;
        for (int n = 0; n < 10000 && fd < 0; ++n) {
            const std::string candidate = n == 0 ? leaf : KXDownloadSession::numberedName(leaf, n);
            fd = ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) break;
        }
        ::close(dir);
        return fd;
    }

    bool packetFolder(const std::string& name) override {
        std::string leaf;
        int dir = openParent(name + "/", leaf);
        if (dir < 0) return refuse("a folder cannot be made: " + name);
        ::close(dir);
        return true;
    }
    bool packetEmptyFile(const std::string& name) override {
        int fd = createEntryFile(name);
        if (fd < 0) return refuse("a file cannot be made: " + name);
        ::close(fd);
        return true;
    }
    bool packetFileBegin(const std::string& name, std::uint64_t) override {
        fileFd = createEntryFile(name);
        return fileFd >= 0 || refuse("a file cannot be made: " + name);
    }
    bool packetFileData(const char* bytes, std::size_t length) override {
        return kxDownloadWriteAll(fileFd, bytes, length) ||
               refuse(std::string("a write failed: ") + std::strerror(errno));
    }
    bool packetFileEnd() override {
        int fd = fileFd;
        fileFd = -1;
        return ::close(fd) == 0 || refuse("a file could not be closed");
    }

    // The reply's status line and fields, before its body.
    bool acceptResponse(const KXHTTPResponse& response, const std::weak_ptr<State>& weak) {
        const long status = response.statusCode;
        std::uint64_t startsAt = 0;
        if (status == 206) {
            std::optional<std::string> range = response.headerField("Content-Range");
            unsigned long long first = 0;
            if (!range || std::sscanf(range->c_str(), "bytes %llu-", &first) != 1)
                return refuse("a partial reply without its range");
            startsAt = first;
        } else if (status != 200) {
            return refuse("the server answered with status " + std::to_string(status));
        }
        // A reply of another length is not the offered file (an error page).
        const std::uint64_t wanted = packetSize - (status == 206 ? startsAt : 0);
        if (std::optional<std::string> length = response.headerField("Content-Length");
            length && std::strtoull(length->c_str(), nullptr, 10) != wanted)
            return refuse("the reply's length " + *length + " is not the " + std::to_string(wanted) + " bytes offered");
        if (!openRoot()) return false;
        if (isPacket) {
            if (startsAt != 0) return refuse("a packet answered from byte " + std::to_string(startsAt));
            parser = std::make_unique<KXFilePacketParser>(*this, packetSize);
            return true;
        }
        if (status == 206 && startsAt != askedOffset)
            return refuse("the reply starts at " + std::to_string(startsAt) + ", asked " + std::to_string(askedOffset));
        if (askedOffset > 0) {
            fileFd = ::openat(rootFd, singleName.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
            if (fileFd < 0) return refuse("the partial copy cannot be opened");
            if (status == 200) {
                // The whole file again: it replaces the partial copy.
                if (::ftruncate(fileFd, 0) != 0) return refuse("the partial copy cannot be emptied");
                received = 0;
                platform::MainLoop::instance().post([weak] {
                    auto state = weak.lock();
                    if (state && state->owner) state->owner->restartedFromZero();
                });
            } else {
                received = askedOffset;
            }
        } else {
            fileFd = ::openat(rootFd, singleName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fileFd < 0) return refuse(std::string("the file cannot be made: ") + std::strerror(errno));
        }
        return true;
    }

    bool acceptBody(const char* bytes, std::size_t length) {
        if (isPacket) {
            received += length;
            return parser->feed(bytes, length) || refuse(problem.empty() ? parser->error() : problem);
        }
        if (received + length > packetSize) return refuse("more bytes than the file's size");
        received += length;
        return kxDownloadWriteAll(fileFd, bytes, length) ||
               refuse(std::string("a write failed: ") + std::strerror(errno));
    }

    KXHTTPError finish(const KXHTTPError& error) {
        KXHTTPError result;
        if (fileFd >= 0 && ::close(fileFd) != 0 && !error) refuse("the file could not be closed");
        fileFd = -1;
        // The folder is not written again: its descriptor goes with the reply.
        closeAll();
        if (!error && problem.empty()) {
            if (received != packetSize)
                refuse("the reply ended with " + std::to_string(received) + " of " + std::to_string(packetSize) +
                       " bytes");
            else if (isPacket && (!parser || !parser->isComplete()))
                refuse("the packet's last entry is not whole");
        }
        if (!problem.empty()) {
            result.kind = KXHTTPError::Kind::Refused;
            result.description = problem;
        }
        return result;
    }
};

std::string KXDownloadSession::safeSingleFileName(const std::string& offeredName, const std::string& fileID) {
    std::size_t cut = offeredName.find_last_of("\\/");
    std::string name = cut == std::string::npos ? offeredName : offeredName.substr(cut + 1);
    if (kxDownloadNameIsSafe(name)) return name;
    bool idIsSafe = !fileID.empty();
    for (unsigned char c : fileID)
        if (!std::isalnum(c)) idIsSafe = false;
    return idIsSafe ? fileID : std::string("download");
}

std::string KXDownloadSession::numberedName(const std::string& name, int n) {
    char number[16];
    std::snprintf(number, sizeof number, "(%02d)", n);
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

KXDownloadSession::KXDownloadSession(std::shared_ptr<KXFileTransfer> transfer, Options options)
    : KXTransferEngine(std::move(transfer)), m_options(std::move(options)), m_state(std::make_shared<State>()) {
    m_state->owner = this;
    m_state->isPacket = m_fileTransfer->isDir;
    m_state->packetSize = m_fileTransfer->filePacketSize;
    m_state->folder = m_options.downloadFolder;
    while (m_state->folder.size() > 1 && m_state->folder.back() == '/') m_state->folder.pop_back();
    KXHTTPRequest request;
    request.method = "GET";
    request.url = m_fileTransfer->urlString.value_or("");
    std::fprintf(stderr, "download %s\n", request.url.c_str());
    if (!m_fileTransfer->isDir) {
        const std::string fid = m_fileTransfer->fileID.value_or("");
        std::string name = safeSingleFileName(m_fileTransfer->fileName.value_or(""), fid);
        std::string target;
        for (int n = 1;; ++n) {
            target = m_state->folder + "/" + name;
            struct stat info {};
            if (::lstat(target.c_str(), &info) != 0) break;
            const auto length = static_cast<std::uint64_t>(info.st_size);
            if (S_ISREG(info.st_mode) && length < m_fileTransfer->filePacketSize &&
                kxDownloadRecordHolds(m_options.partialRecordPath, fid, target)) {
                m_resumeOffset = length;
                break;
            }
            name = numberedName(safeSingleFileName(m_fileTransfer->fileName.value_or(""), fid), n);
        }
        m_targetPath = target;
        m_state->singleName = name;
        m_state->askedOffset = m_resumeOffset;
        m_fileTransfer->fileName = name;
        m_fileTransfer->filePath = target;
        if (m_resumeOffset > 0)
            request.headerFields.emplace_back("Range", "bytes=" + std::to_string(m_resumeOffset) + "-");
        setTotalBytes(m_resumeOffset);
    }
    m_operation = std::make_shared<KXHTTPConnectionOperation>(std::move(request));
}

KXDownloadSession::~KXDownloadSession() {
    m_state->owner = nullptr;
    if (m_operation) {
        m_operation->cancel();
        if (m_started) m_operation->waitUntilFinished();
    }
}

void KXDownloadSession::start() {
    if (m_started || isFinal()) return;
    m_started = true;
    setStatus(KXTransferEngineTransferring);
    m_speedMeasure.setActive(true);
    if (!m_fileTransfer->isDir)
        kxDownloadRecordSet(m_options.partialRecordPath, m_fileTransfer->fileID.value_or(""), m_targetPath, true);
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
    if (m_operation) m_operation->cancel();
    setStatus(KXTransferEngineCancelled);
}

void KXDownloadSession::waitUntilFinished() {
    if (m_operation && m_started) m_operation->waitUntilFinished();
}

void KXDownloadSession::received(std::uint64_t bytes) {
    if (isFinal()) return;
    measure(bytes);
    setTotalBytes(totalBytes() + bytes);
}

void KXDownloadSession::restartedFromZero() {
    if (isFinal()) return;
    setTotalBytes(0);
}

void KXDownloadSession::ended(const KXHTTPError& error) {
    if (isFinal()) return;
    if (error) return fail(error.description);
    setTotalBytes(m_fileTransfer->filePacketSize);
    if (!m_fileTransfer->isDir)
        kxDownloadRecordSet(m_options.partialRecordPath, m_fileTransfer->fileID.value_or(""), m_targetPath, false);
    setStatus(KXTransferEngineComplete);
}
