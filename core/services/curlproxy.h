#pragma once
// The core's HTTP client for pictures: head images and application icons,
// the pictures of received chats, the uploads of sent ones, and the update
// file. Requests are queued and served by worker threads (one for head
// images, uploads and fetches, kPictureWorkers for chat pictures); a message's
// picture upload runs at once on the sender's thread, or, for group and
// discussion messages, on the send lane (sendAfterUploads), a thread of its
// own that keeps the messages in order behind their uploads.
//
// Threads: the request operations run on their callers' threads (the proxy
// queue's message readers, the application's picture helpers, the update
// check); every queued task runs on a worker; uploadPicture runs on its
// caller; the send lane's uploads and sends run on the lane. Events are
// raised on the thread that finished the work and reach the picture
// delegate on the main thread through imXmppDelegateCenter.
//
// listMutex guards the four task lists, the pending head-image keys, the
// settings, the shares of the disk (pictureshares.h), the senders and
// servers with a picture download running, the disk's state and
// stopRequested. It is held only to add, take or test, never during a
// transfer, a file write or a look at the disk, so a caller never waits for
// the network. It is the class's only lock. start() and stop() are called
// from one controlling thread at a time.
//
// The worker serves its three lists in passes, at most one task of each list
// per pass, so a backlog of one kind never starves the others. Between passes
// it waits only while its lists are empty, until a new request or stop().
//
// Chat-picture downloads are taken fairly (picturequeue.h) by the picture
// workers: senders and their lines in turn, the pictures the log being
// looked at waits for first, a picture queued twice fetched once. One
// picture worker takes only those the log being looked at waits for, so
// that chat always has a worker of its own. The others take any: at most
// one download of a sender at a time; any number from the configured
// picture server (everyone's pictures are there; lines name it by the
// address their senders' clients resolved it to, so a worker resolves it
// too, GlobalConfig::picServerAddress); from any other server
// (a line names its own, and a stranger's may never answer) one download
// at a time, and at most kOtherServerDownloads of them together, so servers
// that hang hold no worker the configured server's pictures need. A failed
// download is tried once more after a pause, which it waits out in the
// queue, holding no worker.
//
// What a sender's pictures may take of the disk is bounded
// (pictureshares.h): a line's pictures together, and a sender's pictures
// fetched while nobody looks at them; a picture passing what kx would ever
// show (Settings::pictureLimit) is cut off. A picture over a bound is not
// kept, and its event says why (PictureOutcome). Nothing is fetched while
// the account folder's disk has less free space than Settings::diskFloor:
// the pictures wait in the queue, a worker looks at the disk again every
// Settings::diskRecheck, and KXPictureDiskLow (picturenotices.h) tells the
// application when fetching stops and when it goes on. A picture is
// written into its file as it comes (never held whole in memory).
//
// stop() cuts the running picture downloads short, their transfers (a stop
// flag their progress checks), so it never waits for a stranger's server's
// timeout; a download cut short goes back into the queue.
//
// Everything taken from the network (JIDs, application ids, picture names,
// picture servers) is checked before it becomes part of a path or a URL; a
// refused download reports -1 without a request. Every file is written to a
// temporary file in the target folder and renamed over the target, and only
// then reported as a success.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/services/picturequeue.h"
#include "core/services/pictureshares.h"
#include "platform/clock.h"

namespace platform {
class DispatchQueue;
}

class CurlProxy {
public:
    // What the head-image kinds mean: the cache file is the id followed by
    // the kind's suffix in the kind's GlobalConfig folder.
    enum HeadImageKind : std::int32_t { BigHead = 0, SmallHead = 1, SmallAppIcon = 2, BigAppIcon = 3 };

    // The code of a chat picture's download event (OnPicDownload:type:code:).
    enum PictureOutcome : std::int64_t {
        PictureFetched = 0,
        PictureFailed = -1,
        // Not fetched: the pictures of its line took their share of the disk.
        PictureLineFull = -2,
        // Not fetched while nobody looks at it: its sender's pictures fetched
        // so took theirs. The log that shows it asks again, and gets it.
        PictureSenderFull = -3,
        // Larger than kx ever shows: cut off, nothing kept.
        PictureTooLarge = -4,
    };

