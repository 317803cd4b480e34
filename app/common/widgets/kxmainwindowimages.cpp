// The main window's side-bar images.
#include "app/common/widgets/kxmainwindowimages.h"

#include "app/common/widgets/kxdrawnpixmap.h"

#include <QPainter>
#include <QPainterPath>

namespace {

enum class KXSideBarShade { Rest, Pressed, Highlighted };

// Only the end of the name counts here: "Chat_Icon_Click" is Pressed, "Chat_Icon_Dark" and a bare
// "mail_icon" are Rest.
KXSideBarShade kxSideBarShadeOf(const QString& name) {
    if (name.endsWith(QStringLiteral("_Click"), Qt::CaseInsensitive)) return KXSideBarShade::Pressed;
    // Despite the word, "_Normal" is the highlighted look, drawn in white. Unlike "_Click" it must
    // match in case.
    if (name.endsWith(QStringLiteral("_Normal"))) return KXSideBarShade::Highlighted;
    return KXSideBarShade::Rest;
}

QColor kxSideBarInk(KXSideBarShade shade) {
    switch (shade) {
    case KXSideBarShade::Pressed: return QColor(200, 220, 255);
    case KXSideBarShade::Highlighted: return QColor(255, 255, 255);
    case KXSideBarShade::Rest: break;
    }
    return QColor(150, 156, 168);
}

// All measures are shares of `side`. At side 10 the disc runs from 1.5 to 8.5, and the white
// outline, 0.8 wide and half of it outside, takes the dot to 1.1 and 8.9.
void kxSideBarDrawPresenceDot(QPainter& painter, qreal side, const QColor& fill, bool ring) {
    const QRectF disc(side * 0.15, side * 0.15, side * 0.7, side * 0.7);
    painter.setPen(QPen(Qt::white, side * 0.08));
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    if (ring) {
        // The white centre leaves a ring of the fill: at side 10 it is 3.4 wide in a disc of 7. A
        // pen left on would widen it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(disc.adjusted(side * 0.18, side * 0.18, -side * 0.18, -side * 0.18));
    }
}

// Draws from the painter's current origin, so a caller places the figure by translating first. The
// head ends at 0.48 of the side and the shoulders start at 0.54, which keeps a gap between them.
void kxSideBarDrawPerson(QPainter& painter, qreal side, const QColor& ink) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QRectF(side * 0.34, side * 0.16, side * 0.32, side * 0.32));
    QPainterPath body;
    body.addRoundedRect(QRectF(side * 0.2, side * 0.54, side * 0.6, side * 0.34), side * 0.16, side * 0.16);
    painter.drawPath(body);
}

// A head and shoulders in a square of `side` at `origin`.
void kxConversationPicturePerson(QPainter& painter, QPointF origin, qreal side, const QColor& ink) {
    // The same proportions as kxSideBarDrawPerson, but placed by `origin`, so several people can
    // be drawn without touching the painter's transform.
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QRectF(origin.x() + side * 0.34, origin.y() + side * 0.16, side * 0.32, side * 0.32));
    painter.drawRoundedRect(QRectF(origin.x() + side * 0.2, origin.y() + side * 0.54, side * 0.6, side * 0.34),
                            side * 0.16, side * 0.16);
}

void kxConversationPictureTile(QPainter& painter, qreal s, const QColor& background) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(0, 0, s, s), s / 8, s / 8);
}

// The one group picture: three people, the middle one in front.
void kxConversationPictureGroup(QPainter& painter, qreal s) {
    kxConversationPictureTile(painter, s, QColor(67, 160, 71));
    const QColor behind(200, 230, 201);
    // The order matters, as later figures cover earlier ones. At s = 100 the back squares span 2
    // to 58 and 42 to 98, and the larger front one 17 to 83, starting 12 lower.
    kxConversationPicturePerson(painter, QPointF(s * 0.02, s * 0.08), s * 0.56, behind);
    kxConversationPicturePerson(painter, QPointF(s * 0.42, s * 0.08), s * 0.56, behind);
    kxConversationPicturePerson(painter, QPointF(s * 0.17, s * 0.2), s * 0.66, Qt::white);
}

