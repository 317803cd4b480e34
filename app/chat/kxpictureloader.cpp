// Chat pictures within bounds: the header check, the bounded decode and the
// decoding thread.
#include "app/chat/kxpictureloader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>
#include <QThreadPool>

#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "app/storage/services/kximagedecoder.h"

namespace {

KXPictureInfo kxPictureInfoOf(const KXPictureHeader& header) {
    KXPictureInfo info;
    info.format = header.format;
    info.header = header;
    if (header.status != KXPictureHeader::Status::Ok) {
        info.state = header.status == KXPictureHeader::Status::NeedMore ? KXPictureInfo::State::TooLarge
                                                                        : KXPictureInfo::State::NotAPicture;
        return info;
    }
    info.transposed = header.transposed;
    const qint64 pixels = qint64(header.width) * qint64(header.height);
    const qint64 bound =
        header.format == KXPictureFormat::Jpeg ? KXPictureBounds::kMaxJpegPixels : KXPictureBounds::kMaxPixels;
    // A side beyond QSize's int stays unknown.
    if (header.width <= 0x7fffffffu && header.height <= 0x7fffffffu) {
        info.size = QSize(int(header.width), int(header.height));
        if (info.transposed) info.size.transpose();
    }
    // What the smallest decode of it holds: a JPEG of several scans keeps its
    // coefficients whatever the size asked for.
    const bool heavy = kxPictureDecodeBytes(header, 1, 1) > std::uint64_t(KXPictureBounds::kMaxDecodeBytes);
    info.state = pixels > bound || heavy ? KXPictureInfo::State::TooLarge : KXPictureInfo::State::Ok;
    return info;
}

// The event that takes the decoded pictures to the main thread.
QEvent::Type kxPictureDoneEvent() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

KXPictureInfo kxInspectPictureFile(const QString& path) {
    KXPictureInfo info;
    QFile file(path);
    const QFileInfo about(path);
    if (path.isEmpty() || !about.isFile() || !file.open(QIODevice::ReadOnly)) return info;  // Missing
    const qint64 size = file.size();
    // Read in growing steps: most headers are in the first few hundred bytes,
    // a JPEG's metadata may take tens of kilobytes.
    QByteArray bytes;
    KXPictureHeader header;
    for (qint64 step : {qint64(4096), qint64(65536), KXPictureBounds::kMaxHeaderBytes}) {
        const qint64 want = std::min(step, size);
        if (want > bytes.size()) bytes += file.read(want - bytes.size());
        const bool whole = bytes.size() >= size;
        header = kxReadPictureHeader(std::string_view(bytes.constData(), std::size_t(bytes.size())), whole);
        if (header.status != KXPictureHeader::Status::NeedMore || whole) break;
    }
    info = kxPictureInfoOf(header);
    // Too many bytes to decode, whatever its header says.
    if (info.state == KXPictureInfo::State::Ok && size > KXPictureBounds::kMaxBytes)
        info.state = KXPictureInfo::State::TooLarge;
    // Too many scans, each a pass over the picture: read to the end of the
    // picture, or until there are.
    if (info.state == KXPictureInfo::State::Ok && header.format == KXPictureFormat::Jpeg && header.wholeCoefficients) {
        KXJpegScanCounter counter;
        QByteArray piece = bytes;
        for (;;) {
            counter.feed(std::string_view(piece.constData(), std::size_t(piece.size())));
            if (kxJpegScansBeyondBound(header, counter)) {
                info.state = KXPictureInfo::State::TooLarge;
                break;
            }
            if (counter.ended() || file.atEnd()) break;
            piece = file.read(65536);
            if (piece.isEmpty()) break;
        }
        const std::uint64_t blocks = std::uint64_t((header.width + 7) / 8) * ((header.height + 7) / 8);
        info.scanBlocks = counter.componentScans() * blocks;
    }
    return info;
}

namespace {

// What kxPictureInfo knows of each file, while its size and modification
// time stay.
struct KXPictureKnown {
    qint64 size;
    QDateTime modified;
    KXPictureInfo info;
};

QHash<QString, KXPictureKnown>& kxPicturesKnown() {
    static QHash<QString, KXPictureKnown> known;
    return known;
}

}  // namespace

KXPictureInfo kxPictureInfo(const QString& path) {
    auto& known = kxPicturesKnown();
    const QFileInfo about(path);
    if (!about.isFile()) return {};
    const qint64 size = about.size();
    const QDateTime modified = about.lastModified();
    const auto found = known.constFind(path);
    if (found != known.constEnd() && found->size == size && found->modified == modified) return found->info;
    const KXPictureInfo info = kxInspectPictureFile(path);
    // A log holds some hundred pictures; a day of chats some thousands.
    if (known.size() >= 4096) known.clear();
    known.insert(path, KXPictureKnown{size, modified, info});
    return info;
}

void kxRememberPictureRefused(const QString& path, KXPictureInfo::State state) {
    // Known as the file stands now (a file replaced since is inspected anew).
    KXPictureInfo info = kxPictureInfo(path);
    const auto found = kxPicturesKnown().find(path);
    if (info.state != KXPictureInfo::State::Ok || found == kxPicturesKnown().end()) return;
    found->info.state = state;
    found->info.refusedByDecoder = true;
}

QImage kxDecodePictureFile(const QString& path, QSize pixels, KXPictureInfo::State* refused) {
    if (refused) *refused = KXPictureInfo::State::Ok;
    const KXPictureInfo info = kxInspectPictureFile(path);
    if (info.state != KXPictureInfo::State::Ok) return {};
    // At this size (a large JPEG asked for whole) it may hold more.
    if (kxPictureDecodeBytes(info, pixels) > KXPictureBounds::kMaxDecodeBytes) return {};
    if (kxImageDecodingStopped()) return {};
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) return {};
    KXPictureSource source(std::move(file), info.format);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source, kxPictureFormatName(info.format));
    // The type its bytes tell, never another decoder Qt would guess.
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    const QSize own = info.size;
    if (pixels.isValid() && !pixels.isEmpty() && own.isValid() &&
        (pixels.width() < own.width() || pixels.height() < own.height())) {
        // The reader scales before it turns the picture.
        reader.setScaledSize(info.transposed ? pixels.transposed() : pixels);
    }
    // The format the reader reads the whole picture in, told by its header
    // (a failed read forgets it).
    const qint64 bits = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
    QImage image;
    const bool read = reader.read(&image);
    // Given up half-way as the process ends: not the picture.
    if (kxImageDecodingStopped()) return {};
    if (!read) {
        // Qt's decoders refuse a picture whose image would pass the
        // allocation limit; any other refusal is a picture they cannot read.
        const bool tooLarge = qint64(info.header.width) * qint64(info.header.height) * bits / 8 >
                              qint64(KXPictureBounds::kAllocationLimitMB) << 20;
        if (refused) *refused = tooLarge ? KXPictureInfo::State::TooLarge : KXPictureInfo::State::Unreadable;
        return {};
    }
    // Drawn as it is held, without a conversion on every paint.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