    // Timing and size limits. The defaults are the service's; tests shorten
    // the timing.
    struct Settings {
        // A whole transfer, connection included.
        std::chrono::milliseconds transferTimeout{15000};
        // Before the one retry of a failed upload or download.
        std::chrono::milliseconds uploadRetryPause{1000};
        std::chrono::milliseconds downloadRetryPause{2000};
        // Repeated head-image requests are folded within this window.
        std::chrono::milliseconds pendingWindow{10000};
        // Largest picture taken (downloaded or uploaded): a larger download is
        // cut off as too large (the application decodes none larger either).
        std::size_t pictureLimit = 32u << 20;
        std::size_t headImageLimit = 8u << 20;
        std::size_t updateFileLimit = 1u << 20;
        // What a line's pictures may take of the disk together, and a
        // sender's pictures fetched while nobody looks at them.
        std::uint64_t lineShare = std::uint64_t(64) << 20;
        std::uint64_t unwatchedSenderShare = std::uint64_t(256) << 20;
        // No picture is fetched while the account folder's disk has less
        // free space than this (the stores need it); while it has, a worker
        // looks again this often.
        std::uint64_t diskFloor = std::uint64_t(1) << 30;
        std::chrono::milliseconds diskRecheck{5000};
    };

    // The code and key of an upload, both computed from the framed bytes.
    struct UploadCode {
        std::string code;
        std::string key;
    };

    // libcurl's process-wide set-up. The program's start and each test
    // program call it before any thread is started; instance() calls it too,
    // for callers that were not told (harmless: the installed library's set-up
    // is thread-safe, and only the first call does anything).
    static void globalInit();

    // The one instance of the process, made (and its worker started) on the
    // first call from whichever thread comes first. Never destroyed.
    static CurlProxy& instance();

    virtual ~CurlProxy();
    CurlProxy(const CurlProxy&) = delete;
    CurlProxy& operator=(const CurlProxy&) = delete;

    Settings settings() const;
    // Replaces the settings; the head-image folding starts a new window with
    // no pending keys, and the shares of the disk are counted anew.
    void setSettings(const Settings& settings);

    // How many chat-picture downloads run at once, at most: one worker of
    // these takes only the pictures the log being looked at waits for.
    static constexpr int kPictureWorkers = 6;
    // How many of the others may download from servers other than the
    // configured picture server at once.
    static constexpr int kOtherServerDownloads = 2;

    // Starts the workers unless they run; stop() cuts their transfers short,
    // ends them and waits for them. Queued tasks stay queued.
    void start();
    void stop();

    // Queues the download of a head image or application icon unless the
    // same request (id, size and kind) was queued in the current window.
    void requestHeadImage(const std::string& user, std::int32_t width, std::int32_t height, std::int32_t kind);
    // The service has named its picture server: the requests of the
    // current window made under another one (before it was named, they went
    // to the default) are queued again, as the views asked them once only.
    void headPhotoServerNamed();
    // Queues the fetch of the update file; its body goes to
    // VersionControl::splitHttpReply on the worker, judged with the
    // account's domain given here (without one: the latest check's).
    void requestUpdateFile(const std::string& url);
    void requestUpdateFile(const std::string& url, const std::string& domain);
    // Queues the download of one chat picture into localFolder, in the turn
    // of its uploader and of the line naming it (its id; "" when not known),
    // unless the picture is queued already. A picture the folder already
    // holds under a type a download writes is reported with that type and
    // not fetched again. `watched`: asked for by a chat log the person
    // looks at (the reader of a message asks unwatched), so not bounded by
    // the sender's share of unwatched pictures.
    void requestPicture(const std::string& pictureName, const std::string& localFolder,
                        const std::string& pictureServer, const std::string& uploader, const std::string& downloader,
                        const std::string& line = std::string(), bool watched = false);
    // The pictures the chat log being looked at waits for, in place of the
    // last set: fetched before all others, by a worker of their own. Their
    // senders' chats are looked at: their unwatched share starts again.
    void lookAtPictures(const std::vector<std::string>& pictureNames);
    // Uploads one picture of the user cache folder at once on this thread and
    // returns after OnPicUpload:code: was raised (also when the picture is
    // missing, too small or its name is refused: -1).
    void uploadPicture(const std::string& pictureName, const std::string& uploader, const std::string& extra,
                       std::int32_t downloadCount);
    // Queues the same upload for the worker. Nothing in the client queues
    // uploads; this is the road into the worker's upload step.
    void queueUpload(const std::string& pictureName, const std::string& uploader, std::int32_t downloadCount);
    // Returns at once. On the send lane, after everything queued there
    // before: uploads each picture as uploadPicture does (download count 1),
    // one after the other, then runs `send`, whatever the uploads gave. So a
    // message waits for its own pictures and for the messages queued before
    // it, and messages leave in the order of the calls; neither the caller
    // (the application's main thread) nor the worker waits for a slow
    // picture service. An exception thrown by `send` is reported and dropped.
    void sendAfterUploads(std::vector<std::string> pictures, std::string uploader, std::function<void()> send);
    // Returns once everything queued on the send lane before the call has
    // run (tests, before they take the core apart).
    void waitForSendLane();

