#include "app/main/widgets/kxappimages.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QPixmap kxAppImagesCanvas(const QColor& background) {
    QPixmap pixmap(KXAppImages::kSide, KXAppImages::kSide);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(0, 0, KXAppImages::kSide, KXAppImages::kSide), 8, 8);
    return pixmap;
}

// Four white squares: an application of the list.
QPixmap kxAppImagesDefault() {
    QPixmap pixmap = kxAppImagesCanvas(QColor(0x8a, 0x96, 0xa5));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (const int x : {10, 22})
        for (const int y : {10, 22}) painter.drawRoundedRect(QRectF(x, y, 8, 8), 2, 2);
    return pixmap;
}

// A white disk drive on blue: the net disk.
QPixmap kxAppImagesNetDisk() {
    QPixmap pixmap = kxAppImagesCanvas(QColor(0x2f, 0x7d, 0xd1));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    QPainterPath cloud;
    cloud.addEllipse(QRectF(9, 13, 12, 12));
    cloud.addEllipse(QRectF(16, 9, 15, 15));
    cloud.addRoundedRect(QRectF(8, 18, 25, 10), 5, 5);
    painter.drawPath(cloud.simplified());
    painter.setBrush(QColor(0x2f, 0x7d, 0xd1));
    painter.drawRect(QRectF(19, 20, 3, 7));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(10, 29, 21, 3), 1.5, 1.5);
    return pixmap;
}

}  // namespace

QPixmap KXAppImages::named(const QString& name) {
    if (name == QLatin1String("app_default_small")) return kxAppImagesDefault();
    if (name == QLatin1String("5#local")) return kxAppImagesNetDisk();
    return {};
}
