// CurlProxy's object: the singleton, the worker and its passes, the request
// operations and the three events.
#include "core/services/curlproxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/services/curlproxy_internal.h"
#include "core/services/picturenotices.h"
#include "core/utility/trace.h"
#include "platform/dispatchqueue.h"
#include "platform/notice.h"

void CurlProxy::globalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) kxTrace("curl_global_init failed");
    });
}

CurlProxy& CurlProxy::instance() {
    globalInit();
    // Never destroyed: the worker may still be in a transfer while the
    // process ends.
    static CurlProxy* const proxy = new CurlProxy();
    return *proxy;
}

CurlProxy::CurlProxy() : m_sendLane(platform::DispatchQueue::create("kx.picture.sends")) { start(); }

bool CurlProxy::isSafeFileName(const std::string& name) { return curlproxy_detail::isSafeFileName(name); }

CurlProxy::~CurlProxy() { stop(); }

CurlProxy::Settings CurlProxy::settings() const {
    std::lock_guard<std::mutex> lock(listMutex);
    return m_settings;
}

void CurlProxy::setSettings(const Settings& settings) {
    std::lock_guard<std::mutex> lock(listMutex);
    m_settings = settings;
    pendingHeadImages.clear();
    m_pendingSince.reset();
    m_shares = PictureShares();
    m_wake.notify_all();
}

void CurlProxy::start() {
    std::lock_guard<std::mutex> lock(listMutex);
    if (workerThread.joinable()) return;
    stopRequested = false;
    m_stopping = false;
    workerThread = std::thread([this] { workerLoop(); });
    // A picture worker that stopped the workers from its own event handler
    // was not joined and goes on, in its part: it still counts. One is the
    // worker of the pictures looked at.
    while (m_pictureWorkers.size() < std::size_t(kPictureWorkers)) {
        const bool lookedAtOnly = std::none_of(m_pictureWorkers.begin(), m_pictureWorkers.end(),
                                               [](const PictureWorker& worker) { return worker.lookedAtOnly; });
        m_pictureWorkers.push_back(
            PictureWorker{std::thread([this, lookedAtOnly] { pictureWorkerLoop(lookedAtOnly); }), lookedAtOnly});
    }
}

void CurlProxy::stop() {
    {
        std::lock_guard<std::mutex> lock(listMutex);
        stopRequested = true;
        m_stopping = true;
        m_wake.notify_all();
    }
    // Joined outside the lock: the workers take it to end their steps. Not
    // from a worker itself (an event handler calling stop()).
    const auto self = std::this_thread::get_id();
    if (workerThread.joinable() && workerThread.get_id() != self) workerThread.join();
    for (PictureWorker& worker : m_pictureWorkers)
        if (worker.thread.joinable() && worker.thread.get_id() != self) worker.thread.join();
    std::lock_guard<std::mutex> lock(listMutex);
    std::erase_if(m_pictureWorkers, [](const PictureWorker& worker) { return !worker.thread.joinable(); });
}

bool CurlProxy::hasQueuedWork() const { return !headImageTasks.empty() || !uploadTasks.empty() || !fetchTasks.empty(); }

namespace {

// A failure inside a step drops that step's task without an event; true,
// so the worker goes on.
template <class Step>
bool guardedStep(const char* step, const Step& run) {
    try {
        return run();
    } catch (const std::exception& e) {
        kxTrace(std::string("CurlProxy: ") + step + " failed: " + e.what());
    } catch (...) {
        kxTrace(std::string("CurlProxy: ") + step + " failed");
    }
    return true;
}

// The server a download's transfer goes to; "" for a server text that is
// refused without a transfer.
std::string serverOf(const PictureRequest& request) {
    return curlproxy_detail::urlHostOf(request.pictureServer).value_or(std::string());
}

}  // namespace

