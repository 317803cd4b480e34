// The contacts views' pictures.
#include "app/contacts/widgets/kxcontactimages.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/main/widgets/kxappimages.h"
#include "app/main/widgets/kxmainwindowimages.h"
#include "app/shell/widgets/kxmenuaboutwindowwidget.h"

namespace {

// A head and shoulders in a square of `side` at `origin`.
void kxContactImagePerson(QPainter& painter, QPointF origin, qreal side, const QColor& ink) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QRectF(origin.x() + side * 0.34, origin.y() + side * 0.16, side * 0.32, side * 0.32));
    painter.drawRoundedRect(QRectF(origin.x() + side * 0.2, origin.y() + side * 0.54, side * 0.6, side * 0.34),
                            side * 0.16, side * 0.16);
}

void kxContactImageTile(QPainter& painter, qreal s, const QColor& background) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(0, 0, s, s), s / 8, s / 8);
}

// Three people, the middle one in front.
void kxContactImageGroup(QPainter& painter, qreal s) {
    kxContactImageTile(painter, s, QColor(67, 160, 71));
    const QColor behind(200, 230, 201);
    kxContactImagePerson(painter, QPointF(s * 0.02, s * 0.08), s * 0.56, behind);
    kxContactImagePerson(painter, QPointF(s * 0.42, s * 0.08), s * 0.56, behind);
    kxContactImagePerson(painter, QPointF(s * 0.17, s * 0.2), s * 0.66, Qt::white);
}

// Two speech bubbles, the front one answering the back one.
void kxContactImageDiscussion(QPainter& painter, qreal s) {
    kxContactImageTile(painter, s, QColor(251, 140, 0));
    auto bubble = [&](QRectF box, bool tailLeft, const QColor& fill) {
        QPainterPath path;
        path.addRoundedRect(box, box.height() * 0.3, box.height() * 0.3);
        const qreal tailX = tailLeft ? box.left() + box.width() * 0.2 : box.right() - box.width() * 0.2;
        const qreal reach = tailLeft ? -box.width() * 0.12 : box.width() * 0.12;
        QPainterPath tail;
        tail.moveTo(tailX - box.width() * 0.08, box.bottom() - 1);
        tail.lineTo(tailX + reach, box.bottom() + box.height() * 0.3);
        tail.lineTo(tailX + box.width() * 0.1, box.bottom() - 1);
        tail.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(path.united(tail));
    };
    bubble(QRectF(s * 0.12, s * 0.14, s * 0.5, s * 0.34), true, QColor(255, 224, 178));
    bubble(QRectF(s * 0.36, s * 0.4, s * 0.52, s * 0.34), false, Qt::white);
}

// An organisation chart: one box above, joined to three below.
void kxContactImageDepartment(QPainter& painter, qreal s) {
    kxContactImageTile(painter, s, QColor(0, 137, 123));
    painter.setPen(QPen(Qt::white, qMax(1.0, s * 0.05)));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(s * 0.5, s * 0.38), QPointF(s * 0.5, s * 0.52));
    painter.drawLine(QPointF(s * 0.2, s * 0.52), QPointF(s * 0.8, s * 0.52));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(s * 0.36, s * 0.16, s * 0.28, s * 0.22), s * 0.04, s * 0.04);
    for (const qreal x : {0.2, 0.5, 0.8}) {
        painter.setPen(QPen(Qt::white, qMax(1.0, s * 0.05)));
        painter.drawLine(QPointF(s * x, s * 0.52), QPointF(s * x, s * 0.62));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(s * (x - 0.12), s * 0.62, s * 0.24, s * 0.2), s * 0.04, s * 0.04);
    }
}

// A ring at the edge, clear inside, for the big head picture to show through.
void kxContactImageBorder(QPainter& painter, qreal s) {
    const qreal width = qMax(1.5, s * 0.05);
    painter.setPen(QPen(QColor(220, 224, 230), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(width / 2, width / 2, s - width, s - width));
}

// One grey line across the middle, on whole pixels so it stays crisp.
void kxContactImageSeparator(QPainter& painter, qreal s) {
    const qreal thickness = qMax(1.0, std::round(s / 32));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(214, 214, 214));
    painter.drawRect(QRectF(0, std::floor((s - thickness) / 2), s, thickness));
}

using KXContactImageDrawing = void (*)(QPainter&, qreal);

KXContactImageDrawing kxContactImageDrawingOf(const QString& name) {
    if (name == QLatin1String("qun") || name == QLatin1String("head_qun_big")) return kxContactImageGroup;
    if (name == QLatin1String("taolun")) return kxContactImageDiscussion;
    if (name == QLatin1String("head_zu_big")) return kxContactImageDepartment;
    if (name == QLatin1String("contact_bigProfile_border")) return kxContactImageBorder;
    if (name == QLatin1String("login_xian")) return kxContactImageSeparator;
    return nullptr;
}

const QStringList& kxContactImageCloseNames() {
    static const QStringList names{QStringLiteral("close_active_color"), QStringLiteral("close_activenokey_color"),
                                   QStringLiteral("close_inactive_disabled_color"), QStringLiteral("close_pd_color"),
                                   QStringLiteral("close_rollover_color")};
    return names;
}

}  // namespace

QStringList kxContactImageNames() {
    QStringList names{QStringLiteral("geren"),          QStringLiteral("geren1"),
                      QStringLiteral("taolun"),         QStringLiteral("qun"),
                      QStringLiteral("head_geren_big"), QStringLiteral("head_qun_big"),
                      QStringLiteral("head_zu_big"),    QStringLiteral("contact_bigProfile_border"),
                      QStringLiteral("status_away"),    QStringLiteral("status_busy"),
                      QStringLiteral("5#local_big"),    QStringLiteral("app_default_big"),
                      QStringLiteral("login_xian")};
    names += kxContactImageCloseNames();
    return names;
}

QPixmap kxContactImage(const QString& name, int side, qreal devicePixelRatio) {
    if (side <= 0 || devicePixelRatio <= 0) return QPixmap();
    // Pictures drawn by the main window and the application tiles.
    if (name == QLatin1String("geren") || name == QLatin1String("geren1") || name == QLatin1String("status_away") ||
        name == QLatin1String("status_busy"))
        return kxMainWindowImage(name, side, devicePixelRatio);
    if (name == QLatin1String("head_geren_big"))
        return kxMainWindowImage(QStringLiteral("geren"), side, devicePixelRatio);
    if (name == QLatin1String("5#local_big"))
        return KXAppImages::named(QStringLiteral("5#local"), side, devicePixelRatio);
    if (name == QLatin1String("app_default_big"))
        return KXAppImages::named(QStringLiteral("app_default_small"), side, devicePixelRatio);
    if (kxContactImageCloseNames().contains(name))
        return KXMenuAboutWindowWidget::closeImage(name, QSize(side, side), devicePixelRatio);

    const KXContactImageDrawing drawing = kxContactImageDrawingOf(name);
    if (!drawing) return QPixmap();
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawing(painter, side);
    painter.end();
    return pixmap;
}
