// The capture toolbar's pictures.
#include "app/chat/widgets/kxsnipimages.h"

#include "app/common/widgets/kxdrawnpixmap.h"

#include <QPainter>
#include <QPainterPath>

// Draws one toolbar mark with strokes on a transparent square. Coordinates are fractions of the
// side, so the same numbers serve any size. The hover suffix is cut off first and the rest looked
// up in the known names; an unknown name or a side of zero or less returns before anything is
// painted. The hover plate goes down before the mark, which is then drawn over it.
QPixmap kxSnipImage(const QString& name, int side, qreal devicePixelRatio) {
    QString base = name;
    const bool hover = base.endsWith(QLatin1String("_click"));
    // Six is the length of "_click": "snip_rect_click" becomes "snip_rect".
    if (hover) base.chop(6);
    static const QStringList known = {QStringLiteral("snip_ellipse"), QStringLiteral("snip_rect"),
                                      QStringLiteral("snip_save"), QStringLiteral("snip_cancel"),
                                      QStringLiteral("snip_accept")};
    if (side <= 0 || !known.contains(base)) return QPixmap();
    QPixmap pixmap = kxTransparentSquarePixmap(side, devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    QColor ink(70, 76, 86);
    if (base == QLatin1String("snip_accept")) ink = QColor(30, 150, 60);
    if (base == QLatin1String("snip_cancel")) ink = QColor(200, 50, 40);
    if (hover) {
        painter.setPen(Qt::NoPen);
        // The plate is the mark's ink at alpha 40 of 255, about 16 percent.
        painter.setBrush(QColor(ink.red(), ink.green(), ink.blue(), 40));
        painter.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.2, s * 0.2);
    }
    // The stroke grows with the side but stays at least 1.2 wide: a side of 28 gives 2.52, a side
    // of 10 would give 0.9 and gets 1.2.
    painter.setPen(QPen(ink, qMax<qreal>(1.2, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (base == QLatin1String("snip_ellipse")) {
        // Replaces the ink pen with a red one, so for the ellipse and the rectangle the ink
        // colours just the hover plate.
        painter.setPen(QPen(QColor(210, 40, 40), qMax<qreal>(1.2, s * 0.08)));
        painter.drawEllipse(QRectF(s * 0.16, s * 0.26, s * 0.68, s * 0.48));
    } else if (base == QLatin1String("snip_rect")) {
        painter.setPen(QPen(QColor(210, 40, 40), qMax<qreal>(1.2, s * 0.08)));
        painter.drawRect(QRectF(s * 0.18, s * 0.26, s * 0.64, s * 0.48));
    } else if (base == QLatin1String("snip_save")) {
        // A tray with an arrow into it.
        painter.drawLine(QPointF(s * 0.5, s * 0.16), QPointF(s * 0.5, s * 0.6));
        QPainterPath head;
        head.moveTo(s * 0.32, s * 0.44);
        // The arrow's tip lies level with the tray's upper ends, at 0.62.
        head.lineTo(s * 0.5, s * 0.62);
        head.lineTo(s * 0.68, s * 0.44);
        painter.drawPath(head);
        QPainterPath tray;
        tray.moveTo(s * 0.18, s * 0.62);
        tray.lineTo(s * 0.18, s * 0.82);
        tray.lineTo(s * 0.82, s * 0.82);
        tray.lineTo(s * 0.82, s * 0.62);
        painter.drawPath(tray);
    } else if (base == QLatin1String("snip_cancel")) {
        painter.drawLine(QPointF(s * 0.28, s * 0.28), QPointF(s * 0.72, s * 0.72));
        painter.drawLine(QPointF(s * 0.72, s * 0.28), QPointF(s * 0.28, s * 0.72));
    } else {
        // Just "snip_accept" is left here. A name added to the known list without its own branch
        // would also be drawn as a tick.
        QPainterPath tick;
        tick.moveTo(s * 0.22, s * 0.52);
        tick.lineTo(s * 0.42, s * 0.72);
        tick.lineTo(s * 0.78, s * 0.3);
        painter.drawPath(tick);
    }
    return pixmap;
}