// A discussion: two speech bubbles, the front one answering the back one.
void kxConversationPictureDiscussion(QPainter& painter, qreal s) {
    kxConversationPictureTile(painter, s, QColor(251, 140, 0));
    auto bubble = [&](QRectF box, bool tailLeft, const QColor& fill) {
        QPainterPath path;
        path.addRoundedRect(box, box.height() * 0.3, box.height() * 0.3);
        // For the back bubble at s = 100 (left 12, width 50, bottom 48) tailX is 22 and reach -6,
        // so the tail runs from 18 and 27 on the bottom edge to a tip at 16, 58.2.
        const qreal tailX = tailLeft ? box.left() + box.width() * 0.2 : box.right() - box.width() * 0.2;
        const qreal reach = tailLeft ? -box.width() * 0.12 : box.width() * 0.12;
        QPainterPath tail;
        // Starts 1 above the bottom edge so that the tail overlaps the box and the two join.
        tail.moveTo(tailX - box.width() * 0.08, box.bottom() - 1);
        tail.lineTo(tailX + reach, box.bottom() + box.height() * 0.3);
        tail.lineTo(tailX + box.width() * 0.1, box.bottom() - 1);
        tail.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // United into one outline: a path fills by the odd-even rule by default, so a tail merely
        // added to it would leave the overlap empty.
        painter.drawPath(path.united(tail));
    };
    bubble(QRectF(s * 0.12, s * 0.14, s * 0.5, s * 0.34), true, QColor(255, 224, 178));
    bubble(QRectF(s * 0.36, s * 0.4, s * 0.52, s * 0.34), false, Qt::white);
}

// "head_zu_big": an organisation chart, one box above joined to three below.
void kxConversationPictureChart(QPainter& painter, qreal s) {
    kxConversationPictureTile(painter, s, QColor(0, 137, 123));
    // At least 1 wide, so the lines don't thin out in small pictures: s = 16 would give 0.8, s =
    // 40 gives 2.
    painter.setPen(QPen(Qt::white, qMax(1.0, s * 0.05)));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(s * 0.5, s * 0.38), QPointF(s * 0.5, s * 0.52));
    painter.drawLine(QPointF(s * 0.2, s * 0.52), QPointF(s * 0.8, s * 0.52));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(s * 0.36, s * 0.16, s * 0.28, s * 0.22), s * 0.04, s * 0.04);
    // Boxes 0.24 wide centred on the three places: at s = 100 they span 8 to 32, 38 to 62 and 68
    // to 92. The pen is switched on for the connector and off for the box, while the white brush
    // stays set.
    for (const qreal x : {0.2, 0.5, 0.8}) {
        painter.setPen(QPen(Qt::white, qMax(1.0, s * 0.05)));
        painter.drawLine(QPointF(s * x, s * 0.52), QPointF(s * x, s * 0.62));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(s * (x - 0.12), s * 0.62, s * 0.24, s * 0.2), s * 0.04, s * 0.04);
    }
}

}  // namespace

