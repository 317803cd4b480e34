/*
 * Paints small tile pictures on demand and returns them as pixmaps. A name picks one of two
 * drawing functions; both let the canvas helper size the pixmap, start the painter and scale it,
 * then add their shapes in tile units and end the painter. Nothing is cached, so a repeated
 * request draws again.
 */
#include "app/common/widgets/kxappimages.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The tile's rounded background on a canvas of `side`; the painter then
// draws in the tile's own 40-unit coordinates.
void kxAppImagesCanvas(QPixmap& pixmap, QPainter& painter, const QColor& background, int side, qreal ratio) {
    // The ratio set on the pixmap keeps the painter in device-independent units: side 20 at ratio
    // 2 gives 40 by 40 real pixels, while the scale below is 20 / 40 = 0.5.
    pixmap = QPixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    painter.begin(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(qreal(side) / KXAppImages::kSide, qreal(side) / KXAppImages::kSide);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(0, 0, KXAppImages::kSide, KXAppImages::kSide), 8, 8);
}

// Four white squares: an application of the list.
QPixmap kxAppImagesDefault(int side, qreal ratio) {
    QPixmap pixmap;
    QPainter painter;
    kxAppImagesCanvas(pixmap, painter, QColor(0x8a, 0x96, 0xa5), side, ratio);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // Squares of 8 at 10 and 22 span 10 to 18 and 22 to 30, which leaves a margin of 10 on both
    // sides.
    for (const int x : {10, 22})
        for (const int y : {10, 22}) painter.drawRoundedRect(QRectF(x, y, 8, 8), 2, 2);
    painter.end();
    return pixmap;
}

// A white disk drive on blue: the net disk.
QPixmap kxAppImagesNetDisk(int side, qreal ratio) {
    QPixmap pixmap;
    QPainter painter;
    kxAppImagesCanvas(pixmap, painter, QColor(0x2f, 0x7d, 0xd1), side, ratio);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    QPainterPath cloud;
    // The three shapes overlap; the default odd-even rule would cut holes where two of them meet.
    cloud.setFillRule(Qt::WindingFill);
    cloud.addEllipse(QRectF(9, 13, 12, 12));
    cloud.addEllipse(QRectF(16, 9, 15, 15));
    cloud.addRoundedRect(QRectF(8, 18, 25, 10), 5, 5);
    painter.drawPath(cloud.simplified());
    painter.setBrush(QColor(0x2f, 0x7d, 0xd1));
    painter.drawRect(QRectF(19, 20, 3, 7));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(10, 29, 21, 3), 1.5, 1.5);
    painter.end();
    return pixmap;
}

}  // namespace

QPixmap KXAppImages::named(const QString& name) { return named(name, kSide, 1.0); }

QPixmap KXAppImages::named(const QString& name, int side, qreal devicePixelRatio) {
    if (side <= 0 || devicePixelRatio <= 0) return {};
    if (name == QLatin1String("app_default_small")) return kxAppImagesDefault(side, devicePixelRatio);
    if (name == QLatin1String("5#local")) return kxAppImagesNetDisk(side, devicePixelRatio);
    return {};
}
