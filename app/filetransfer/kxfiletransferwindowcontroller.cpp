// The transfer window's controller: the lists, the sessions' reports, the
// commands of the rows and the menus.
#include "app/filetransfer/kxfiletransferwindowcontroller.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/filetransfer/kxfiletransferrecord.h"
#include "app/filetransfer/kxfiletransfersession.h"
#include "app/filetransfer/kxfiletransferwindowcontroller_model.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/clock.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

namespace {

// Rows follow the session through these numbers. Complete (3) has no constant here: a row finishes
// when its count reaches its size, which setCompleted decides.
constexpr std::int32_t kKXWindowSessionReady = 1;
constexpr std::int32_t kKXWindowSessionTransferring = 2;
constexpr std::int32_t kKXWindowSessionFailed = 4;
constexpr std::int32_t kKXWindowSessionCancelled = 5;

// The notification of a row's final status in one direction; null: none.
// Posts the notice of a listed transfer's end; an end without one (a
// download whose file went missing, a status that is no end) posts nothing.
void kxWindowPostEnded(platform::NotificationCenter& center, bool upload, std::int64_t status, KXTransferEnded end) {
    // Each case moves end into at most one notice. Transferring, like any other status that is not
    // an end, falls to the default and posts nothing, so setStatus can call this for every status
    // it writes.
    switch (status) {
    case KXFileTransferRecord::kFinished:
        if (upload) return platform::post(center, KXUploadFinished{std::move(end)});
        return platform::post(center, KXDownloadFinished{std::move(end)});
    case KXFileTransferRecord::kCancelled:
        if (upload) return platform::post(center, KXUploadCancelled{std::move(end)});
        return platform::post(center, KXDownloadCancelled{std::move(end)});
    case KXFileTransferRecord::kFailed:
        if (upload) return platform::post(center, KXUploadFailed{std::move(end)});
        return platform::post(center, KXDownloadFailed{std::move(end)});
    case KXFileTransferRecord::kFileMissing:
        if (upload) platform::post(center, KXUploadFileMissing{std::move(end)});
        return;
    default: return;
    }
}

// A chosen item's path from its file URL ("file:///a/b" or a plain path).
std::string kxWindowPathOfURL(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    if (url.rfind(scheme, 0) != 0) return url;
    std::string path = url.substr(scheme.size());
    // Percent escapes as file URLs carry them.
    std::string decoded;
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // An escape needs two hex digits after the percent sign. A sign without them, as in "50%"
        // or "%zz", is kept as an ordinary character.
        if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
            // For "%41" this is 4 * 16 + 1 = 65, the letter A. The text is decoded in one pass, so
            // "%2541" becomes "%41" and is not decoded again.
            decoded.push_back(static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2])));
            i += 2;
        } else {
            decoded.push_back(path[i]);
        }
    }
    return decoded;
}

}  // namespace

KXFiletransferWindowController::KXFiletransferWindowController() : KXFiletransferWindowController(Environment{}) {}

// The model holds no rows of its own. It asks shownRows() through this callback, so switching
// m_isRecent changes what it lists and has to happen inside a model reset.
KXFiletransferWindowController::KXFiletransferWindowController(Environment environment)
    : m_env(std::move(environment)),
      m_model(std::make_unique<KXFileTransferListModel>([this]() -> const platform::Array& { return shownRows(); })) {}

KXFiletransferWindowController::~KXFiletransferWindowController() {
    *m_alive = false;
    if (m_cancelAllObserver) notificationCenter().removeObserver(m_cancelAllObserver);
    // The sessions live on in the service centre's list.
    if (m_sessionArray) {
        // The observers also captured this, so they must be taken off sessions that outlive the
        // controller. No session is cancelled here.
        for (const auto& session : *m_sessionArray) {
            if (!session) continue;
            const auto found = m_observations.find(session.get());
            if (found != m_observations.end()) session->removeObserver(found->second);
        }
    }
    m_observations.clear();
}

// The environment can supply its own service centre or notification centre. Without one, the
// process-wide centre is used.
KXServiceCenter& KXFiletransferWindowController::serviceCenter() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

