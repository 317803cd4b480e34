#include "app/storage/services/kximagedecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <cstdint>
#include <string_view>

#include "app/storage/services/kxpictureheader.h"

QByteArray kxImageFormatOf(QByteArrayView data) {
    if (data.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8))) return QByteArrayLiteral("png");
    if (data.startsWith(QByteArrayView("\xff\xd8\xff", 3))) return QByteArrayLiteral("jpeg");
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a")) return QByteArrayLiteral("gif");
    if (data.startsWith("BM")) return QByteArrayLiteral("bmp");
    return QByteArray();
}

QImage kxDecodeImage(QByteArrayView data) {
    const KXPictureHeader header =
        kxReadPictureHeader(std::string_view(data.data(), static_cast<std::size_t>(data.size())), true);
    if (header.status != KXPictureHeader::Status::Ok) return QImage();
    if (header.format == KXPictureFormat::Jpeg && qint64(header.width) * header.height > kHeadImageJpegPixels)
        return QImage();
    const QSize own(int(header.width), int(header.height));  // each side within int (the formats' own limits)
    const QSize decoded = own.width() > kHeadImageSide || own.height() > kHeadImageSide
                              ? own.scaled(kHeadImageSide, kHeadImageSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1))
                              : own;
    if (kxPictureDecodeBytes(header, std::uint32_t(decoded.width()), std::uint32_t(decoded.height())) >
        std::uint64_t(kHeadImageDecodeBytes))
        return QImage();
    QByteArray bytes = QByteArray::fromRawData(data.data(), data.size());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, kxPictureFormatName(header.format));
    reader.setAutoDetectImageFormat(false);
    if (decoded != own) reader.setScaledSize(decoded);
    return reader.read();
}
