// The input pane's button pictures.
#include "app/chat/widgets/kxchatinputimages.h"

#include "app/common/widgets/kxdrawnpixmap.h"

#include <QPainter>
#include <QPainterPath>

// Every coordinate is a fraction of side, so one set of numbers draws the picture at any size; at
// side 20 the face's outline starts at 2.4 and is 15.2 wide. The three flags are worked out first,
// so the last branch needs no test of its own: it can only be the landscape.
QPixmap kxChatInputImage(const QString& name, int side, qreal devicePixelRatio) {
    const bool emoticon = name == QLatin1String("Chat_Emotion_Btn");
    const bool capture = name == QLatin1String("Chat_Capture_Btn");
    const bool picture = name == QLatin1String("Chat_Image_Btn");
    // Sorted out before a pixmap is made: a side of zero or less gives a null pixmap just as an
    // unknown name does.
    if (side <= 0 || !(emoticon || capture || picture)) return QPixmap();
    QPixmap pixmap = kxTransparentSquarePixmap(side, devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    const QColor ink(110, 118, 130);
    // The stroke grows with the picture but never falls below 1: side 20 gives 1.4, while side 10
    // would give 0.7 and is raised to 1.
    painter.setPen(QPen(ink, qMax<qreal>(1, s * 0.07), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (emoticon) {
        painter.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(s * 0.37, s * 0.4), s * 0.05, s * 0.06);
        painter.drawEllipse(QPointF(s * 0.63, s * 0.4), s * 0.05, s * 0.06);
        // The brush has to go again after the eyes, since QPainter fills an open path as if it
        // were closed and the smile would become a solid shape.
        painter.setBrush(Qt::NoBrush);
        QPainterPath smile;
        smile.moveTo(s * 0.32, s * 0.58);
        smile.quadTo(s * 0.5, s * 0.78, s * 0.68, s * 0.58);
        painter.drawPath(smile);
    } else if (capture) {
        // Copied from the current pen so that the dashes keep its colour, caps and joins.
        QPen dashed = painter.pen();
        dashed.setStyle(Qt::DashLine);
        dashed.setWidthF(qMax<qreal>(1, s * 0.05));
        painter.setPen(dashed);
        painter.drawRect(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
        // Back to a solid stroke, or the scissors would be dashed like the frame.
        painter.setPen(QPen(ink, qMax<qreal>(1, s * 0.07), Qt::SolidLine, Qt::RoundCap));
        painter.drawEllipse(QPointF(s * 0.33, s * 0.7), s * 0.1, s * 0.1);
        painter.drawEllipse(QPointF(s * 0.67, s * 0.7), s * 0.1, s * 0.1);
        painter.drawLine(QPointF(s * 0.4, s * 0.62), QPointF(s * 0.68, s * 0.22));
        painter.drawLine(QPointF(s * 0.6, s * 0.62), QPointF(s * 0.32, s * 0.22));
    } else {
        painter.drawRoundedRect(QRectF(s * 0.1, s * 0.18, s * 0.8, s * 0.64), s * 0.08, s * 0.08);
        // Set only after the frame is drawn, which leaves the frame an outline while the sun and
        // the hills are filled.
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(s * 0.33, s * 0.38), s * 0.07, s * 0.07);
        QPainterPath hills;
        hills.moveTo(s * 0.14, s * 0.78);
        hills.lineTo(s * 0.4, s * 0.52);
        hills.lineTo(s * 0.56, s * 0.66);
        hills.lineTo(s * 0.68, s * 0.56);
        hills.lineTo(s * 0.86, s * 0.78);
        hills.closeSubpath();
        painter.drawPath(hills);
    }
    return pixmap;
}