void CurlProxy::pictureWorkerLoop(bool lookedAtOnly) {
    using Verdict = PictureQueue::Verdict;
    std::unique_lock<std::mutex> lock(listMutex);
    while (!stopRequested) {
        const auto now = PictureRequest::Clock::now();
        if (m_diskLow && now < m_diskRecheckAt) {
            m_wake.wait_until(lock, m_diskRecheckAt);
            continue;
        }
        // The configured server as a URL names it, read as it is now. Lines
        // name it by the address their senders resolved it to: while a line
        // names another server and it is not resolved here too, a worker
        // looks it up (at most once a minute).
        GlobalConfig& config = GlobalConfig::instance();
        const bool resolved = config.picServerResolved();
        if (m_serverLookupWanted && !resolved && now >= m_nextServerLookup) {
            m_serverLookupWanted = false;
            m_nextServerLookup = now + kServerLookupInterval;
            lock.unlock();
            config.picServerAddress();
            lock.lock();
            continue;
        }
        const std::string configured = curlproxy_detail::urlHostOf(config.picServer()).value_or(std::string());
        const auto judge = [&](const PictureRequest& request) {
            if (m_busySenders.contains(request.uploader)) return Verdict::SkipSender;
            const std::string server = serverOf(request);
            if (server.empty() || server == configured) return Verdict::Take;
            if (!resolved) m_serverLookupWanted = true;
            if (m_busyServers.contains(server)) return Verdict::SkipPicture;
            if (!lookedAtOnly && m_otherServerDownloads >= kOtherServerDownloads) return Verdict::SkipPicture;
            return Verdict::Take;
        };
        std::optional<PictureRequest> task =
            lookedAtOnly ? downloadTasks.takeLookedAt(judge, now) : downloadTasks.take(judge, now);
        if (!task) {
            // Every request, look and finished download notifies under the
            // lock; a pause ends by itself.
            if (const auto due = downloadTasks.nextDue(now))
                m_wake.wait_until(lock, *due);
            else
                m_wake.wait(lock);
            continue;
        }
        const std::string server = serverOf(*task);
        const bool otherServer = !server.empty() && server != configured;
        m_busySenders.insert(task->uploader);
        if (otherServer) m_busyServers.insert(server);
        const bool countedOther = otherServer && !lookedAtOnly;
        if (countedOther) ++m_otherServerDownloads;
        const Settings settings = m_settings;
        const PictureShares::Room share =
            m_shares.roomFor(*task, PictureShares::Limits{settings.lineShare, settings.unwatchedSenderShare});
        const bool knownTooLarge = m_shares.isTooLarge(*task);
        lock.unlock();
        PictureDownload download;
        guardedStep("picture download", [&] {
            download = downloadPicture(*task, settings, share, knownTooLarge);
            return true;
        });
        lock.lock();
        m_busySenders.erase(task->uploader);
        if (otherServer) m_busyServers.erase(server);
        if (countedOther) --m_otherServerDownloads;
        const std::string name = task->pictureName;
        const bool report = settleDownload(std::move(*task), download, settings);
        m_wake.notify_all();
        if (!report) continue;
        lock.unlock();
        reportPicDownload(name, download.type, download.code);
        lock.lock();
    }
}

bool CurlProxy::settleDownload(PictureRequest task, const PictureDownload& download, const Settings& settings) {
    const auto now = PictureRequest::Clock::now();
    if (download.hadRoom && m_diskLow) {
        m_diskLow = false;
        platform::postOnMainThread(
            KXPictureDiskLow{false, curlproxy_detail::localPathOf(task.localFolder), settings.diskFloor});
    }
    switch (download.end) {
    case PictureDownload::End::Report:
        if (download.code == PictureFetched) m_shares.wrote(task, download.written);
        if (download.filled) m_shares.filled(task, *download.filled);
        if (download.code == PictureTooLarge) m_shares.tooLarge(task);
        return true;
    case PictureDownload::End::Retry:
        ++task.failures;
        task.notBefore = now + settings.downloadRetryPause;
        downloadTasks.add(std::move(task));
        return false;
    case PictureDownload::End::Stopped:
        // Fetched again after the next start().
        downloadTasks.add(std::move(task));
        return false;
    case PictureDownload::End::DiskLow:
        m_diskRecheckAt = now + settings.diskRecheck;
        if (!m_diskLow) {
            m_diskLow = true;
            kxTrace("chat pictures wait: the disk has less free space than the floor");
            platform::postOnMainThread(
                KXPictureDiskLow{true, curlproxy_detail::localPathOf(task.localFolder), settings.diskFloor});
        }
        downloadTasks.add(std::move(task));
        return false;
    case PictureDownload::End::Dropped: return false;
    }
    return false;
}

void CurlProxy::workerLoop() {
    // A failure inside a step drops that step's task without an event; the
    // worker goes on with the next step.
    auto guarded = [](const char* step, bool (CurlProxy::*run)(), CurlProxy* self) {
        return guardedStep(step, [&] { return (self->*run)(); });
    };
    std::unique_lock<std::mutex> lock(listMutex);
    while (!stopRequested) {
        lock.unlock();
        guarded("head image", &CurlProxy::runHeadImageDownloads, this);
        guarded("upload", &CurlProxy::runUploads, this);
        guarded("fetch", &CurlProxy::runFetches, this);
        lock.lock();
        if (stopRequested) break;
        // Every request and stop() notifies under the lock: an idle worker
        // sleeps until then instead of waking to look.
        m_wake.wait(lock, [this] { return stopRequested || hasQueuedWork(); });
    }
}

void CurlProxy::clearPendingHeadImages(platform::Clock::time_point now) {
    if (!m_pendingSince) {
        m_pendingSince = now;
        return;
    }
    if (now - *m_pendingSince > m_settings.pendingWindow) {
        m_pendingSince = now;
        pendingHeadImages.clear();
    }
}

