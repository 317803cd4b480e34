/*
 * Works out from a picture's leading bytes whether it may be decoded, at what size and how long
 * that takes, then decodes it through a source that can be cut off. One plan answers both public
 * questions, the kind of decode and the decode itself, so the two follow the same bounds. The plan
 * starts as Refused and leaves that state only once the last check has passed. A process-wide
 * flag, which nothing here clears again, is read before a decode, at each read of the source and
 * after the decode.
 */
#include "app/storage/services/kximagedecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include "app/storage/services/kxpictureheader.h"

namespace {

std::atomic<bool> gKXImageDecodingStopped{false};

std::string_view kxImageBytes(QByteArrayView data) {
    return std::string_view(data.data(), static_cast<std::size_t>(data.size()));
}

// A head picture's header, the size it is decoded at and what that takes;
// Refused when it is beyond the bounds.
struct KXHeadImagePlan {
    KXHeadImageDecode decode = KXHeadImageDecode::Refused;
    KXPictureHeader header;
    QSize own;
    QSize decoded;
};

KXHeadImagePlan kxHeadImagePlan(QByteArrayView data) {
    KXHeadImagePlan plan;
    plan.header = kxReadPictureHeader(kxImageBytes(data), true);
    const KXPictureHeader& header = plan.header;
    if (header.status != KXPictureHeader::Status::Ok) return plan;
    // Multiplied in 64 bits: 70,000 x 70,000 is 4.9 billion, beyond 32 bits.
    const qint64 pixels = qint64(header.width) * header.height;
    if (header.format == KXPictureFormat::Jpeg && pixels > kHeadImageJpegPixels) return plan;
    plan.own = QSize(int(header.width), int(header.height));  // each side within int (the formats' own limits)
    // Only shrinks: 4000 x 3000 becomes 1024 x 768, while 800 x 600 stays as it is. A very flat
    // picture such as 5000 x 2 would scale to a height of 0, hence the least size of 1 x 1.
    plan.decoded = plan.own.width() > kHeadImageSide || plan.own.height() > kHeadImageSide
                       ? plan.own.scaled(kHeadImageSide, kHeadImageSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1))
                       : plan.own;
    const std::uint64_t bytes =
        kxPictureDecodeBytes(header, std::uint32_t(plan.decoded.width()), std::uint32_t(plan.decoded.height()));
    if (bytes > std::uint64_t(kHeadImageDecodeBytes)) return plan;
    bool longScans = false;
    if (header.format == KXPictureFormat::Jpeg && header.wholeCoefficients) {
        KXJpegScanCounter counter;
        counter.feed(kxImageBytes(data));
        if (kxJpegScansBeyondBound(header, counter)) return plan;
        // Blocks of 8 x 8 pixels, rounded up: 4000 x 3000 has 500 x 375 = 187,500 of them, so the
        // bound of 4,194,304 is passed from 23 component scans on.
        const std::uint64_t blocks = std::uint64_t((header.width + 7) / 8) * ((header.height + 7) / 8);
        longScans = counter.componentScans() * blocks > kHeadImageQuickScanBlocks;
    }
    plan.decode = bytes > std::uint64_t(kHeadImageQuickBytes) || pixels > kHeadImageQuickPixels || longScans
                      ? KXHeadImageDecode::Long
                      : KXHeadImageDecode::Quick;
    return plan;
}

}  // namespace

QByteArray kxImageFormatOf(QByteArrayView data) {
    if (data.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8))) return QByteArrayLiteral("png");
    if (data.startsWith(QByteArrayView("\xff\xd8\xff", 3))) return QByteArrayLiteral("jpeg");
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a")) return QByteArrayLiteral("gif");
    if (data.startsWith("BM")) return QByteArrayLiteral("bmp");
    return QByteArray();
}

KXHeadImageDecode kxHeadImageDecodeOf(QByteArrayView data) { return kxHeadImagePlan(data).decode; }

QImage kxDecodeImage(QByteArrayView data) {
    const KXHeadImagePlan plan = kxHeadImagePlan(data);
    if (plan.decode == KXHeadImageDecode::Refused || kxImageDecodingStopped()) return QImage();
    auto bytes = std::make_unique<QBuffer>();
    // Not copied: the buffer points into the caller's bytes, which only have to last until this
    // function returns.
    bytes->setData(QByteArray::fromRawData(data.data(), data.size()));
    bytes->open(QIODevice::ReadOnly);
    // Declared before the reader, which keeps a pointer to it and so has to be destroyed first.
    KXPictureSource source(std::move(bytes), plan.header.format);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source, kxPictureFormatName(plan.header.format));
    reader.setAutoDetectImageFormat(false);
    if (plan.decoded != plan.own) reader.setScaledSize(plan.decoded);
    QImage image = reader.read();
    // Given up half-way: not the picture.
    return kxImageDecodingStopped() ? QImage() : image;
}

void kxStopImageDecoding() { gKXImageDecodingStopped.store(true); }

// Relaxed is enough: the flag stands alone and publishes no other data.
bool kxImageDecodingStopped() { return gKXImageDecodingStopped.load(std::memory_order_relaxed); }

KXPictureSource::KXPictureSource(std::unique_ptr<QIODevice> inner, KXPictureFormat format)
    : m_inner(std::move(inner)), m_format(format) {}

KXPictureSource::~KXPictureSource() = default;

bool KXPictureSource::open(OpenMode mode) {
    if (mode & QIODevice::WriteOnly) return false;
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

qint64 KXPictureSource::size() const { return m_inner->size(); }

bool KXPictureSource::seek(qint64 pos) { return QIODevice::seek(pos) && m_inner->seek(pos); }

qint64 KXPictureSource::readData(char* data, qint64 maxSize) {
    if (!kxImageDecodingStopped()) return m_inner->read(data, maxSize);
    // A request for fewer than two bytes cannot take the marker and gets the plain error, as the
    // other formats do.
    if (m_format != KXPictureFormat::Jpeg || maxSize < 2) return -1;
    // A marker the decoder stops at, in the data or between segments, and
    // then refuses: the picture has begun already.
    data[0] = char(0xff);
    data[1] = char(0xd8);
    return 2;
}