platform::NotificationCenter& KXFiletransferWindowController::notificationCenter() const {
    return m_env.notificationCenter ? *m_env.notificationCenter : platform::NotificationCenter::defaultCenter();
}

// Runs the task on a later turn of the main loop, or drops it if the controller is gone by then.
// Rows can move or vanish before that turn, so tasks should capture the session and look up its
// index again instead of keeping an index.
void KXFiletransferWindowController::post(std::function<void()> task) {
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([alive, task = std::move(task)] {
        if (auto flag = alive.lock(); flag && *flag) task();
    });
}

// Like post(), with a delay. A pending task cannot be withdrawn, so it has to check for itself
// that its work is still wanted.
void KXFiletransferWindowController::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().postDelayed(delay, [alive, task = std::move(task)] {
        if (auto flag = alive.lock(); flag && *flag) task();
    });
}

void KXFiletransferWindowController::trace(const std::string& line) const {
    if (m_env.trace)
        m_env.trace(line);
    else
        std::cerr << line << '\n';
}

bool KXFiletransferWindowController::fileExists(const std::string& path) const {
    if (m_env.fileExists) return m_env.fileExists(path);
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // present. The error_code overload keeps a failed lookup from throwing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// ---- lists ----

void KXFiletransferWindowController::bindLists() {
    // The pointers are taken once and lead to the service centre's own lists, so every change made
    // here is a change to those lists. m_files stands for all three, which are set together.
    if (m_files) return;
    KXServiceCenter& center = serviceCenter();
    m_recentFiles = &center.fileTransferRecentList();
    m_files = &center.fileTransferList();
    m_sessionArray = &center.fileTransferSessionList();
}

// The const accessors bind the lists on first use, hence the const_cast. Code that dereferences
// m_files or m_sessionArray directly relies on bindLists() having run before.
const platform::Array& KXFiletransferWindowController::files() const {
    const_cast<KXFiletransferWindowController*>(this)->bindLists();
    return *m_files;
}

const platform::Array& KXFiletransferWindowController::recentFiles() const {
    const_cast<KXFiletransferWindowController*>(this)->bindLists();
    return *m_recentFiles;
}

const KXFiletransferWindowController::Sessions& KXFiletransferWindowController::sessionArray() const {
    const_cast<KXFiletransferWindowController*>(this)->bindLists();
    return *m_sessionArray;
}

// Finds the session's present row, or -1 when it is no longer listed. Rows and sessions share
// positions, so the result also indexes m_files. Delayed steps use this because each new transfer
// is inserted at 0 and shifts the others down.
std::int64_t KXFiletransferWindowController::indexOfSession(const KXFileTransferSession* session) const {
    if (!m_sessionArray || !session) return -1;
    for (std::size_t i = 0; i < m_sessionArray->size(); ++i)
        if ((*m_sessionArray)[i].get() == session) return static_cast<std::int64_t>(i);
    return -1;
}

void KXFiletransferWindowController::rowChanged(std::size_t index) {
    // The index belongs to the current list. While the recent list is shown, the same number would
    // name an unrelated row, so the model is not told.
    if (!m_isRecent) m_model->rowChanged(static_cast<int>(index));
}

// Takes a row and its session out together, which keeps the two lists paired by position. The
// model hears of it only while it shows the current list.
void KXFiletransferWindowController::removeCurrentRowAt(std::size_t index) {
    const bool shown = !m_isRecent;
    if (shown) m_model->beginRemove(static_cast<int>(index), static_cast<int>(index));
    m_files->erase(m_files->begin() + static_cast<std::ptrdiff_t>(index));
    if (index < m_sessionArray->size()) {
        // The observer has to go before the erase, which may drop the last reference to the
        // session.
        unobserve((*m_sessionArray)[index].get());
        m_sessionArray->erase(m_sessionArray->begin() + static_cast<std::ptrdiff_t>(index));
    }
    if (shown) m_model->endRemove();
}

// The newest ended transfer goes on top. The row is taken by value, so the recent list holds its
// own copy and is unaffected when the current row is later removed.
void KXFiletransferWindowController::insertRecentRow(platform::Value row) {
    const bool shown = m_isRecent;
    if (shown) m_model->beginInsert(0, 0);
    m_recentFiles->insert(m_recentFiles->begin(), std::move(row));
    if (shown) m_model->endInsert();
}

// Prepares the restored lists for the window: checks the pairing, settles rows without a session,
// observes the others, then clears out ended rows. The changes to both lists sit inside one model
// reset, whichever list is shown.
void KXFiletransferWindowController::loadData() {
    ++m_loads;
    bindLists();
    m_model->beginReset();
    // Rows and sessions are paired by position; lists of unequal length
    // cannot be paired and are dropped.
    if (m_files->size() != m_sessionArray->size()) {
        m_files->clear();
        m_sessionArray->clear();
    }
    for (std::size_t i = 0; i < m_files->size(); ++i) {
        platform::Value& row = (*m_files)[i];
        const auto& session = (*m_sessionArray)[i];
        if (!session) {
            // Its description could not be restored: the row ends Failed
            // in the recent list, the other rows keep their offers.
            if (!KXFileTransferRecord::isFinal(KXFileTransferRecord::status(row))) {
                KXFileTransferRecord::setStatus(row, KXFileTransferRecord::kFailed);
                // Inserted directly and not through insertRecentRow(), which would open an insert
                // inside the reset already under way. A row that was already final is not added a
                // second time.
                m_recentFiles->insert(m_recentFiles->begin(), row);
            }
            continue;
        }
        // A restored session is Ready; so is its row.
        if (KXFileTransferRecord::status(row) == KXFileTransferRecord::kTransferring &&
            session->status() == kKXWindowSessionReady)
            KXFileTransferRecord::setStatus(row, KXFileTransferRecord::kReady);
        observe(session);
    }
    m_model->endReset();
    // This comes after endReset() because each removal brackets itself with beginRemove() and
    // endRemove(). It also takes away the rows without a session that were just marked Failed.
    removeFinishTransfer();
    m_sessionMenuKeys = {"open", "showInFinder", "removeFromeList", "removeAllList"};
    m_currentMenuKeys = {"open", "showInFinder", "stop", "removeFromeList", "removeAllList"};
}

// Leaves failed downloads that can still be retried in the current list; other ended rows go.
void KXFiletransferWindowController::removeFinishTransfer() { removeEndedRows(false); }

void KXFiletransferWindowController::removeEndedRows(bool failedDownloadsToo) {
    bindLists();
    // From the bottom up, so the indexes below stay valid.
    for (std::size_t i = m_files->size(); i-- > 0;) {
        if (!KXFileTransferRecord::isFinal(KXFileTransferRecord::status((*m_files)[i]))) continue;
        if (!failedDownloadsToo && canRetry(i)) continue;
        removeCurrentRowAt(i);
    }
}

// Needs bound lists. The row must be a failed download, and its session must either be Ready or
// have work that can go on. Uploads and rows without a session never qualify.
bool KXFiletransferWindowController::canRetry(std::size_t index) const {
    if (index >= m_files->size() || index >= m_sessionArray->size()) return false;
    const std::shared_ptr<KXFileTransferSession>& session = (*m_sessionArray)[index];
    if (!session || !KXFileTransferRecord::isFailedDownload((*m_files)[index])) return false;
    const auto* offline = dynamic_cast<const KXFileTransferOfflineSession*>(session.get());
    // A session restored from an earlier run starts where its file stopped.
    return offline && (offline->status() == kKXWindowSessionReady || offline->canRetry());
}

bool KXFiletransferWindowController::offersRetry(std::int64_t row) const {
    // The call to files() binds the lists before canRetry() dereferences them. The recent list has
    // no sessions paired with it, so it offers no retry.
    if (m_isRecent || row < 0 || static_cast<std::size_t>(row) >= files().size()) return false;
    return canRetry(static_cast<std::size_t>(row));
}

void KXFiletransferWindowController::retry(std::size_t index) {
    const std::shared_ptr<KXFileTransferSession> session = (*m_sessionArray)[index];
    auto* offline = dynamic_cast<KXFileTransferOfflineSession*>(session.get());
    if (!offline) return;
    // A Ready session has never run and is started; one that failed in this run resumes its work.
    // If the resume is refused, the method leaves the row and the recent list as they were.
    if (offline->status() == kKXWindowSessionReady)
        offline->start();
    else if (!offline->retry())
        return;
    platform::Value& row = (*m_files)[index];
    // Under way again: its failure leaves the recent list, its row shows it
    // running.
    for (std::size_t i = 0; i < m_recentFiles->size(); ++i) {
        const platform::Value& recent = (*m_recentFiles)[i];
        // File ID and path must both match, so another download of the same file to a different
        // place keeps its entry. Only the first match is removed.
        if (KXFileTransferRecord::isFailedDownload(recent) &&
            KXFileTransferRecord::fileID(recent) == KXFileTransferRecord::fileID(row) &&
            KXFileTransferRecord::path(recent) == KXFileTransferRecord::path(row)) {
            if (m_isRecent) m_model->beginRemove(static_cast<int>(i), static_cast<int>(i));
            m_recentFiles->erase(m_recentFiles->begin() + static_cast<std::ptrdiff_t>(i));
            if (m_isRecent) m_model->endRemove();
            break;
        }
    }
    // Written straight to the row because setStatus() refuses to leave a final status. Status
    // reports from the new attempt are posted, so they arrive after this and find a row that can
    // end again.
    KXFileTransferRecord::setStatus(row, KXFileTransferRecord::kTransferring);
    KXFileTransferRecord::clearReason(row);
    actionTurnedToCancel(session.get());
    trace("retry " + KXFileTransferRecord::name(row) + " from " + std::to_string(session->totalBytes()));
}

// ---- observation ----

void KXFiletransferWindowController::observe(const std::shared_ptr<KXFileTransferSession>& session) {
    // One observer per session: loadData() and startFiletransfer() may both meet a session that is
    // already observed, and a second observer would double its reports.
    if (!session || m_observations.contains(session.get())) return;
    // The session keeps the callback, so a strong pointer in it would make the session keep itself
    // alive.
    std::weak_ptr<KXFileTransferSession> weak = session;
    m_observations[session.get()] =
        session->addObserver([this, weak](KXFileTransferSession::Key key, std::uint64_t value) {
            if (auto observed = weak.lock()) onSessionReport(observed, key, value);
        });
}

// Reports from the session no longer reach the controller after this. Both maps are keyed by
// address, so their entries must go too; a later session could be allocated at the same address
// and inherit them.
void KXFiletransferWindowController::unobserve(const KXFileTransferSession* session) {
    if (!session) return;
    const auto found = m_observations.find(session);
    if (found == m_observations.end()) return;
    const_cast<KXFileTransferSession*>(session)->removeObserver(found->second);
    m_observations.erase(found);
    m_turnedToCancel.erase(session);
}

// Notes the moment the row's button changed from start to cancel, for the double-click test in
// actionTurnedJustNow().
void KXFiletransferWindowController::actionTurnedToCancel(const KXFileTransferSession* session) {
    m_turnedToCancel[session] = platform::steadyNow();
}

bool KXFiletransferWindowController::actionTurnedJustNow(const KXFileTransferSession* session) const {
    const auto found = m_turnedToCancel.find(session);
    if (found == m_turnedToCancel.end()) return false;
    const std::chrono::milliseconds interval =
        m_env.doubleClickInterval ? m_env.doubleClickInterval() : kDoubleClickInterval;
    // With an interval of 500 ms, a click 200 ms after the start counts as part of the same double
    // click, while one after 700 ms is a real cancel. A session with no noted time is never held
    // back.
    return platform::steadyNow() - found->second < platform::boundedDelay(interval);
}

void KXFiletransferWindowController::onSessionReport(const std::shared_ptr<KXFileTransferSession>& session,
                                                     KXFileTransferSession::Key key, std::uint64_t value) {
    // Counts and statuses take separate paths, and both touch the row only on a later turn. That
    // lets a session report from inside start() or cancel() while a caller is still working with
    // the lists.
    if (key == KXFileTransferSession::Key::TotalBytes) {
        setCompleted(value, session);
        return;
    }
    // Only Failed and Cancelled are taken from the session. Transferring is written by whoever
    // starts it, and completion is read from the count.
    if (value == kKXWindowSessionFailed)
        setStatus(KXFileTransferRecord::kFailed, session);
    else if (value == kKXWindowSessionCancelled)
        setStatus(KXFileTransferRecord::kCancelled, session);
}

void KXFiletransferWindowController::setCompleted(std::uint64_t completed,
                                                  const std::shared_ptr<KXFileTransferSession>& session) {
    // One step per session and turn: reports that come faster than the
    // loop turns only move the count the pending step will take.
    const auto pending = m_pendingCounts.find(session.get());
    // If 100, 200 and 300 arrive before the loop turns, the first posts the step and the others
    // replace its number, so the row is updated once, with 300.
    if (pending != m_pendingCounts.end()) {
        pending->second = completed;
        return;
    }
    m_pendingCounts.emplace(session.get(), completed);
    // The task holds the session strongly, so the address used as the key cannot pass to another
    // session while the entry is pending.
    post([this, session] {
        const auto taken = m_pendingCounts.find(session.get());
        if (taken == m_pendingCounts.end()) return;
        const std::uint64_t completed = taken->second;
        // Erased before the row is touched, so a report arriving from here on queues a new step
        // instead of being lost.
        m_pendingCounts.erase(taken);
        const std::int64_t index = indexOfSession(session.get());
        if (index < 0) return;
        platform::Value& row = (*m_files)[static_cast<std::size_t>(index)];
        KXFileTransferRecord::setCompleted(row, completed);
        const std::optional<std::string> speed = session->speed();
        // Tested here because trace() would otherwise write a line to the error stream for every
        // step of every transfer.
        if (m_env.trace) trace("speed -->>" + speed.value_or("(null)"));
        if (speed) KXFileTransferRecord::setSpeed(row, *speed);
        const std::int64_t status = KXFileTransferRecord::status(row);
        // This is where a transfer becomes Finished: at 4096 of 4096 bytes, or at 0 of 0 for an
        // empty one. setStatus() posts its own step, so the lists do not change before
        // rowChanged() below uses the index.
        if (completed == KXFileTransferRecord::size(row) && !KXFileTransferRecord::isFinal(status))
            setStatus(KXFileTransferRecord::kFinished, session);
        rowChanged(static_cast<std::size_t>(index));
    });
}

// Every end of a listed transfer passes through here: the row's status, its copy in the recent
// list and the notice. It runs on a later turn and does nothing if the session has left the list
// by then.
void KXFiletransferWindowController::setStatus(std::int64_t status,
                                               const std::shared_ptr<KXFileTransferSession>& session) {
    post([this, status, session] {
        const std::int64_t index = indexOfSession(session.get());
        if (index < 0) return;
        platform::Value& row = (*m_files)[static_cast<std::size_t>(index)];
        // The first final status stands.
        if (KXFileTransferRecord::isFinal(KXFileTransferRecord::status(row))) return;
        KXFileTransferRecord::setStatus(row, status);
        const std::shared_ptr<KXFileTransfer>& transfer = session->fileTransfer();
        if (!KXFileTransferRecord::way(row)) {
            // A download says why it failed; a finished one may have taken
            // another name than the one it was listed with.
            const auto* offline = dynamic_cast<const KXFileTransferOfflineSession*>(session.get());
            if (status == KXFileTransferRecord::kFailed && offline)
                KXFileTransferRecord::setReason(row, offline->failure());
            if (status == KXFileTransferRecord::kFinished && transfer) KXFileTransferRecord::setPlace(row, *transfer);
        }
        // The copy is made after status, reason and place are set, since the recent row is not
        // updated afterwards. The insert goes into the other array, so the row reference stays
        // valid.
        if (KXFileTransferRecord::isFinal(status)) insertRecentRow(row);
        if (transfer) {
            // A failed download's tip says why, as its row does.
            const std::string reason = KXFileTransferRecord::way(row) || status != KXFileTransferRecord::kFailed
                                           ? std::string()
                                           : KXFileTransferRecord::reasonText(row);
            // Observers run inside this call and may remove or insert rows. Neither the row
            // reference nor the old index may be used after it.
            kxWindowPostEnded(notificationCenter(), transfer->isUpload, status, {transfer, reason});
        }
        // The notification's observers may have changed the lists.
        const std::int64_t now = indexOfSession(session.get());
        if (now >= 0) rowChanged(static_cast<std::size_t>(now));
    });
}

// ---- what the main window calls ----

void KXFiletransferWindowController::startFiletransfer(const std::shared_ptr<KXFileTransferSession>& session) {
    // A session without a description has nothing to make a row from and is ignored. Otherwise it
    // is listed at the top at once, the window comes forward on the next turn, and an upload
    // starts by itself after kUploadStartDelay.
    if (!session || !session->fileTransfer()) return;
    bindLists();
    m_started.push_back(session);
    platform::Value row = KXFileTransferRecord::makeRow(*session->fileTransfer());
    observe(session);
    // The new row is where the user looks: a window left on the recent list
    // would come forward without it.
    showCurrent();
    // showCurrent() has made the current list the shown one, so the insert can be announced
    // without the check that insertRecentRow() needs. Row and session both go in at 0 to stay
    // paired.
    m_model->beginInsert(0, 0);
    m_files->insert(m_files->begin(), std::move(row));
    m_sessionArray->insert(m_sessionArray->begin(), session);
    m_model->endInsert();
    if (m_window) m_window->setSelectedToolbarItem("currentTransfer");
    const bool upload = session->fileTransfer()->isUpload;
    post([this, session, upload] {
        showWindow();
        if (!upload) return;  // an offered download waits for the user
        postAfter(kUploadStartDelay, [this, session] {
            // Only a session still listed, Ready, with a Ready row.
            const std::int64_t index = indexOfSession(session.get());
            if (index < 0) return;
            platform::Value& row = (*m_files)[static_cast<std::size_t>(index)];
            // During the delay the user may have started, cancelled or removed the upload.
            // Starting it only when both are Ready prevents a second start.
            if (KXFileTransferRecord::status(row) != KXFileTransferRecord::kReady ||
                session->status() != kKXWindowSessionReady)
                return;
            KXFileTransferRecord::setStatus(row, KXFileTransferRecord::kTransferring);
            rowChanged(static_cast<std::size_t>(index));
            actionTurnedToCancel(session.get());
            session->start();
        });
    });
}

// The window is not owned and may be null; each use in this file tests it.
void KXFiletransferWindowController::setWindow(KXFiletransferWindow* window) { m_window = window; }

void KXFiletransferWindowController::showWindow() {
    ++m_shown;
    // The first showing counts as loading, so the observer in windowDidLoad() is registered once
    // however often the window is shown.
    if (!m_windowLoaded) windowDidLoad();
    if (m_window) m_window->showWindow();
}

void KXFiletransferWindowController::windowDidLoad() {
    m_windowLoaded = true;
    // Listening begins with the first showing of the window and ends in the destructor.
    m_cancelAllObserver = platform::observe<KXCancelAllFileTransfers>(
        notificationCenter(), [this](const KXCancelAllFileTransfers& notice) { handlercancelAllFileTransfer(notice); });
    if (m_window) m_window->setToolbarImages(!m_isRecent);
}

// ---- commands ----

void KXFiletransferWindowController::showCurrent() {
    if (!m_isRecent) return;
    // The flag decides which array the model reads, so it changes between beginReset() and
    // endReset().
    m_model->beginReset();
    m_isRecent = false;
    m_model->endReset();
    if (m_window) m_window->setToolbarImages(true);
}

void KXFiletransferWindowController::showRecent() {
    if (m_isRecent) return;
    bindLists();
    m_model->beginReset();
    m_isRecent = true;
    m_model->endReset();
    // m_isRecent is already set, so these removals from the hidden current list send the model
    // nothing.
    removeFinishTransfer();
    if (m_window) m_window->setToolbarImages(false);
}

void KXFiletransferWindowController::rightMouseUp(std::int64_t row) {
    // Stored before the range check because the menu commands carry no row and act on this one. A
    // click outside the rows stores it too but opens no menu, and each command checks the range
    // again.
    m_selectedRow = row;
    trace("right mouse Up " + std::to_string(row));
    const platform::Array& rows = shownRows();
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return;
    const platform::Value& record = rows[static_cast<std::size_t>(row)];
    const std::int64_t status = KXFileTransferRecord::status(record);
    // A download has a file to show only once it is finished.
    const bool hasFile = KXFileTransferRecord::way(record) || status == KXFileTransferRecord::kFinished;
    KXFiletransferWindow::MenuState menu;
    menu.open = hasFile;
    menu.showInFinder = hasFile;
    if (m_isRecent) {
        menu.menu = KXFiletransferWindow::Menu::Session;
    } else {
        menu.menu = KXFiletransferWindow::Menu::Current;
        // Stop and remove exclude each other: a running transfer has to be stopped before the menu
        // offers to take it off the list.
        menu.removeFromeList = status != KXFileTransferRecord::kTransferring;
        menu.stop = status == KXFileTransferRecord::kTransferring;
    }
    if (m_window) m_window->popUpMenu(menu);
}

void KXFiletransferWindowController::openFile() {
    const platform::Array& rows = shownRows();
    if (m_selectedRow < 0 || static_cast<std::size_t>(m_selectedRow) >= rows.size()) return;
    if (m_env.openFile) m_env.openFile(KXFileTransferRecord::path(rows[static_cast<std::size_t>(m_selectedRow)]));
}

void KXFiletransferWindowController::openWithFinder() {
    const platform::Array& rows = shownRows();
    if (m_selectedRow < 0 || static_cast<std::size_t>(m_selectedRow) >= rows.size()) return;
    if (m_env.revealFile) m_env.revealFile(KXFileTransferRecord::path(rows[static_cast<std::size_t>(m_selectedRow)]));
}

void KXFiletransferWindowController::stopTransfer(Sender sender, std::int64_t row) {
    if (m_isRecent) return;
    bindLists();
    // A button in a row names its own row, while a menu item means the row last right-clicked. For
    // any other sender the index stays -1 and nothing is stopped.
    std::int64_t index = -1;
    if (sender == Sender::RowView)
        index = row;
    else if (sender == Sender::MenuItem)
        index = m_selectedRow;
    if (index < 0 || static_cast<std::size_t>(index) >= m_sessionArray->size()) return;
    // Only the session is told. The row turns Cancelled when the report comes back through
    // onSessionReport().
    if (const auto& session = (*m_sessionArray)[static_cast<std::size_t>(index)]) session->cancel();
}

void KXFiletransferWindowController::removeFromeList() {
    bindLists();
    if (m_selectedRow < 0) return;
    const auto index = static_cast<std::size_t>(m_selectedRow);
    if (m_isRecent) {
        if (index >= m_recentFiles->size()) return;
        m_model->beginRemove(static_cast<int>(index), static_cast<int>(index));
        m_recentFiles->erase(m_recentFiles->begin() + static_cast<std::ptrdiff_t>(index));
        m_model->endRemove();
        return;
    }
    // The session is let go, not cancelled.
    if (index < m_files->size()) removeCurrentRowAt(index);
}

// The recent list is cleared at once. The current one takes two steps: running transfers are
// cancelled, then ended rows are removed, this time including failed downloads that could be
// retried.
void KXFiletransferWindowController::removeAllList() {
    bindLists();
    if (m_isRecent) {
        m_model->beginReset();
        m_recentFiles->clear();
        m_model->endReset();
        return;
    }
    stopAllTransfer();
    // Cancelled rows get their final status only on a later turn. Removing right away would find
    // them still Transferring and leave them listed.
    postAfter(kRemoveAllDelay, [this] { removeEndedRows(true); });
}

// The one button of a current row. What it does follows from the state: retry a failed download,
// start a Ready session, or cancel a running one.
void KXFiletransferWindowController::mainAction(std::int64_t row) {
    if (m_isRecent) return;
    bindLists();
    if (row < 0 || static_cast<std::size_t>(row) >= m_sessionArray->size()) return;
    const auto index = static_cast<std::size_t>(row);
    // A copy of the pointer, so the session stays alive through this call even if the lists
    // change.
    const std::shared_ptr<KXFileTransferSession> session = (*m_sessionArray)[index];
    if (!session) return;
    // A failed download goes on from what it received.
    if (canRetry(index)) {
        retry(index);
        rowChanged(index);
        return;
    }
    // Any other ended row offers nothing to start or stop.
    if (KXFileTransferRecord::isFinal(KXFileTransferRecord::status((*m_files)[index]))) return;
    switch (session->status()) {
    case kKXWindowSessionReady: {
        bool allThere = true;
        if (const auto& transfer = session->fileTransfer()) {
            // One missing item is enough to refuse the start. A description with no files listed
            // passes the check.
            for (const std::string& url : transfer->files) {
                if (!fileExists(kxWindowPathOfURL(url))) {
                    allThere = false;
                    break;
                }
            }
        }
        if (!allThere) {
            // The session itself is left Ready. Only the row ends, and for an upload setStatus()
            // posts the file-missing notice.
            setStatus(KXFileTransferRecord::kFileMissing, session);
            break;
        }
        actionTurnedToCancel(session.get());
        session->start();
        // Posted after start(), so if start() already reported a failure, that status is queued
        // first. The row is then final and this one is dropped.
        setStatus(KXFileTransferRecord::kTransferring, session);
        break;
    }
    case kKXWindowSessionTransferring:
        // The second click of a double click on the start button.
        if (actionTurnedJustNow(session.get())) {
            trace("cancel ignored within the double-click interval: " + KXFileTransferRecord::name((*m_files)[index]));
            return;
        }
        session->cancel();
        break;
    default: break;
    }
    rowChanged(index);
}

void KXFiletransferWindowController::showFileInFinder(std::int64_t row) {
    const platform::Array& rows = shownRows();
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return;
    const auto index = static_cast<std::size_t>(row);
    const platform::Value& record = rows[index];
    // On an offered download that is still Ready, this button declines the offer, as there is no
    // file to show yet. In every other case it reveals the record's path.
    if (!m_isRecent && KXFileTransferRecord::status(record) == KXFileTransferRecord::kReady &&
        !KXFileTransferRecord::way(record)) {
        // An offered download declined.
        if (index < m_sessionArray->size() && (*m_sessionArray)[index]) (*m_sessionArray)[index]->cancel();
        return;
    }
    if (m_env.revealFile) m_env.revealFile(KXFileTransferRecord::path(record));
}

void KXFiletransferWindowController::stopAllTransfer() {
    bindLists();
    // Cancelling reports synchronously; walk a copy.
    const Sessions sessions = *m_sessionArray;
    // Only running sessions are cancelled. Uploads not yet started and offered downloads stay
    // Ready.
    for (const auto& session : sessions)
        if (session && session->status() == kKXWindowSessionTransferring) session->cancel();
}

void KXFiletransferWindowController::handlercancelAllFileTransfer(const KXCancelAllFileTransfers& notice) {
    stopAllTransfer();
    if (!notice.quitting) return;
    // When quitting, the stopped notice follows after a fixed delay, whether or not anything was
    // running. The delay gives the cancelled rows a chance to reach their final status and post
    // their own notices first.
    postAfter(kStopAllFinishedDelay, [this] { platform::post(notificationCenter(), KXAllTransfersStopped{}); });
}