qint64 kxPictureDecodeBytes(const KXPictureInfo& info, QSize pixels) {
    if (info.header.status != KXPictureHeader::Status::Ok) return 0;
    // Asked for as shown; the header's sides are as stored.
    const QSize stored = info.transposed ? pixels.transposed() : pixels;
    const bool asked = pixels.isValid() && !pixels.isEmpty();
    const std::uint64_t bytes = kxPictureDecodeBytes(info.header, asked ? std::uint32_t(stored.width()) : 0,
                                                     asked ? std::uint32_t(stored.height()) : 0);
    return bytes > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                     : qint64(bytes);
}

void kxSetPictureAllocationLimit() { QImageReader::setAllocationLimit(KXPictureBounds::kAllocationLimitMB); }

// ---- the decoding thread ----

KXPictureDecoder& KXPictureDecoder::shared() {
    static KXPictureDecoder* const decoder = new KXPictureDecoder;
    return *decoder;
}

KXPictureDecoder::KXPictureDecoder()
    : m_quickLane(std::make_unique<QThreadPool>()), m_largeLane(std::make_unique<QThreadPool>()) {
    // Two quick decodes at once hold at most 2 x kQuickDecodeBytes; the large
    // ones, up to kMaxDecodeBytes each, one at a time.
    m_quickLane->setMaxThreadCount(2);
    m_largeLane->setMaxThreadCount(1);
}