// The branches draw in points from 0 to `side`, since the pixmap carries the ratio. Names tested
// by prefix accept any ending, which then only picks the ink.
QPixmap kxMainWindowImage(const QString& name, int side, qreal devicePixelRatio) {
    if (side <= 0) return QPixmap();
    QPixmap pixmap = kxTransparentSquarePixmap(side, devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    const QColor ink = kxSideBarInk(kxSideBarShadeOf(name));
    if (name == QLatin1String("status_online")) {
        kxSideBarDrawPresenceDot(painter, s, QColor(76, 175, 80), false);
    } else if (name == QLatin1String("status_busy")) {
        kxSideBarDrawPresenceDot(painter, s, QColor(229, 57, 53), false);
    } else if (name == QLatin1String("status_away")) {
        kxSideBarDrawPresenceDot(painter, s, QColor(255, 179, 0), false);
    } else if (name == QLatin1String("status_hide")) {
        kxSideBarDrawPresenceDot(painter, s, QColor(120, 144, 156), true);
    } else if (name.startsWith(QLatin1String("status_offline"))) {
        // The ink is not used for the dots, so "status_offline_Click" looks the same as
        // "status_offline".
        kxSideBarDrawPresenceDot(painter, s, QColor(158, 158, 158), false);
    } else if (name.startsWith(QLatin1String("Chat_Icon"))) {
        painter.setPen(QPen(ink, s * 0.08));
        painter.setBrush(Qt::NoBrush);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(s * 0.14, s * 0.18, s * 0.72, s * 0.5), s * 0.14, s * 0.14);
        // The tail is an open stroke hanging from the bubble's bottom edge (0.18 + 0.5 = 0.68). It
        // relies on the empty brush, as a fill would close it.
        bubble.moveTo(s * 0.32, s * 0.68);
        bubble.lineTo(s * 0.26, s * 0.86);
        bubble.lineTo(s * 0.48, s * 0.68);
        painter.drawPath(bubble);
    } else if (name.startsWith(QLatin1String("Chat_Grouplist"))) {
        // Two figures in one ink: the heads stand side by side (0.27 to 0.53 and 0.54 to 0.76 of
        // s) while the shoulders run together.
        kxSideBarDrawPerson(painter, s * 0.8, ink);
        painter.translate(s * 0.3, s * 0.12);
        kxSideBarDrawPerson(painter, s * 0.7, ink);
    } else if (name.startsWith(QLatin1String("mail_icon"))) {
        painter.setPen(QPen(ink, s * 0.07));
        painter.setBrush(Qt::NoBrush);
        const QRectF envelope(s * 0.14, s * 0.26, s * 0.72, s * 0.48);
        painter.drawRect(envelope);
        painter.drawPolyline(QPolygonF{envelope.topLeft(), QPointF(s * 0.5, s * 0.52), envelope.topRight()});
    } else if (name.startsWith(QLatin1String("setup_icon"))) {
        painter.setPen(QPen(ink, s * 0.1, Qt::SolidLine, Qt::RoundCap));
        // With the origin at the centre, each turn of 45 degrees moves the next tooth round, and
        // eight make the full circle. The round caps add 0.05 at each end, so a tooth covers 0.25
        // to 0.43 of s and meets the ring, which covers 0.17 to 0.27.
        painter.translate(s / 2, s / 2);
        for (int i = 0; i < 8; ++i) {
            painter.drawLine(QPointF(0, -s * 0.3), QPointF(0, -s * 0.38));
            painter.rotate(45);
        }
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(0, 0), s * 0.22, s * 0.22);
    } else if (name == QLatin1String("geren") || name == QLatin1String("geren1")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(name == QLatin1String("geren") ? QColor(91, 155, 213) : QColor(170, 170, 170));
        painter.drawRoundedRect(QRectF(0, 0, s, s), s / 8, s / 8);
        kxSideBarDrawPerson(painter, s, Qt::white);
    } else if (name == QLatin1String("qun") || name == QLatin1String("head_qun_big")) {
        kxConversationPictureGroup(painter, s);
    } else if (name == QLatin1String("taolun")) {
        kxConversationPictureDiscussion(painter, s);
    } else if (name == QLatin1String("head_zu_big")) {
        kxConversationPictureChart(painter, s);
    } else if (name == QLatin1String("hongdian")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(244, 67, 54));
        painter.drawEllipse(QRectF(0, 0, s, s));
    } else {
        painter.end();
        return QPixmap();
    }
    // Ended by hand so that no painter is still active on the pixmap when it is handed over.
    painter.end();
    return pixmap;
}
