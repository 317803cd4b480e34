// The emoticon pictures: PNGs of 16 and 32 pixels compiled in as
// ":/emoticons/<name>.png" and ":/emoticons/<name>@2x.png", rendered at build
// time by resources/emoticons/make_emoticons.py.
#include <QCoreApplication>
#include <QGuiApplication>

#include <map>
#include <utility>

#include "app/chat/kxemoticon.h"
#include "app/common/kxguard.h"

static void kxEmoticonImagesInitResources() { Q_INIT_RESOURCE(kxemoticons); }

namespace {

int kxEmoticonIndexOfName(const QString& name) {
    static const QString prefix = QStringLiteral("Mazes_Mini_");
    if (!name.startsWith(prefix) || name.size() != prefix.size() + 3) return -1;
    bool ok = false;
    const int number = name.mid(prefix.size()).toInt(&ok);
    if (!ok || number < 2 || number > 49) return -1;
    return number - 2;
}

// The picture at ratio: the 2x file above ratio 1, scaled smoothly when
// ratio asks for neither 16 nor 32 pixels.
QImage kxEmoticonLoad(const QString& name, qreal ratio) {
    static const bool registered = (kxEmoticonImagesInitResources(), true);
    Q_UNUSED(registered);
    const int side = KXGuard::pixels(KXEmoticon::kPictureSide * ratio, 1);
    const QString suffix = ratio > 1 ? QStringLiteral("@2x.png") : QStringLiteral(".png");
    QImage image(QStringLiteral(":/emoticons/") + name + suffix);
    if (image.isNull()) return image;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.width() != side || image.height() != side) {
        image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    image.setDevicePixelRatio(qreal(side) / KXEmoticon::kPictureSide);
    return image;
}

}  // namespace

QImage kxEmoticonImage(const QString& name, qreal devicePixelRatio) {
    const int index = kxEmoticonIndexOfName(name);
    if (index < 0) return QImage();
    if (devicePixelRatio <= 0) {
        auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        devicePixelRatio = application ? application->devicePixelRatio() : 1.0;
    }
    // Also the key of the map below, where a NaN would break the order.
    devicePixelRatio = KXGuard::devicePixelRatio(devicePixelRatio);
    // One picture per name and ratio, shared by every record.
    static std::map<std::pair<int, qreal>, QImage> loaded;
    auto& image = loaded[{index, devicePixelRatio}];
    if (image.isNull()) image = kxEmoticonLoad(name, devicePixelRatio);
    return image;
}