KXPictureDecoder::~KXPictureDecoder() {
    for (auto& request : m_waiting) request.cancelled->store(true);
    m_quickLane->waitForDone();
    m_largeLane->waitForDone();
}

void KXPictureDecoder::decode(const QString& path, QSize pixels, QObject* context, Answer answer) {
    const QString key = QStringLiteral("%1@%2x%3").arg(path).arg(pixels.width()).arg(pixels.height());
    const QPair<QObject*, QString> asker(context, path);
    const auto before = m_latest.constFind(asker);
    if (before != m_latest.constEnd() && *before != key) {
        // The context's earlier size: it no longer waits for that one.
        const auto old = m_waiting.find(*before);
        if (old != m_waiting.end()) {
            auto& waiters = old->waiters;
            waiters.erase(std::remove_if(waiters.begin(), waiters.end(),
                                         [&](const Waiter& waiter) { return waiter.context == context; }),
                          waiters.end());
            if (waiters.empty()) old->cancelled->store(true);
        }
    }
    m_latest.insert(asker, key);
    auto found = m_waiting.find(key);
    if (found != m_waiting.end()) {
        found->cancelled->store(false);
        found->waiters.push_back({context, std::move(answer)});
        return;
    }
    Request& request = m_waiting[key];
    request.cancelled = std::make_shared<std::atomic<bool>>(false);
    request.waiters.push_back({context, std::move(answer)});
    const auto cancelled = request.cancelled;
    const KXPictureInfo info = kxPictureInfo(path);
    const bool large = qint64(info.header.width) * qint64(info.header.height) > KXPictureBounds::kQuickPixels ||
                       kxPictureDecodeBytes(info, pixels) > KXPictureBounds::kQuickDecodeBytes ||
                       info.scanBlocks > KXPictureBounds::kQuickScanBlocks;
    // The decoder outlives its jobs (its destructor waits for them); an
    // answer posted to it as it goes is dropped with it.
    (large ? m_largeLane : m_quickLane)->start([this, key, path, pixels, cancelled] {
        const bool skipped = cancelled->load();
        KXPictureInfo::State refused = KXPictureInfo::State::Ok;
        QImage image = skipped ? QImage() : kxDecodePictureFile(path, pixels, &refused);
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_doneMutex);
            m_done.push_back({key, path, pixels, std::move(image), skipped, refused});
            wake = !std::exchange(m_wakePending, true);
        }
        if (wake) QCoreApplication::postEvent(this, new QEvent(kxPictureDoneEvent()));
    });
}

bool KXPictureDecoder::event(QEvent* event) {
    if (event->type() != kxPictureDoneEvent()) return QObject::event(event);
    std::vector<Done> done;
    {
        std::lock_guard<std::mutex> lock(m_doneMutex);
        done.swap(m_done);
        m_wakePending = false;
    }
    for (const Done& answer : done) finish(answer);
    return true;
}

void KXPictureDecoder::finish(const Done& done) {
    const auto& [key, path, pixels, image, skipped, refused] = done;
    if (refused != KXPictureInfo::State::Ok) kxRememberPictureRefused(path, refused);
    const auto found = m_waiting.find(key);
    if (found == m_waiting.end()) return;
    std::vector<Waiter> waiters = std::move(found->waiters);
    m_waiting.erase(found);
    for (Waiter& waiter : waiters) {
        if (!waiter.context) continue;
        // Skipped while nobody waited, and asked for again since: decoded now.
        if (skipped) {
            decode(path, pixels, waiter.context, std::move(waiter.answer));
            continue;
        }
        const auto latest = m_latest.find(qMakePair(waiter.context.data(), path));
        if (latest != m_latest.end() && *latest == key) m_latest.erase(latest);
        waiter.answer(image);
    }
}

bool KXPictureDecoder::waitForIdle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!m_waiting.isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return m_waiting.isEmpty();
}
