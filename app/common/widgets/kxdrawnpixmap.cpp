/*
 * Makes pixmaps for screens of any pixel density. Each function sizes the pixel buffer by the
 * ratio and then sets that ratio on the pixmap, so whatever is painted afterwards is given in
 * points, not pixels. The blank square goes back for a caller to paint on, while the close picture
 * is painted here from its state name.
 */
#include "app/common/widgets/kxdrawnpixmap.h"
#include "app/common/kxguard.h"

#include <QPainter>

QPixmap kxTransparentSquarePixmap(int side, qreal devicePixelRatio) {
    devicePixelRatio = KXGuard::devicePixelRatio(devicePixelRatio);
    QPixmap pixmap(KXGuard::pixelSize(QSizeF(side, side) * devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap kxCloseButtonPixmap(const QString& name, QSize size, qreal devicePixelRatio) {
    // Written as !(ratio > 0) so that a NaN ratio is turned away too.
    if (size.isEmpty() || !(devicePixelRatio > 0)) return QPixmap();
    devicePixelRatio = KXGuard::devicePixelRatio(devicePixelRatio);
    QColor fill(0xc8, 0xc8, 0xc8);
    bool cross = false;
    if (name == "close_active_color") {
        fill = QColor(0xfc, 0x5f, 0x57);
    } else if (name == "close_activenokey_color") {
        fill = QColor(0xd8, 0xd8, 0xd8);
    } else if (name == "close_pd_color") {
        fill = QColor(0xbf, 0x40, 0x3a);
        cross = true;
    } else if (name == "close_rollover_color") {
        fill = QColor(0xfc, 0x5f, 0x57);
        cross = true;
    }
    QPixmap picture(KXGuard::pixelSize(QSizeF(size) * devicePixelRatio));
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // One scale for both axes, the 14 x 16 drawing centred, so the disc
    // stays round in any box.
    const qreal scale = qMin(size.width() / 14.0, size.height() / 16.0);
    // In a 28 x 16 box the scale is min(2, 1) = 1, and the drawing moves 7 right and 0 down.
    painter.translate((size.width() - 14 * scale) / 2, (size.height() - 16 * scale) / 2);
    painter.scale(scale, scale);
    // With its one-unit outline the disc reaches 0.5 to 13.5 across, inside the 14 wide drawing.
    const QRectF disc(1, 2, 12, 12);
    painter.setPen(fill.darker(115));
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    if (cross) {
        painter.setPen(QPen(QColor(0x4d, 0x00, 0x00), 1.2));
        painter.drawLine(QPointF(4.5, 5.5), QPointF(9.5, 10.5));
        painter.drawLine(QPointF(9.5, 5.5), QPointF(4.5, 10.5));
    }
    return picture;
}