void CurlProxy::requestHeadImage(const std::string& user, std::int32_t width, std::int32_t height, std::int32_t kind) {
    PendingKey key{user, width, height, kind};
    const auto now = platform::steadyNow();
    std::lock_guard<std::mutex> lock(listMutex);
    clearPendingHeadImages(now);
    // One look-up and insert under one lock: two callers cannot both queue
    // the same image. A repeat is folded only while the picture server is
    // the one it was asked of: a request made before the service named its
    // server (right after login) must not hold back the same request made
    // once it has.
    std::string server = GlobalConfig::instance().headPhotoServer();
    const auto [pending, inserted] = pendingHeadImages.try_emplace(std::move(key), server);
    if (!inserted) {
        if (pending->second == server) return;
        pending->second = std::move(server);
    }
    headImageTasks.push_back(std::make_unique<HeadImageTask>(HeadImageTask{user, width, height, kind}));
    m_wake.notify_all();
}

void CurlProxy::headPhotoServerNamed() {
    const std::string server = GlobalConfig::instance().headPhotoServer();
    std::lock_guard<std::mutex> lock(listMutex);
    bool queued = false;
    for (auto& [key, askedOf] : pendingHeadImages) {
        if (askedOf == server) continue;
        askedOf = server;
        const auto& [user, width, height, kind] = key;
        headImageTasks.push_back(std::make_unique<HeadImageTask>(HeadImageTask{user, width, height, kind}));
        queued = true;
    }
    if (queued) m_wake.notify_all();
}

void CurlProxy::requestUpdateFile(const std::string& url) {
    append(fetchTasks, std::make_unique<FetchTask>(FetchTask{url, "update", std::nullopt}));
}

void CurlProxy::requestUpdateFile(const std::string& url, const std::string& domain) {
    append(fetchTasks, std::make_unique<FetchTask>(FetchTask{url, "update", domain}));
}

void CurlProxy::requestPicture(const std::string& pictureName, const std::string& localFolder,
                               const std::string& pictureServer, const std::string& uploader,
                               const std::string& downloader, const std::string& line, bool watched) {
    PictureRequest request{pictureName, uploader, downloader, localFolder, pictureServer, line};
    request.watched = watched;
    std::lock_guard<std::mutex> lock(listMutex);
    if (downloadTasks.add(std::move(request))) m_wake.notify_all();
}

void CurlProxy::lookAtPictures(const std::vector<std::string>& pictureNames) {
    std::lock_guard<std::mutex> lock(listMutex);
    for (const std::string& sender : downloadTasks.lookAt(pictureNames)) m_shares.lookedAt(sender);
    m_wake.notify_all();
}

void CurlProxy::uploadPicture(const std::string& pictureName, const std::string& uploader, const std::string&,
                              std::int32_t downloadCount) {
    const int code = performUpload(pictureName, uploader, downloadCount, settings());
    reportPicUpload(pictureName, code);
}

void CurlProxy::queueUpload(const std::string& pictureName, const std::string& uploader, std::int32_t downloadCount) {
    append(uploadTasks, std::make_unique<PictureUploadTask>(PictureUploadTask{pictureName, uploader, downloadCount}));
}

void CurlProxy::sendAfterUploads(std::vector<std::string> pictures, std::string uploader, std::function<void()> send) {
    m_sendLane->async([this, pictures = std::move(pictures), uploader = std::move(uploader), send = std::move(send)] {
        try {
            for (const std::string& picture : pictures) uploadPicture(picture, uploader, std::string(), 1);
            if (send) send();
        } catch (const std::exception& e) {
            kxTrace(std::string("CurlProxy: send after uploads failed: ") + e.what());
        } catch (...) {
            kxTrace("CurlProxy: send after uploads failed");
        }
    });
}

void CurlProxy::waitForSendLane() {
    m_sendLane->sync([] {});
}

bool CurlProxy::runHeadImageDownloads() {
    auto task = takeFirst(headImageTasks);
    if (!task) return false;
    downloadHeadImage(*task, settings());
    return true;
}

bool CurlProxy::runUploads() {
    auto task = takeFirst(uploadTasks);
    if (!task) return false;
    const int code = performUpload(task->pictureName, task->uploader, task->downloadCount, settings());
    reportPicUpload(task->pictureName, code);
    return true;
}

void CurlProxy::reportHeadPicDownload(const std::string& user, std::int32_t kind) {
    imXmppDelegateCenter* center = imXmppDelegateCenter::instance();
    if (center->picDelegate() && center->respondsTo(RVEvent::OnHeadPicDownloadPictype))
        center->OnHeadPicDownloadPictype(user, kind);
}

void CurlProxy::reportPicUpload(const std::string& pictureName, std::int64_t code) {
    imXmppDelegateCenter* center = imXmppDelegateCenter::instance();
    if (center->picDelegate() && center->respondsTo(RVEvent::OnPicUpload)) center->OnPicUpload(pictureName, code);
}

void CurlProxy::reportPicDownload(const std::string& pictureName, const std::string& type, std::int64_t code) {
    imXmppDelegateCenter* center = imXmppDelegateCenter::instance();
    if (center->picDelegate() && center->respondsTo(RVEvent::OnPicDownload))
        center->OnPicDownload(pictureName, type, code);
}
