#include "app/storage/services/kximagedecoder.h"

#include <QBuffer>
#include <QImageReader>

QByteArray kxImageFormatOf(QByteArrayView data) {
    if (data.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8))) return QByteArrayLiteral("png");
    if (data.startsWith(QByteArrayView("\xff\xd8\xff", 3))) return QByteArrayLiteral("jpeg");
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a")) return QByteArrayLiteral("gif");
    if (data.startsWith("BM")) return QByteArrayLiteral("bmp");
    return QByteArray();
}

namespace {

// A head picture is shown at most a few hundred pixels wide: one larger than
// kHeadSide on a side is decoded scaled, and one beyond these counts of
// pixels (a colleague's card may carry any picture) is not decoded at all.
// JPEG decodes scaled down cheaply; the others are filled whole first.
constexpr int kHeadSide = 1024;
constexpr qint64 kHeadPixels = 16LL << 20;
constexpr qint64 kHeadJpegPixels = 120LL << 20;

// Reads the picture through `reader` when its header's size is within the
// bounds, scaled to kHeadSide; null otherwise.
QImage kxReadBoundedImage(QImageReader& reader) {
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return reader.read();
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > (reader.format() == "jpeg" ? kHeadJpegPixels : kHeadPixels)) return QImage();
    if (size.width() > kHeadSide || size.height() > kHeadSide)
        reader.setScaledSize(size.scaled(kHeadSide, kHeadSide, Qt::KeepAspectRatio));
    return reader.read();
}

}  // namespace

QImage kxDecodeImage(QByteArrayView data) {
    QByteArray bytes = QByteArray::fromRawData(data.data(), data.size());
    const QByteArray format = kxImageFormatOf(data);
    QImage image;
    if (!format.isEmpty()) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        image = kxReadBoundedImage(reader);
    }
    // A picture whose first bytes only look like the format, or none of
    // them: Qt's detection has the last word, within the same bounds.
    if (image.isNull()) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        image = kxReadBoundedImage(reader);
    }
    return image;
}