    // The header line that asks for a newer copy of the file at `path`
    // ("If-Modified-Since:Mon, 5 Jan 2015 08:09:10 GMT", no blank after the
    // colon: the service expects it so), or "" when there is no such file.
    static std::string ifModifiedSince(const std::string& path);

    // "bmp", "gif", "png", "jpg", "ico" by the first bytes, else "unknown".
    static std::string imageTypeOf(const std::string& bytes);
    // Frames picture bytes for the wire: the rotation count in five digits,
    // the bytes rotated left by it, the type right-aligned in ten characters
    // padded with "#". The count depends on the length only. False (bytes
    // untouched) for fewer than four bytes, which have no valid count.
    static bool scrambleData(std::string& bytes, const std::string& type);
    // Restores framed bytes. False (bytes untouched) when the text is not a
    // frame: under 15 bytes, a prefix that is not five digits, or a count
    // larger than the bytes it rotates.
    static bool unscrambleData(std::string& bytes);
    // Both empty for empty input.
    static UploadCode makeUploadCode(const std::string& framed);
    // The number in decimal, left-padded with "0" to width.
    static std::string padNumber(std::int64_t number, int width);
    // The whole file; empty when it is missing, unreadable or empty.
    static std::string readFile(const std::string& path);
    // Whether a name from the network may become part of a file name: not
    // empty, no "/" or NUL, and not starting with "." (no way out of the
    // folder, no hidden file). The worker refuses downloads under any other
    // name; the application checks head-image ids by the same rule before it
    // builds a path.
    static bool isSafeFileName(const std::string& name);
    // The text after the last "." lower-cased, "jpeg" as "jpg"; "" without a ".".
    static std::string fileExtension(const std::string& name);

private:
    struct HeadImageTask {
        std::string user;
        std::int32_t width;
        std::int32_t height;
        std::int32_t kind;
    };
    struct PictureUploadTask {
        std::string pictureName;
        std::string uploader;
        std::int32_t downloadCount;
    };
    struct FetchTask {
        std::string url;
        std::string kind;
        std::optional<std::string> domain;
    };
    // Fields kept apart: ("a1", 23) and ("a", 123) are different requests.
    using PendingKey = std::tuple<std::string, std::int32_t, std::int32_t, std::int32_t>;

    CurlProxy();

    // How one picture download ended.
    struct PictureDownload {
        enum class End {
            Report,   // raise the event with `code` (and `type`)
            Retry,    // the transfer failed the first time: again after the pause
            Stopped,  // cut short by stop(): queued again
            DiskLow,  // below the disk's floor: queued again, fetching waits
            Dropped,  // a failure inside the worker: no event
        };
        End end = End::Dropped;
        std::int64_t code = PictureFailed;
        std::string type;
        std::uint64_t written = 0;
        // The share a cut reached, filled from now on.
        std::optional<PictureShares::Bound> filled;
        // The disk was looked at and had room.
        bool hadRoom = false;
    };

