// The upload: the plan of entries, the requests, the replies.
#include "app/filetransfer/kxuploadsession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/filetransfer/kxfilemanager.h"
#include "app/filetransfer/kxfilepacket.h"
#include "app/storage/services/kxfiletransfer.h"
#include "platform/dispatchqueue.h"
#include "platform/mainloop.h"

namespace {

// One entry of the upload stream, planned when the upload starts.
struct KXUploadItem {
    // The path is what the worker opens; the entry name is what goes into the header.
    std::string path;
    std::string entryName;  // "/" separators, relative to the chosen item's folder
    // False just for a lone path that is no folder: its bytes go out bare, so stream position and
    // file offset are the same number.
    bool header = true;
    bool last = false;
    bool isFolder = false;
    std::uint64_t size = 0;
};

// Trailing slashes go first, or the part after the last one would be empty: "/tmp/docs//" gives
// "docs".
std::string kxUploadLastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The "Range" reply field: the last byte the server holds; none reads as 0.
std::uint64_t kxUploadReplyRange(const KXHTTPResponse& response) {
    // Text without a leading number reads as 0 too. The value is a position, not a count: 204799
    // means 204,800 bytes are held.
    std::optional<std::string> text = response.headerField("Range");
    if (!text) return 0;
    return std::strtoull(text->c_str(), nullptr, 10);
}

}  // namespace

// Shared by the session and the worker's task, so it outlives a session deleted during a request.
// Either thread may raise isFinish; the worker looks at it between requests and pieces.
struct KXUploadSession::State {
    // Fixed before the worker starts.
    std::string baseURL;
    std::string uploadPath;
    std::uint64_t packetSize = 0;
    std::vector<std::string> paths;
    KXHTTPConnection connection;
    std::atomic<bool> isFinish{false};
    std::atomic<std::uint64_t> pendingProgress{0};
    std::atomic<bool> progressPosted{false};
    std::chrono::steady_clock::time_point lastProgressPost;  // the worker's
    // Main thread only; cleared when the session goes.
    KXUploadSession* owner = nullptr;

    // Runs the report on the main loop. The captured shared pointer keeps the state alive until
    // then, and the owner is tested at that moment, so a report that arrives after the session is
    // gone does nothing.
    void post(std::function<void(KXUploadSession&)> report) {
        platform::MainLoop::instance().post([self = this, keep = keepAlive.lock(), report = std::move(report)] {
            if (self->owner) report(*self->owner);
        });
    }
    // Weak, because a shared pointer to itself would keep the state from ever being freed.
    std::weak_ptr<State> keepAlive;

    void run();
    bool plan(std::vector<KXUploadItem>& items, std::string& why);
    // Sends one body at `range`; false when the upload ends with it.
    bool send(std::string body, std::uint64_t range, bool firstPieceOfSingle, std::uint64_t contentLength,
              std::uint64_t* resumeAt);
    // The flag rises at once on the calling thread; the session's status follows when the main
    // loop gets to the report.
    void failWith(const std::string& why) {
        isFinish = true;
        post([why](KXUploadSession& session) { session.fail(why); });
    }
};

// Copies what the worker needs into the state, so run() does not read the description from its own
// thread; its one change to the description, fileSize, goes through a posted report.
KXUploadSession::KXUploadSession(std::shared_ptr<KXFileTransfer> transfer, Server server)
    : KXTransferEngine(std::move(transfer)), m_state(std::make_shared<State>()) {
    m_state->keepAlive = m_state;
    m_state->owner = this;
    m_state->baseURL = KXHTTPClient::baseURLForHost(server.host, server.port);
    m_state->uploadPath = KXFileManager::getUploadPath(*m_fileTransfer, server.password);
    m_state->packetSize = m_fileTransfer->filePacketSize;
    for (const std::string& url : m_fileTransfer->files) m_state->paths.push_back(KXFileManager::pathFromURL(url));
    m_fileTransfer->host = server.host;
    m_fileTransfer->port = server.port;
}

KXUploadSession::~KXUploadSession() {
    // Reports still queued find no owner from here on. The flag must rise before the connection is
    // cancelled, so that the worker takes the broken request for an end and not for a failure.
    m_state->owner = nullptr;
    m_state->isFinish = true;
    m_state->connection.cancel();
    if (m_worker) m_worker->stop();
}

void KXUploadSession::start() {
    if (m_started || isFinal()) return;
    m_started = true;
    setStatus(KXTransferEngineTransferring);
    m_speedMeasure.setActive(true);
    setTotalBytes(0);
    m_fileTransfer->fileSize = 0;
    m_fileTransfer->urlString = m_state->baseURL;
    std::fprintf(stderr, "ip%s upload path %s\n", m_fileTransfer->host.value_or("").c_str(),
                 m_state->uploadPath.c_str());
    m_state->connection.setStallLimit(m_stallLimit);
    m_worker = platform::DispatchQueue::create("com.kx.offline.upload.queue");
    // The task holds the state and not the session, which may be deleted while run() is still at
    // work.
    m_worker->async([state = m_state] { state->run(); });
}

