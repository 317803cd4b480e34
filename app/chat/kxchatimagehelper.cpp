#include "app/chat/kxchatimagehelper.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>

#include "app/storage/services/kxservicecenter.h"
#include "core/services/curlproxy.h"

static void kxChatImageHelperInitResources() { Q_INIT_RESOURCE(kxchatpictures); }

namespace {

QString& kxChatImageFolderOverride() {
    static QString folder;
    return folder;
}

// The base path "<folder><id>" of a plain id, empty otherwise.
QString kxChatImageBasePath(const QString& uuid) {
    if (!KXChatImageHelper::isPlainPictureId(uuid)) return {};
    const QString folder = KXChatImageHelper::accountFolder();
    if (folder.isEmpty()) return {};
    return folder + uuid;
}

bool kxChatImageIsFile(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

}  // namespace

bool KXChatImageHelper::isPlainPictureId(const QString& uuid) {
    if (uuid.isEmpty() || uuid.startsWith(QLatin1Char('.'))) return false;
    for (const QChar c : uuid) {
        if (c == QLatin1Char('/') || c == QChar(0)) return false;
    }
    return true;
}

QString KXChatImageHelper::accountFolder() {
    QString folder = kxChatImageFolderOverride();
    if (folder.isEmpty()) {
        const auto path = KXServiceCenter::defualtCenter().currentUserCacheDirectoryPath();
        if (path) folder = QString::fromStdString(*path);
    }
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
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        const QString path = base + QLatin1Char('.') + QString::fromLatin1(format);
        if (kxChatImageIsFile(path)) return path;
    }
    return std::nullopt;
}

QImage KXChatImageHelper::getLocalChatImageWithUUID(const QString& uuid) {
    const QString base = kxChatImageBasePath(uuid);
    if (base.isEmpty()) return {};
    for (const char* extension : {".png", ".jpg", ".bmp", ".gif"}) {
        const QString path = base + QLatin1String(extension);
        if (kxChatImageIsFile(path)) return decodeImage(path);
    }
    return {};
}

void KXChatImageHelper::getServiceChatImageFileWithUUID(const QString& uuid, const QString& picServer,
                                                        const QString& sendJID, const QString& toJID) {
    if (!isPlainPictureId(uuid) || picServer.isEmpty()) return;
    const QString folder = accountFolder();
    if (folder.isEmpty()) return;
    CurlProxy::instance().requestPicture(uuid.toStdString(), folder.toStdString(), picServer.toStdString(),
                                         sendJID.toStdString(), toJID.toStdString());
}

QImage KXChatImageHelper::decodeImage(const QString& path) {
    // QImageReader refuses pictures above its allocation limit instead of
    // filling memory; a refused or broken file reads as null.
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}

QSize KXChatImageHelper::shownImageSize(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) size.transpose();
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (!size.isValid() || size.isEmpty() || (limit > 0 && qint64(size.width()) * size.height() * 4 > limit))
        return placeholderImage().size();
    return size;
}

QByteArray KXChatImageHelper::placeholderGifBytes() {
    static const QByteArray bytes = [] {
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
