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

QImage kxDecodeImage(QByteArrayView data) {
    const QByteArray format = kxImageFormatOf(data);
    if (format.isEmpty()) return QImage::fromData(data);
    QByteArray bytes = QByteArray::fromRawData(data.data(), data.size());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    // A picture whose first bytes only look like the format: Qt's detection
    // has the last word.
    if (image.isNull()) image = QImage::fromData(data);
    return image;
}
