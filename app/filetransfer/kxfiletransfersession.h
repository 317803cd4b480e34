#pragma once
// The session the transfer window lists, starts, cancels and observes: one
// upload or one download of the offline-file service. It keeps the status
// and the progress count of KXFileTransferSession and hands the moving of
// bytes to a KXFileTransferWork, the upload or the download, which reports
// back on the main thread.
//
// Status (the session's own numbers):
//   1 Ready         made, not started
//   2 Transferring  started
//   3 Complete      the work confirmed the whole transfer (totalBytes equals
//                   the description's filePacketSize); the window keys its
//                   rows on the count and ignores this value
//   4 Failed        the work failed (failure() says why)
//   5 Cancelled     cancel() before the transfer ended
// The first of 3, 4 and 5 stands: a complete or failed session is not
// cancelled, a cancelled one does not fail, and once it ended no progress
// reaches observers. A session is started at most once; only retry() leaves
// Failed, for a work that can go on from what it moved (a download), and
// makes it Transferring again. Completion always ends with a report of the
// count at the packet size, also when the count stood there already without
// a report (a zero-byte transfer).
//
// Once ended, a session lets go of its work (the worker thread, the HTTP
// handle, open files) on a later turn of the main loop, never inside one of
// the work's own reports; a failed one that can retry keeps it (the work
// itself has let go of its thread, connection and files). The session
// itself stays as small as its description and status.
//
// All of it runs on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/filetransfer/kxtransferengine.h"
#include "app/storage/services/kxfiletransfer.h"
#include "platform/object.h"

// The upload or the download of one description.
class KXFileTransferWork {
public:
    // What the work reports, each on the main thread and in order.
    struct Reports {
        // Bytes of the transfer stream moved so far and the readable speed.
        std::function<void(std::uint64_t totalBytes, const std::string& speed)> progress;
        // The whole stream is where it belongs (the server confirmed it, or
        // every byte was received and written).
        std::function<void()> completed;
        std::function<void(const KXTransferFailure& failure)> failed;
    };
    virtual ~KXFileTransferWork() = default;
    // Bytes already in place before the start (a download resuming a partial
    // copy); 0 by default.
    virtual std::uint64_t initialTotalBytes() const { return 0; }
    // Called once. Reports may come until cancel() returns.
    virtual void start(Reports reports) = 0;
    // Stops the transfer; no report is delivered after it.
    virtual void cancel() = 0;
    virtual void pause() {}
    // After a failure: whether the transfer can go on from what it moved,
    // and going on (reports as after start). No by default.
    virtual bool canRetry() const { return false; }
    virtual bool retry() { return false; }
};

class KXFileTransferOfflineSession : public KXFileTransferSession {
public:
    static constexpr std::int32_t kReady = 1;
    static constexpr std::int32_t kTransferring = 2;
    static constexpr std::int32_t kComplete = 3;
    static constexpr std::int32_t kFailed = 4;
    static constexpr std::int32_t kCancelled = 5;

    // Makes the work of a description; null when it cannot be set up (an
    // upload whose identity cannot be formed), and then there is no session.
    using WorkMaker = std::function<std::unique_ptr<KXFileTransferWork>(const std::shared_ptr<KXFileTransfer>&)>;

    // A session of the description with the work `maker` makes; null when
    // the maker gives none.
    static std::shared_ptr<KXFileTransferOfflineSession> create(const std::shared_ptr<KXFileTransfer>& transfer,
                                                                const WorkMaker& maker);
    // Installs the factory of KXFileTransferSession that makes these
    // sessions with `maker` (an empty maker restores the plain sessions).
    static void installFactory(WorkMaker maker);

    KXFileTransferOfflineSession(std::shared_ptr<KXFileTransfer> transfer, std::unique_ptr<KXFileTransferWork> work);
    ~KXFileTransferOfflineSession() override;

    void start() override;
    void cancel() override;
    void pause() override;
    std::optional<std::string> speed() const override { return m_speed; }
    // A failed session whose work can go on: Transferring again, the work
    // resumed; true when it did.
    bool canRetry() const;
    bool retry();

    // ---- what nothing in the client calls ----
    // A plain session (it only holds its description: starting, cancelling
    // and pausing it do nothing) of an upload of `files` (file URLs, in the
    // order chosen): status 0, no speed, no identity formed; its
    // description is an upload whose fileName is the first item's last
    // path component and whose files are `files`. Null for no files: there
    // is nothing to upload and nothing to name it by.
    static std::shared_ptr<KXFileTransferSession> createUploadSessionWithFiles(const std::vector<std::string>& files);
    // The upload said to have failed, by whoever calls it: its requests stop
    // at once (none reports afterwards); on a later turn of the main loop
    // the count goes back to 0, KXUploadfileFailed is posted with `object`
    // on the process's centre, and an upload whose requests were stopped
    // while it ran ends Failed, as a request cut short ends it. A session
    // that ended by then keeps its count and its status (a cancel in
    // between stands); one not started, and a download, have no request
    // to stop and keep their status.
    void handleUploadfileFailed(platform::ObjectRef object);

    bool isStarted() const { return m_isStarted; }
    bool isEnded() const;
    // Whether the session still holds its work (it lets go once it ended).
    bool holdsWork() const { return m_work != nullptr; }
    // The work's failure text, when it failed, and the failure itself.
    const std::optional<std::string>& error() const { return m_error; }
    const KXTransferFailure& failure() const { return m_failure; }

private:
    void onProgress(std::uint64_t totalBytes, const std::string& speed);
    void onCompleted();
    void onFailed(const KXTransferFailure& failure);
    void releaseWorkLater();

    std::unique_ptr<KXFileTransferWork> m_work;
    bool m_isStarted = false;
    // A count was reported since the start.
    bool m_countReported = false;
    // handleUploadfileFailed stopped the requests of the running upload.
    bool m_requestsStopped = false;
    std::optional<std::string> m_speed;
    std::optional<std::string> m_error;
    KXTransferFailure m_failure;
    // Reports queued by the work may outlive the session.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The queue of sessions that nothing in the client obtains: adding a
// session starts it, removing one cancels it when it was added.
class KXFileTransferSessionManager {
public:
    static KXFileTransferSessionManager& defaultSessionManager();

    // Ignored for a null session or one already added.
    void addSession(const std::shared_ptr<KXFileTransferSession>& session);
    // Ignored for a session that was not added.
    void removeSession(const std::shared_ptr<KXFileTransferSession>& session);
    std::size_t sessionCount() const { return m_sessions.size(); }

private:
    std::vector<std::shared_ptr<KXFileTransferSession>> m_sessions;
};

class KXClientConfig;
class KXServiceCenter;

// The sessions of the running client: uploads and downloads of the
// offline-file engine (KXUploadSession, KXDownloadSession).
class KXFileTransferEngineSessions {
public:
    // The work of a description. An upload forms its identity at once (no
    // work, hence no session, when it cannot) and reads the server, port
    // and password when it starts, since a session restored at login is
    // made before the service sends them. A restored upload whose items no
    // longer have the size it was listed with keeps what it listed and
    // fails when started. A download picks its target at
    // once, in the centre's download folder, resuming only partial copies
    // recorded in the account folder.
    static KXFileTransferOfflineSession::WorkMaker workMaker(KXServiceCenter& center, KXClientConfig& config);
    // KXFileTransferOfflineSession::installFactory with that maker, on the
    // process's centre and configuration.
    static void install();
    // The record of partial downloads in the account folder (empty: none).
    static std::string partialRecordPath(KXServiceCenter& center);
};
