#pragma once
// Where the pictures of chat messages live and how they are read. A picture
// id (a UUID text from a message body) names a file "<id>.<type>" in the
// signed-in user's per-account folder. Ids come from peers, so an id that is
// not a plain file name (empty, holding "/" or NUL, or starting with ".") is
// never turned into a path: every lookup answers none for it and the chat
// log shows it as text.
//
// Main thread. The lookups only test for files and read headers; pictures
// decode within the bounds of kxpictureloader.h.
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/kxpictureloader.h"

class KXMessageData;

class KXChatImageHelper {
public:
    // True when `uuid` may name a file in the per-account folder.
    static bool isPlainPictureId(const QString& uuid);

    // The per-account folder with a trailing "/", or empty before login.
    // Tests set a folder of their own (an empty text goes back to the
    // service centre's).
    static QString accountFolder();
    static void setAccountFolder(const QString& folder);

    // The picture ids of a message the log walks: those of `piclist` that
    // are plain file names and occur in `shown` (the part of the body the
    // log shows), each once, in order, at most kMostPictureIds of them
    // among the list's first 2 * kMostPictureIds. A real line names far
    // fewer; a line naming thousands costs no more than a hundred.
    static QStringList shownPictureIds(const QString& shown, const std::vector<std::string>& piclist);

    // The full path of the picture file of `uuid`: "<id>.<type>" when
    // `type` is given and exists, else the first existing "<id>.<type>" of
    // the types a download writes or a sent picture is stored as (jpg,
    // png, gif, bmp, ico, jpeg); none otherwise.
    static std::optional<QString> getLocalChatImageFilePathWithUUID(const QString& uuid,
                                                                    const std::optional<QString>& type);
    // The picture of `uuid` from "<id>.png", ".jpg", ".bmp" or ".gif" (the
    // first that exists), decoded; null when none exists or decodes.
    static QImage getLocalChatImageWithUUID(const QString& uuid);
    // Queues a download of the picture into the per-account folder through
    // the core's picture worker; the result arrives as
    // "chatImageDidDownload". Ids that are not plain file names and empty
    // texts queue nothing. The request is a chat log's, which the person
    // looks at: the core does not hold it to the sender's share of pictures
    // fetched while nobody looks.
    void getServiceChatImageFileWithUUID(const QString& uuid, const QString& picServer, const QString& sendJID,
                                         const QString& toJID, const QString& line = QString());

    // The picture in `path`, decoded whole within the bounds of
    // kxpictureloader.h; null when the file is missing, beyond them or not a
    // picture.
    static QImage decodeImage(const QString& path);

    // The size the picture in `path` shows at, from its header (read once
    // per file): the size of the frame saying why beyond the bounds or when
    // its decoder refused it, the placeholder's size when the file is
    // missing or not a picture.
    static QSize shownImageSize(const QString& path);

    // What a picture beyond the bounds shows: a frame saying "Picture too
    // large to show" and that a double click opens it.
    static constexpr int kTooLargeWidth = 250;
    static constexpr int kTooLargeHeight = 64;
    static QImage tooLargeImage();
    // The same frame for a picture its decoder could not read (damaged):
    // "Picture could not be read".
    static QImage unreadableImage();
    // The frame a picture of `state` shows instead of itself (TooLarge,
    // Unreadable); null for the others.
    static QImage refusalImage(KXPictureInfo::State state);

    // Why the core did not fetch a picture, by its download's outcome
    // (CurlProxy::PictureOutcome), shown in place of the placeholder for
    // good: a frame as the too-large one's, its surface a shade darker
    // (kNotFetchedSurface), saying "Picture too large to show" or that the
    // line's pictures passed their share, and that nothing was downloaded.
    // A null image for an outcome that shows no reason: a picture fetched,
    // a failure (asked for again), or the sender's share of pictures
    // fetched while nobody looks (a log shown asks for itself, and gets it).
    static QImage notFetchedImage(std::int64_t outcome);
    static constexpr QRgb kNotFetchedSurface = 0xffeceef1;