    void workerLoop();
    // A picture worker, until stop(): one download at a time; `lookedAtOnly`:
    // the worker of the pictures the log being looked at waits for.
    void pictureWorkerLoop(bool lookedAtOnly);
    // The worker's steps; each takes at most one task and says whether it did.
    bool runHeadImageDownloads();
    bool runUploads();
    bool runFetches();

    // Takes the first task of a list under the lock; null when it is empty.
    template <class Task>
    std::unique_ptr<Task> takeFirst(std::deque<std::unique_ptr<Task>>& list);
    template <class Task>
    void append(std::deque<std::unique_ptr<Task>>& list, std::unique_ptr<Task> task);
    bool hasQueuedWork() const;  // the worker's lists; listMutex held
    // Empties the pending keys once the window has passed (listMutex held).
    void clearPendingHeadImages(platform::Clock::time_point now);

    void downloadHeadImage(const HeadImageTask& task, const Settings& settings);
    // One attempt at a picture, within the room its shares leave.
    PictureDownload downloadPicture(const PictureRequest& task, const Settings& settings, PictureShares::Room share,
                                    bool knownTooLarge);
    // What the picture workers do with a download's end (listMutex held):
    // the shares, the queue, the disk's state. Whether to raise the event.
    bool settleDownload(PictureRequest task, const PictureDownload& download, const Settings& settings);
    // The upload routine of both roads; returns the reported code.
    int performUpload(const std::string& pictureName, const std::string& uploader, std::int32_t downloadCount,
                      const Settings& settings);

    static void reportHeadPicDownload(const std::string& user, std::int32_t kind);
    static void reportPicUpload(const std::string& pictureName, std::int64_t code);
    static void reportPicDownload(const std::string& pictureName, const std::string& type, std::int64_t code);

    mutable std::mutex listMutex;
    std::condition_variable m_wake;  // new work or stop, under listMutex
    // The requests of the current window, each with the picture server
    // it was made under.
    std::map<PendingKey, std::string> pendingHeadImages;
    std::optional<platform::Clock::time_point> m_pendingSince;
    std::deque<std::unique_ptr<HeadImageTask>> headImageTasks;
    PictureQueue downloadTasks;
    std::deque<std::unique_ptr<PictureUploadTask>> uploadTasks;
    std::deque<std::unique_ptr<FetchTask>> fetchTasks;
    Settings m_settings;
    bool stopRequested = false;
    // stopRequested for the transfers' progress checks, read without the lock.
    std::atomic<bool> m_stopping{false};
    PictureShares m_shares;
    // The senders (uploaders) of the running downloads, the servers other
    // than the configured one they download from, and how many of those
    // downloads the workers that take any picture run.
    std::set<std::string> m_busySenders;
    std::set<std::string> m_busyServers;
    int m_otherServerDownloads = 0;
    // Below the disk's floor: nothing is taken before the time to look again.
    bool m_diskLow = false;
    PictureRequest::Clock::time_point m_diskRecheckAt{};
    // A line named another server than the configured one, not yet
    // resolved; when a worker may look it up again.
    bool m_serverLookupWanted = false;
    static constexpr std::chrono::minutes kServerLookupInterval{1};
    PictureRequest::Clock::time_point m_nextServerLookup{};
    std::thread workerThread;
    struct PictureWorker {
        std::thread thread;
        bool lookedAtOnly;
    };
    std::vector<PictureWorker> m_pictureWorkers;
    // The send lane: made with the object, never stopped (the object lives
    // for the process).
    std::shared_ptr<platform::DispatchQueue> m_sendLane;
};

// The lists are reached from several facets of the class, so the two list
// helpers live here, where each of them sees them.
template <class Task>
std::unique_ptr<Task> CurlProxy::takeFirst(std::deque<std::unique_ptr<Task>>& list) {
    std::lock_guard<std::mutex> lock(listMutex);
    if (list.empty()) return nullptr;
    std::unique_ptr<Task> task = std::move(list.front());
    list.pop_front();
    return task;
}

template <class Task>
void CurlProxy::append(std::deque<std::unique_ptr<Task>>& list, std::unique_ptr<Task> task) {
    std::lock_guard<std::mutex> lock(listMutex);
    list.push_back(std::move(task));
    m_wake.notify_all();
}
