// The emoticon pictures, drawn here: a round face per entry whose colour,
// eyes and mouth together differ from every other entry's.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <map>
#include <utility>

#include "app/chat/kxemoticon.h"

namespace {

constexpr int kxEmoticonFaceColours = 4;
constexpr int kxEmoticonEyeKinds = 4;
constexpr int kxEmoticonMouthKinds = 3;

int kxEmoticonIndexOfName(const QString& name) {
    static const QString prefix = QStringLiteral("Mazes_Mini_");
    if (!name.startsWith(prefix) || name.size() != prefix.size() + 3) return -1;
    bool ok = false;
    const int number = name.mid(prefix.size()).toInt(&ok);
    if (!ok || number < 2 || number > 49) return -1;
    return number - 2;
}

void kxEmoticonDrawEyes(QPainter& painter, int kind, const QColor& ink) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap));
    for (const qreal x : {5.5, 10.5}) {
        switch (kind) {
        case 0:  // dots
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            painter.drawEllipse(QPointF(x, 6.5), 1.1, 1.4);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap));
            break;
        case 1: {  // happy arcs
            QPainterPath arc;
            arc.moveTo(x - 1.6, 7.2);
            arc.quadTo(x, 4.6, x + 1.6, 7.2);
            painter.drawPath(arc);
            break;
        }
        case 2:  // closed
            painter.drawLine(QPointF(x - 1.6, 6.6), QPointF(x + 1.6, 6.6));
            break;
        default:  // wide open
            painter.setBrush(Qt::white);
            painter.drawEllipse(QPointF(x, 6.3), 1.8, 1.8);
            painter.setBrush(ink);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QPointF(x, 6.6), 0.8, 0.8);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap));
            break;
        }
    }
}

void kxEmoticonDrawMouth(QPainter& painter, int kind, const QColor& ink) {
    painter.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    switch (kind) {
    case 0: {  // smile
        QPainterPath smile;
        smile.moveTo(4.8, 9.8);
        smile.quadTo(8, 13.4, 11.2, 9.8);
        painter.drawPath(smile);
        break;
    }
    case 1:  // open mouth
        painter.setBrush(QColor(150, 40, 40));
        painter.drawEllipse(QPointF(8, 11.2), 1.8, 1.6);
        break;
    default: {  // frown
        QPainterPath frown;
        frown.moveTo(5.2, 12.4);
        frown.quadTo(8, 9.6, 10.8, 12.4);
        painter.drawPath(frown);
        break;
    }
    }
}

QImage kxEmoticonDraw(int index, qreal ratio) {
    static const QColor faces[kxEmoticonFaceColours] = {QColor(255, 204, 51), QColor(255, 160, 170),
                                                        QColor(140, 200, 255), QColor(150, 220, 120)};
    const int side = qMax(1, qRound(KXEmoticon::kPictureSide * ratio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(qreal(side) / KXEmoticon::kPictureSide);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor face = faces[index % kxEmoticonFaceColours];
    const QColor ink(60, 40, 20);
    painter.setPen(QPen(face.darker(150), 1));
    painter.setBrush(face);
    painter.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    kxEmoticonDrawEyes(painter, (index / kxEmoticonFaceColours) % kxEmoticonEyeKinds, ink);
    kxEmoticonDrawMouth(painter, index / (kxEmoticonFaceColours * kxEmoticonEyeKinds) % kxEmoticonMouthKinds, ink);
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
    // One picture per name and ratio, shared by every record.
    static std::map<std::pair<int, qreal>, QImage> drawn;
    auto& image = drawn[{index, devicePixelRatio}];
    if (image.isNull()) image = kxEmoticonDraw(index, devicePixelRatio);
    return image;
}
