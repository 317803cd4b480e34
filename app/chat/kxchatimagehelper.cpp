/*
 * Maps picture ids to files in the account folder, draws the frames shown in place of pictures,
 * and keeps asking for received pictures that are missing. An id becomes a path only after the
 * plain-name check and only when a folder is known. The download tracker holds one entry per id: a
 * want leads to ask, which hands the request to the picture worker, and the notice observed in the
 * constructor leads back to answered or refused. A failure schedules a retry on the main loop; an
 * entry goes once its picture's file is found.
 */
#include "app/chat/kxchatimagehelper.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>

#include "app/chat/kxchatnotices.h"
#include "app/chat/kxpictureloader.h"
#include "app/common/kxtext.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/services/curlproxy.h"
#include "core/utility/fontmarkup.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

// Q_INIT_RESOURCE declares an external function and so cannot be used inside a namespace, which is
// why this stands at file scope.
static void kxChatImageHelperInitResources() { Q_INIT_RESOURCE(kxchatpictures); }

namespace {

// Returned by reference so that setAccountFolder writes the same text accountFolder reads; being
// local, it is built at first use, whatever the order of static initialisation.
QString& kxChatImageFolderOverride() {
    static QString folder;
    return folder;
}

// The base path "<folder><id>" of a plain id, empty otherwise.
QString kxChatImageBasePath(const QString& uuid) {
    // Checked before the folder is asked for, so an id such as "../x" is never joined to a path.
    // Callers read the empty result as "no file".
    if (!KXChatImageHelper::isPlainPictureId(uuid)) return {};
    const QString folder = KXChatImageHelper::accountFolder();
    if (folder.isEmpty()) return {};
    return folder + uuid;
}

// A directory that happens to be named "<id>.jpg" does not count as a picture.
bool kxChatImageIsFile(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

}  // namespace

bool KXChatImageHelper::isPlainPictureId(const QString& uuid) {
    // The leading dot rules out "." and ".."; dots further in are fine, so "a.b" passes this line
    // and the loop below.
    if (uuid.isEmpty() || uuid.startsWith(QLatin1Char('.'))) return false;
    for (const QChar c : uuid) {
        if (c == QLatin1Char('/') || c == QChar(0)) return false;
    }
    return true;
}

QString KXChatImageHelper::accountFolder() {
    QString folder = kxChatImageFolderOverride();
    if (folder.isEmpty()) {
        // Asked on each call and not kept, so the result follows the service centre's current
        // user.
        const auto path = KXServiceCenter::defualtCenter().currentUserCacheDirectoryPath();
        if (path) folder = QString::fromStdString(*path);
    }
    // An empty folder must stay empty: with a slash added it would become "/", the root, and
    // callers testing isEmpty() would no longer notice that there is no folder.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

void KXChatImageHelper::setAccountFolder(const QString& folder) { kxChatImageFolderOverride() = folder; }

std::optional<QString> KXChatImageHelper::getLocalChatImageFilePathWithUUID(const QString& uuid,
                                                                            const std::optional<QString>& type) {
    const QString base = kxChatImageBasePath(uuid);
    if (base.isEmpty()) return std::nullopt;
    // A type is an extension, never a path of its own.
    if (type && isPlainPictureId(*type)) {
        const QString path = base + QLatin1Char('.') + *type;
        if (kxChatImageIsFile(path)) return path;
    }
    // The types the folder's pictures have: what a download writes, and
    // what a sent picture is stored as. Each look is a file-system call:
    // not one for every format Qt reads.
    for (const char* extension : {".jpg", ".png", ".gif", ".bmp", ".ico", ".jpeg"}) {
        // The order decides when an id has several files: with both "<id>.jpg" and "<id>.png" this
        // gives the jpg, while getLocalChatImageWithUUID looks for the png first.
        const QString path = base + QLatin1String(extension);
        if (kxChatImageIsFile(path)) return path;
    }
    return std::nullopt;
}

QStringList KXChatImageHelper::shownPictureIds(const QString& shown, const std::vector<std::string>& piclist) {
    QStringList ids;
    // This bounds the entries looked at, skipped ones included; the loop's second condition bounds
    // the ids kept. Together they limit the text searches below, however long the list is.
    const std::size_t walked = std::min(piclist.size(), 2 * kMostPictureIds);
    for (std::size_t i = 0; i < walked && std::size_t(ids.size()) < kMostPictureIds; ++i) {
        const QString id = QString::fromStdString(piclist[i]);
        // The list {"a1", "a1", "b/2", "c3"} with "see a1" shown gives just "a1": the second is a
        // duplicate, the third not plain, the fourth not shown. The match is by substring, so "a1"
        // also counts when the text holds "a12".
        if (!isPlainPictureId(id) || ids.contains(id) || !shown.contains(id)) continue;
        ids << id;
    }
    return ids;
}

QImage KXChatImageHelper::getLocalChatImageWithUUID(const QString& uuid) {
    const QString base = kxChatImageBasePath(uuid);
    if (base.isEmpty()) return {};
    for (const char* extension : {".png", ".jpg", ".bmp", ".gif"}) {
        const QString path = base + QLatin1String(extension);
        // The first existing file settles the result: if it does not decode, the null image is
        // returned and no further extension is tried.
        if (kxChatImageIsFile(path)) return decodeImage(path);
    }
    return {};
}

void KXChatImageHelper::getServiceChatImageFileWithUUID(const QString& uuid, const QString& picServer,
                                                        const QString& sendJID, const QString& toJID,
                                                        const QString& line) {
    // Nothing is queued here and the caller is not told. The tracker's want() tests the same
    // conditions before it marks an entry as outstanding, so that it does not wait for an answer
    // to a request that was not made.
    if (!isPlainPictureId(uuid) || picServer.isEmpty()) return;
    const QString folder = accountFolder();
    if (folder.isEmpty()) return;
    CurlProxy::instance().requestPicture(uuid.toStdString(), folder.toStdString(), picServer.toStdString(),
                                         sendJID.toStdString(), toJID.toStdString(), line.toStdString(), true);
}

QImage KXChatImageHelper::decodeImage(const QString& path) { return kxDecodePictureFile(path, QSize()); }

QSize KXChatImageHelper::shownImageSize(const QString& path) {
    const KXPictureInfo info = kxPictureInfo(path);
    if (info.state == KXPictureInfo::State::Ok) return info.size;
    // A refused picture takes its frame's 250 x 64; the remaining states give a null image here
    // and so fall to the placeholder's size.
    const QImage refusal = refusalImage(info.state);
    return refusal.isNull() ? placeholderImage().size() : refusal.size();
}

QImage KXChatImageHelper::refusalImage(KXPictureInfo::State state) {
    if (state == KXPictureInfo::State::TooLarge) return tooLargeImage();
    if (state == KXPictureInfo::State::Unreadable) return unreadableImage();
    return {};
}

namespace {

// The frame shown in a picture's place when kx shows none: a picture's
// outline, a title and a line below it, on a pale surface.
QImage kxChatPictureNotice(QColor surface, const std::string& title, const std::string& detail) {
    QImage drawn(KXChatImageHelper::kTooLargeWidth, KXChatImageHelper::kTooLargeHeight,
                 QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size starts with undefined pixels; the fill also keeps the corners
    // outside the rounded frame clear.
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xb8, 0xbc, 0xc4), 1, Qt::DashLine));
    painter.setBrush(surface);
    // The half-pixel inset centres the 1-pixel pen inside the image: the outline runs from 0.5 to
    // 249.5 across and 0.5 to 63.5 down, so no side is cut off.
    painter.drawRoundedRect(QRectF(drawn.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    // A small picture's outline: a frame, a sun and a hill.
    const QRectF frame(14, 18, 34, 28);
    painter.setPen(QPen(QColor(0x8a, 0x90, 0x9c), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 3, 3);
    painter.drawEllipse(QPointF(frame.left() + 9, frame.top() + 9), 3, 3);
    // The frame spans 14 to 48 across and 18 to 46 down, so the hill runs through (17, 43), (28,
    // 31), (36, 38) and (45, 43).
    painter.drawPolyline(
        QPolygonF({QPointF(frame.left() + 3, frame.bottom() - 3), QPointF(frame.left() + 14, frame.top() + 13),
                   QPointF(frame.left() + 22, frame.bottom() - 8), QPointF(frame.right() - 3, frame.bottom() - 3)}));
    // Fonts need the GUI application; without one (tests) the frame only.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const int width = KXChatImageHelper::kTooLargeWidth;
        QFont font = painter.font();
        font.setPixelSize(13);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(0x40, 0x44, 0x4c));
        // The text starts at 60, clear of the outline ending at 48, and is 250 - 66 = 184 wide,
        // which leaves 6 pixels at the right edge.
        painter.drawText(QRectF(60, 12, width - 66, 20), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(title));
        font.setBold(false);
        font.setPixelSize(12);
        // The painter holds its own copy of the font, so the changed size and weight count only
        // once it is set again.
        painter.setFont(font);
        painter.setPen(QColor(0x70, 0x74, 0x7c));
        painter.drawText(QRectF(60, 34, width - 66, 18), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(detail));
    }
    return drawn;
}

}  // namespace

QImage KXChatImageHelper::tooLargeImage() {
    // Drawn at the first call and kept for the process, with the texts as they were then.
    static const QImage image = kxChatPictureNotice(QColor(0xf6, 0xf7, 0xf9), kxText("Picture too large to show"),
                                                    kxText("Double-click to open it"));
    return image;
}

QImage KXChatImageHelper::unreadableImage() {
    static const QImage image = kxChatPictureNotice(QColor(0xf6, 0xf7, 0xf9), kxText("Picture could not be read"),
                                                    kxText("Double-click to open it"));
    return image;
}

QImage KXChatImageHelper::notFetchedImage(std::int64_t outcome) {
    // Both frames are built at the first call whatever the outcome, even one that returns a null
    // image.
    static const QImage tooLarge = kxChatPictureNotice(
        QColor::fromRgb(kNotFetchedSurface), kxText("Picture too large to show"), kxText("picture not downloaded"));
    static const QImage lineFull =
        kxChatPictureNotice(QColor::fromRgb(kNotFetchedSurface), kxText("picture not downloaded title"),
                            kxText("picture line share passed"));
    switch (outcome) {
    case CurlProxy::PictureTooLarge: return tooLarge;
    case CurlProxy::PictureLineFull: return lineFull;
    // The download observer takes this null image to mean "not refused" and goes on to treat the
    // notice as a success or a failure.
    default: return {};
    }
}

QByteArray KXChatImageHelper::placeholderGifBytes() {
    static const QByteArray bytes = [] {
        // The resource must be registered before the ":/chat/" path can be opened. If opening
        // fails, the empty bytes are kept and the placeholder is a null image.
        kxChatImageHelperInitResources();
        QFile file(QStringLiteral(":/chat/sendingBmp.gif"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

QImage KXChatImageHelper::placeholderImage() {
    static const QImage image = QImage::fromData(placeholderGifBytes(), "GIF");
    return image;
}

// ---- received pictures asked for again ----

namespace {

// The node of a JID text (before the first "@"), as the core's readers name
// uploader and downloader.
QString kxPictureDownloadsNode(const QString& jid) { return jid.section(QLatin1Char('@'), 0, 0); }

}  // namespace

KXChatPictureDownloads& KXChatPictureDownloads::shared() {
    // Lives for the process: the log's documents and parked logs do too.
    static KXChatPictureDownloads* const downloads = new KXChatPictureDownloads;
    return *downloads;
}

KXChatPictureDownloads::KXChatPictureDownloads() {
    // A weak copy lets the callback find out that the tracker is gone before it touches any
    // member; holding the shared pointer itself would keep the flag alive and defeat the test.
    std::weak_ptr<bool> alive = m_alive;
    m_observer = platform::observe<KXChatImageDidDownload>(
        platform::NotificationCenter::defaultCenter(), [this, alive](const KXChatImageDidDownload& notice) {
            if (alive.expired()) return;
            const QString id = QString::fromStdString(notice.uuid);
            // The reader's request, not fetched while nobody looked: ours
            // is the log's, which the core fetches, and answers.
            if (notice.code == CurlProxy::PictureSenderFull) return;
            // Not fetched for good: the log shows why.
            if (!KXChatImageHelper::notFetchedImage(notice.code).isNull()) {
                refused(id);
                return;
            }
            std::optional<QString> type;
            if (!notice.type.empty()) type = QString::fromStdString(notice.type);
            // Success needs both a type and a file on disk. The lookup falls back to the known
            // extensions, so type "png" with only "<id>.jpg" present still succeeds. An empty type
            // counts as a failure even if a file exists; the retry then finds it and drops the
            // entry.
            answered(id, type && KXChatImageHelper::getLocalChatImageFilePathWithUUID(id, type));
        });
}

KXChatPictureDownloads::~KXChatPictureDownloads() {
    // This ends the notices only. Retries already posted to the main loop are not cancelled; they
    // see the expired flag and do nothing.
    platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
}

void KXChatPictureDownloads::wantPicturesOf(const KXMessageData& message, const QStringList& missing) {
    if (message.isSendFromSelf() || missing.isEmpty()) return;
    QString picServer = QString::fromStdString(message.picserver().value_or(std::string()));
    if (picServer.isEmpty()) picServer = QString::fromStdString(GlobalConfig::instance().picServer());
    // Chat type 0 takes the uploader from the message's jid, other types from senderjid. If it is
    // absent the uploader is empty and the request is still made, since want() checks only the id,
    // the server and the folder.
    const std::optional<std::string>& sender = message.chatType() == 0 ? message.jid() : message.senderjid();
    const QString uploader = kxPictureDownloadsNode(QString::fromStdString(sender.value_or(std::string())));
    const QString downloader =
        kxPictureDownloadsNode(QString::fromStdString(KXServiceCenter::defualtCenter().currentJID()));
    const QString line = QString::fromStdString(message.msgID().value_or(std::string()));
    for (const QString& id : missing) want({id, picServer, uploader, downloader, line}, true);
}

void KXChatPictureDownloads::want(const Request& request, bool lookedFor) {
    if (!KXChatImageHelper::isPlainPictureId(request.uuid) || request.picServer.isEmpty()) return;
    // Before sign-in there is no folder to download into, and no answer would come.
    if (KXChatImageHelper::accountFolder().isEmpty()) return;
    if (!lookedFor && KXChatImageHelper::getLocalChatImageFilePathWithUUID(request.uuid, std::nullopt)) return;
    Entry& entry = m_entries[request.uuid];
    // Replaced even while a request is out or a retry waits, so the next attempt uses the latest
    // server and line.
    entry.request = request;
    // Showing the same picture in several messages thus makes one request, and does not hurry a
    // waiting retry. The failure count is left as it is; only wantAgain resets it.
    if (entry.outstanding || entry.retryPending) return;
    ask(entry);
}

void KXChatPictureDownloads::wantAgain(const QString& uuid) {
    const auto it = m_entries.find(uuid);
    if (it == m_entries.end() || it->outstanding) return;
    if (KXChatImageHelper::getLocalChatImageFilePathWithUUID(uuid, std::nullopt)) {
        m_entries.erase(it);
        return;
    }
    // A retry may still be waiting and is left so. When it fires it finds this request out and
    // does nothing, or, if this one has failed by then, asks again itself.
    it->failures = 0;
    ask(*it);
}

void KXChatPictureDownloads::answered(const QString& uuid, bool succeeded) {
    const auto it = m_entries.find(uuid);
    if (it == m_entries.end()) return;  // not one of ours
    it->outstanding = false;
    if (succeeded) {
        m_entries.erase(it);
        return;
    }
    // The answer may be the core's own download, failed while ours is still
    // queued: a retry then finds ours out and asks nothing.
    if (it->retryPending || ++it->failures > kRetries) return;
    // While this is set, further failures are neither counted nor given a second timer.
    it->retryPending = true;
    auto delay = kFirstRetry;
    // The wait is 5 s after failure 1, then 10, 20, 40, 80 and 160 s; failure 7 reaches 320 s,
    // which is cut to 300 s below, as is failure 8. The ninth failure schedules nothing.
    for (int i = 1; i < it->failures && delay < kLongestRetry; ++i) delay *= 2;
    std::weak_ptr<bool> alive = m_alive;
    // The id is captured, not the entry: by the time this runs the entry may have been erased or
    // moved within the hash.
    platform::MainLoop::instance().postDelayed(std::min(delay, kLongestRetry), [this, alive, uuid] {
        if (!alive.expired()) retry(uuid);
    });
}

void KXChatPictureDownloads::refused(const QString& uuid) {
    const auto it = m_entries.find(uuid);
    if (it == m_entries.end()) return;
    // Asked again only when a log shows it again (the core answers at once).
    it->outstanding = false;
    // One past the limit, so a failure counted after this schedules no retry until wantAgain sets
    // the count back to 0.
    it->failures = kRetries + 1;
}

void KXChatPictureDownloads::retry(const QString& uuid) {
    const auto it = m_entries.find(uuid);
    if (it == m_entries.end()) return;
    // Cleared before the early return below, or later failures of the request that is out could
    // not schedule a retry.
    it->retryPending = false;
    if (it->outstanding) return;
    if (KXChatImageHelper::getLocalChatImageFilePathWithUUID(uuid, std::nullopt)) {
        m_entries.erase(it);
        return;
    }
    ask(*it);
}

void KXChatPictureDownloads::ask(Entry& entry) {
    // Set before the hand-over, so that an answer arriving during the call clears it and is not
    // overwritten. The entry is not used after the call, as a successful answer erases it.
    entry.outstanding = true;
    const Request& r = entry.request;
    if (m_queue) {
        m_queue(r);
        return;
    }
    KXChatImageHelper().getServiceChatImageFileWithUUID(r.uuid, r.picServer, r.sender, r.receiver, r.line);
}

void KXChatPictureDownloads::lookAt(const QSet<QString>& ids) {
    std::vector<std::string> names;
    names.reserve(std::size_t(ids.size()));
    // A QSet has no defined order, so the order of the names carries no priority among them.
    for (const QString& id : ids) names.push_back(id.toStdString());
    // With a test's queue set but no look-at hook, nothing is called, which keeps such tests away
    // from the core's worker. An empty set is passed on too, as it replaces the last one.
    if (m_lookAt)
        m_lookAt(names);
    else if (!m_queue)
        CurlProxy::instance().lookAtPictures(names);
}

bool KXChatPictureDownloads::isOutstanding(const QString& uuid) const {
    // find() rather than operator[], so asking about an unknown id adds no entry. An id whose
    // retry is still waiting counts as not outstanding.
    const auto it = m_entries.find(uuid);
    return it != m_entries.end() && it->outstanding;
}