    // The placeholder shown while a picture is missing: the bytes of
    // "sendingBmp.gif" and the decoded picture.
    static QByteArray placeholderGifBytes();
    static QImage placeholderImage();
};

// The received pictures the chat log shows as placeholders, asked for again
// until they arrive: a download the core queued when the message came may
// have failed (one time-out lost the picture for good, in the history too),
// and a message from the history or a parked log has none queued at all.
//
// One request per id at a time, through the core's picture worker
// (KXChatImageHelper::getServiceChatImageFileWithUUID), never for the
// user's own messages, never while the picture's file is there. The answer
// is the "chatImageDidDownload" the log swaps its placeholders on; after a
// failure the id is asked for again later, 5 s after the first failure and
// twice as long after each further one (at most 5 min), up to kRetries
// times; the log asks again when it shows the picture again.
//
// Main thread only.
class KXChatPictureDownloads {
public:
    struct Request {
        QString uuid;
        QString picServer;
        QString sender;    // the uploader: the sender's JID node
        QString receiver;  // the downloader: the user's own JID node
        QString line;      // the id of the line naming it
    };
    using Queue = std::function<void(const Request&)>;

    static constexpr int kRetries = 8;
    static constexpr std::chrono::milliseconds kFirstRetry{5000};
    static constexpr std::chrono::milliseconds kLongestRetry{300000};

    // The process's tracker; it observes "chatImageDidDownload".
    static KXChatPictureDownloads& shared();

    KXChatPictureDownloads();
    ~KXChatPictureDownloads();
    KXChatPictureDownloads(const KXChatPictureDownloads&) = delete;
    KXChatPictureDownloads& operator=(const KXChatPictureDownloads&) = delete;

    // A message the log shows: the pictures it shows as placeholders (their
    // files just looked for and missing) are asked for, unless the message
    // is the user's own (a record stored without a picture server takes
    // the configured one). The downloader is the signed-in user (the
    // service centre's JID).
    void wantPicturesOf(const KXMessageData& message, const QStringList& missing);
    // One picture (an id that is not a plain file name asks for nothing);
    // its file is looked for first unless the caller just did.
    void want(const Request& request, bool lookedFor = false);
    // The pictures the log being looked at waits for, in place of the last
    // set: the core's picture worker fetches them before all others.
    void lookAt(const QSet<QString>& ids);
    // A log with this placeholder is shown again: asked for at once (the
    // failures counted so far are forgotten) unless a request is out.
    void wantAgain(const QString& uuid);
    // The worker's answer for `uuid`; success means its file is there.
    void answered(const QString& uuid, bool succeeded);
    // The worker will not fetch `uuid` (CurlProxy::PictureOutcome): it is
    // not asked for again until a log shows it again.
    void refused(const QString& uuid);

    // Whether a request of ours for the id is out (tests).
    bool isOutstanding(const QString& uuid) const;
    // How the requests are made (tests; empty: the core's picture worker).
    void setQueue(Queue queue) { m_queue = std::move(queue); }
    // Where the looked-at pictures go (tests; empty: the core's picture
    // worker, unless requests go to a test's queue).
    using LookAt = std::function<void(const std::vector<std::string>&)>;
    void setLookAt(LookAt lookAt) { m_lookAt = std::move(lookAt); }
    // Forgets every id; retries already scheduled find nothing (tests).
    void clear() { m_entries.clear(); }

private:
    struct Entry {
        Request request;
        bool outstanding = false;
        bool retryPending = false;
        int failures = 0;
    };
    void ask(Entry& entry);
    void retry(const QString& uuid);

    QHash<QString, Entry> m_entries;
    Queue m_queue;
    LookAt m_lookAt;
    std::uint64_t m_observer = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