void KXUploadSession::cancel() {
    // Flag first, as in the destructor: send() sees the request break off and posts no failure
    // over the cancellation.
    m_state->isFinish = true;
    m_state->connection.cancel();
    setStatus(KXTransferEngineCancelled);
}

void KXUploadSession::waitUntilFinished() {
    // An empty task waits its turn behind run(), so its return means run() has returned.
    if (m_worker) m_worker->sync([] {});
}

bool KXUploadSession::State::plan(std::vector<KXUploadItem>& items, std::string& why) {
    struct stat info {};
    // A single folder does not belong here; it goes through the loop below and gets headers. A
    // single path that cannot be read does enter, and fails at the check inside.
    if (paths.size() == 1 && !(::stat(paths[0].c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        KXUploadItem item;
        item.path = paths[0];
        item.header = false;
        if (::stat(item.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            why = "the file is gone: " + item.path;
            return false;
        }
        item.size = static_cast<std::uint64_t>(info.st_size);
        items.push_back(item);
        return true;
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        if (::stat(path.c_str(), &info) != 0) {
            why = "a chosen item is gone: " + path;
            return false;
        }
        const std::string own = kxUploadLastComponent(path);
        if (!S_ISDIR(info.st_mode)) {
            items.push_back({path, own, true, i + 1 == paths.size(), false, static_cast<std::uint64_t>(info.st_size)});
            continue;
        }
        // Entry names begin with the folder's own name: for "/tmp/docs" the leaf "sub/a.txt" is
        // named "docs/sub/a.txt".
        std::vector<KXFileManager::Leaf> leaves = KXFileManager::leavesWithPath(path);
        for (std::size_t j = 0; j < leaves.size(); ++j) {
            const KXFileManager::Leaf& leaf = leaves[j];
            items.push_back({path + "/" + leaf.relativePath, own + "/" + leaf.relativePath, true,
                             j + 1 == leaves.size(), leaf.isFolder, leaf.size});
        }
    }
    return true;
}

bool KXUploadSession::State::send(std::string body, std::uint64_t range, bool firstPieceOfSingle,
                                  std::uint64_t contentLength, std::uint64_t* resumeAt) {
    KXHTTPClient client(baseURL);
    const KXHTTPRequest request = client.requestWithMethod("POST", uploadPath + std::to_string(range), std::move(body));
    KXHTTPResponse response;
    KXHTTPTransferHooks hooks;
    // Reports are gathered while one is on its way to the main loop.
    hooks.onUploadProgress = [this](std::uint64_t written) {
        pendingProgress += written;
        const auto now = std::chrono::steady_clock::now();
        // At most one report is under way, and a new one starts no sooner than 20 ms after the
        // last. Bytes held back here stay in pendingProgress for the next report.
        if (progressPosted.load() || now - lastProgressPost < std::chrono::milliseconds(20)) return;
        if (progressPosted.exchange(true)) return;
        lastProgressPost = now;
        post([state = keepAlive.lock()](KXUploadSession& session) {
            // The flag drops before the bytes are taken. The other way round, bytes added in
            // between would find the flag up and be left without a report.
            state->progressPosted = false;
            if (const std::uint64_t bytes = state->pendingProgress.exchange(0)) session.uploadProgress(bytes);
        });
    };
    KXHTTPError error = connection.perform(request, hooks, response);
    // The last report before the outcome.
    if (!progressPosted.exchange(true))
        post([state = keepAlive.lock()](KXUploadSession& session) {
            state->progressPosted = false;
            if (const std::uint64_t bytes = state->pendingProgress.exchange(0)) session.uploadProgress(bytes);
        });
    // An error after isFinish rose comes from a cancel or a deleted session and is not reported.
    if (error) {
        if (!isFinish) failWith("request at range " + std::to_string(range) + " failed: " + error.description);
        isFinish = true;
        return false;
    }
    const std::uint64_t held = kxUploadReplyRange(response);
    // Positions count from 0, so a stream of 500,000 bytes is confirmed by 499999. This is tested
    // before the resume, since the first reply may already confirm everything.
    if (packetSize > 0 && held == packetSize - 1) {
        isFinish = true;
        post([](KXUploadSession& session) { session.complete(); });
        return false;
    }
    if (firstPieceOfSingle && held <= contentLength && resumeAt) {
        *resumeAt = held + 1;
        post([at = held + 1](KXUploadSession& session) { session.resumedAt(at); });
    }
    // A cancel may have come during a request that still succeeded.
    return !isFinish;
}

void KXUploadSession::State::run() {
    std::vector<KXUploadItem> items;
    std::string why;
    if (!plan(items, why)) return failWith(why);
    std::uint64_t planned = 0;
    // Counts the stream as it will be sent: a 300-byte file named "docs/a.txt" adds kHeaderLength
    // + 10 + 300, a folder named "docs/sub" adds kHeaderLength + 8 + 1.
    for (const KXUploadItem& item : items)
        planned += item.header ? KXFilePacket::kHeaderLength + item.entryName.size() + (item.isFolder ? 1 : 0) +
                                     (item.isFolder ? 0 : item.size)
                               : item.size;
    // With another total, the confirmation at packetSize - 1 would no longer match the end of the
    // stream, so nothing is sent.
    if (planned != packetSize)
        return failWith("the chosen items changed since their size was counted (" + std::to_string(planned) +
                        " bytes, announced " + std::to_string(packetSize) + ")");

    std::uint64_t range = 0;
    std::string buffer;
    for (const KXUploadItem& item : items) {
        if (isFinish) return;
        int fd = -1;
        if (!item.isFolder) {
            // Opened and measured again before the header goes out, because the header announces
            // the size and the file may have changed since plan().
            fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat info {};
            if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
                static_cast<std::uint64_t>(info.st_size) != item.size) {
                if (fd >= 0) ::close(fd);
                return failWith("unreadable or changed: " + item.path);
            }
            post([size = item.size](KXUploadSession& session) { session.m_fileTransfer->fileSize += size; });
        }
        // Closes the descriptor on each way out of this pass, the early returns and the folder's
        // continue included. For a folder it holds -1 and does nothing.
        struct Closer {
            int fd;
            ~Closer() {
                if (fd >= 0) ::close(fd);
            }
        } closer{fd};
        if (item.header) {
            std::string header = KXFilePacket::makeEntryHeader(item.entryName, item.isFolder, item.size, item.last);
            // Taken before the move below leaves the string's content unspecified.
            const std::uint64_t length = header.size();
            if (!send(std::move(header), range, false, 0, nullptr)) return;
            range += length;
        }
        if (item.isFolder) continue;
        std::uint64_t offset = 0;
        bool firstPiece = !item.header;
        while (offset < item.size) {
            if (isFinish) return;
            const std::uint64_t n = std::min<std::uint64_t>(kPieceLength, item.size - offset);
            buffer.resize(n);
            std::size_t done = 0;
            while (done < n) {
                // Reads at an explicit offset, so a resume needs no seek. A short read goes round
                // again until the piece is full.
                ssize_t got = ::pread(fd, buffer.data() + done, n - done, static_cast<off_t>(offset + done));
                if (got < 0 && errno == EINTR) continue;
                // Zero means the file became shorter after it was measured; a short piece would
                // shift everything behind it.
                if (got <= 0) return failWith("could not read " + item.path);
                done += static_cast<std::size_t>(got);
            }
            std::uint64_t resumeAt = 0;
            const bool wasFirst = firstPiece;
            firstPiece = false;
            // The buffer is copied into the request, so it can be filled again for the next piece.
            if (!send(buffer, range, wasFirst, item.size, wasFirst ? &resumeAt : nullptr)) return;
            range += n;
            offset += n;
            // Range and offset are replaced together. With a 500,000-byte file and a first reply
            // of 299999, both jump from 204800 to 300000, and the last piece has 200,000 bytes. A
            // reply of 204799 changes nothing.
            if (wasFirst && resumeAt) {
                range = resumeAt;
                offset = resumeAt;
            }
        }
    }
    if (!isFinish) failWith("every request was answered, and the server never confirmed the whole upload");
}

void KXUploadSession::uploadProgress(std::uint64_t written) {
    if (isFinal()) return;
    measure(written);
    const std::uint64_t size = m_fileTransfer->filePacketSize;
    // The last byte is held back for complete(): with a packet size of 1000 the count stops at
    // 999, however much was written.
    const std::uint64_t cap = size > 0 ? size - 1 : 0;
    setTotalBytes(std::min(cap, totalBytes() + written));
}

void KXUploadSession::resumedAt(std::uint64_t offset) {
    if (isFinal()) return;
    const std::uint64_t size = m_fileTransfer->filePacketSize;
    // Sets the total instead of adding to it, since the server's position already includes earlier
    // bytes.
    setTotalBytes(std::min(size > 0 ? size - 1 : 0, offset));
}

void KXUploadSession::complete() {
    if (isFinal()) return;
    setTotalBytes(m_fileTransfer->filePacketSize);
    setStatus(KXTransferEngineComplete);
}
