#include "app/filetransfer/kxfiletransfersession.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "app/filetransfer/kxfilemanager.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

std::shared_ptr<KXFileTransferOfflineSession> KXFileTransferOfflineSession::create(
    const std::shared_ptr<KXFileTransfer>& transfer, const WorkMaker& maker) {
    if (!transfer || !maker) return nullptr;
    std::unique_ptr<KXFileTransferWork> work = maker(transfer);
    if (!work) return nullptr;
    return std::make_shared<KXFileTransferOfflineSession>(transfer, std::move(work));
}

void KXFileTransferOfflineSession::installFactory(WorkMaker maker) {
    if (!maker) {
        KXFileTransferSession::setFactory(nullptr);
        return;
    }
    KXFileTransferSession::setFactory(
        [maker = std::move(maker)](const std::shared_ptr<KXFileTransfer>& transfer)
            -> std::shared_ptr<KXFileTransferSession> { return create(transfer, maker); });
}

KXFileTransferOfflineSession::KXFileTransferOfflineSession(std::shared_ptr<KXFileTransfer> transfer,
                                                           std::unique_ptr<KXFileTransferWork> work)
    : KXFileTransferSession(std::move(transfer)), m_work(std::move(work)) {
    // Made Ready with what is in place already; nobody observes yet.
    setStatus(kReady);
    if (m_work) setTotalBytes(m_work->initialTotalBytes());
}

KXFileTransferOfflineSession::~KXFileTransferOfflineSession() {
    // A running work is stopped with its session; its reports find no one.
    *m_alive = false;
    if (m_work && m_isStarted && !isEnded() && !m_requestsStopped) m_work->cancel();
}

bool KXFileTransferOfflineSession::isEnded() const {
    const std::int32_t value = status();
    return value == kComplete || value == kFailed || value == kCancelled;
}

void KXFileTransferOfflineSession::start() {
    if (m_isStarted || isEnded()) return;
    m_isStarted = true;
    setStatus(kTransferring);
    if (!m_work) return;
    std::weak_ptr<bool> alive = m_alive;
    KXFileTransferWork::Reports reports;
    reports.progress = [this, alive](std::uint64_t totalBytes, const std::string& speed) {
        if (auto flag = alive.lock(); flag && *flag) onProgress(totalBytes, speed);
    };
    reports.completed = [this, alive] {
        if (auto flag = alive.lock(); flag && *flag) onCompleted();
    };
    reports.failed = [this, alive](const KXTransferFailure& failure) {
        if (auto flag = alive.lock(); flag && *flag) onFailed(failure);
    };
    m_work->start(std::move(reports));
}

void KXFileTransferOfflineSession::cancel() {
    // A transfer that ended keeps its outcome: cancelling a complete one
    // would report a delivered file as cancelled.
    if (isEnded()) return;
    if (m_work && m_isStarted && !m_requestsStopped) m_work->cancel();
    setStatus(kCancelled);
    releaseWorkLater();
}

void KXFileTransferOfflineSession::pause() {
    if (m_work && m_isStarted && !isEnded()) m_work->pause();
}

bool KXFileTransferOfflineSession::canRetry() const { return status() == kFailed && m_work && m_work->canRetry(); }

bool KXFileTransferOfflineSession::retry() {
    if (!canRetry()) return false;
    m_error.reset();
    m_failure = {};
    m_countReported = false;
    setStatus(kTransferring);
    return m_work->retry();
}

void KXFileTransferOfflineSession::onProgress(std::uint64_t totalBytes, const std::string& speed) {
    if (isEnded()) return;
    // The speed first: observers read it when the count changes.
    m_speed = speed;
    m_countReported = true;
    setTotalBytes(totalBytes);
}

void KXFileTransferOfflineSession::onCompleted() {
    if (status() != kTransferring) return;
    const std::uint64_t size = fileTransfer() ? fileTransfer()->filePacketSize : 0;
    // Observers learn completion from the count: a transfer of no bytes
    // reports its 0 here, since nothing was moved to report before.
    if (totalBytes() != size || !m_countReported) setTotalBytes(size);
    setStatus(kComplete);
    releaseWorkLater();
}

void KXFileTransferOfflineSession::onFailed(const KXTransferFailure& failure) {
    if (status() != kTransferring) return;
    m_error = failure.description;
    m_failure = failure;
    std::cerr << "error" << failure.description << '\n';
    setStatus(kFailed);
    // A work that can go on from what it moved stays for a retry.
    if (!m_work || !m_work->canRetry()) releaseWorkLater();
}

void KXFileTransferOfflineSession::releaseWorkLater() {
    // The work may be reporting through this very call: it goes on the next
    // turn. Its later reports find no session or an ended one.
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive] {
        if (auto flag = alive.lock(); flag && *flag) m_work.reset();
    });
}

// ---- what nothing in the client calls ----

std::shared_ptr<KXFileTransferSession> KXFileTransferOfflineSession::createUploadSessionWithFiles(
    const std::vector<std::string>& files) {
    if (files.empty()) return nullptr;
    auto transfer = std::make_shared<KXFileTransfer>();
    // The last component of the first item, a folder's without its closing
    // slash.
    std::string path = KXFileManager::pathFromURL(files.front());
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    transfer->fileName = slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
    transfer->files = files;
    transfer->isUpload = true;
    auto session = std::make_shared<KXFileTransferSession>(std::move(transfer));
    // Nobody observes it yet.
    session->setStatus(0);
    return session;
}

void KXFileTransferOfflineSession::handleUploadfileFailed(platform::ObjectRef object) {
    const std::shared_ptr<KXFileTransfer>& transfer = fileTransfer();
    if (m_work && m_isStarted && !isEnded() && transfer && transfer->isUpload) {
        m_work->cancel();
        m_requestsStopped = true;
    }
    std::weak_ptr<bool> alive = m_alive;
    auto living = [alive] {
        const std::shared_ptr<bool> flag = alive.lock();
        return flag && *flag;
    };
    platform::MainLoop::instance().post([this, living, object = std::move(object)] {
        if (living() && !isEnded()) setTotalBytes(0);
        platform::post(platform::NotificationCenter::defaultCenter(), KXUploadfileFailed{object});
        // The notice's observers may have let the session go.
        if (living() && m_requestsStopped)
            onFailed(KXTransferFailure::of(KXTransferFailure::Kind::Other, "the upload was reported failed"));
    });
}

// ---- the dormant manager ----

KXFileTransferSessionManager& KXFileTransferSessionManager::defaultSessionManager() {
    static KXFileTransferSessionManager manager;
    return manager;
}

void KXFileTransferSessionManager::addSession(const std::shared_ptr<KXFileTransferSession>& session) {
    if (!session || std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end()) return;
    m_sessions.push_back(session);
    session->start();
}

void KXFileTransferSessionManager::removeSession(const std::shared_ptr<KXFileTransferSession>& session) {
    const auto found = std::find(m_sessions.begin(), m_sessions.end(), session);
    if (found == m_sessions.end()) return;
    m_sessions.erase(found);
    session->cancel();
}
