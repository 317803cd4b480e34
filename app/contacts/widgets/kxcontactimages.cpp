// The contacts views' pictures.
#include "app/contacts/widgets/kxcontactimages.h"

#include <QPainter>

#include <cmath>

#include "app/common/widgets/kxappimages.h"
#include "app/common/widgets/kxdrawnpixmap.h"
#include "app/common/widgets/kxmainwindowimages.h"

namespace {

// A ring at the edge, clear inside, for the big head picture to show through.
void kxContactImageBorder(QPainter& painter, qreal s) {
    // Five percent of the side, but at least 1.5: a side of 46 gives 2.3, and below 30 the minimum
    // applies.
    const qreal width = qMax(1.5, s * 0.05);
    painter.setPen(QPen(QColor(220, 224, 230), width));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the outline, so insetting by half its width keeps the whole stroke
    // between 0 and s instead of clipping it at the pixmap's edge.
    painter.drawEllipse(QRectF(width / 2, width / 2, s - width, s - width));
}

// One grey line across the middle, on whole pixels so it stays crisp.
void kxContactImageSeparator(QPainter& painter, qreal s) {
    // One unit per 32 of the side: 32 gives 1, 48 gives 2 (1.5 rounded up). With side 32 the line
    // lies on row floor(31 / 2) = 15.
    const qreal thickness = qMax(1.0, std::round(s / 32));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(214, 214, 214));
    painter.drawRect(QRectF(0, std::floor((s - thickness) / 2), s, thickness));
}

using KXContactImageDrawing = void (*)(QPainter&, qreal);

// Null for a name not drawn here, which kxContactImage turns into a null pixmap.
KXContactImageDrawing kxContactImageDrawingOf(const QString& name) {
    if (name == QLatin1String("contact_bigProfile_border")) return kxContactImageBorder;
    if (name == QLatin1String("login_xian")) return kxContactImageSeparator;
    return nullptr;
}

// Serves both the list of names and the lookup in kxContactImage, so a state added here is listed
// and sent to kxCloseButtonPixmap together.
const QStringList& kxContactImageCloseNames() {
    static const QStringList names{QStringLiteral("close_active_color"), QStringLiteral("close_activenokey_color"),
                                   QStringLiteral("close_inactive_disabled_color"), QStringLiteral("close_pd_color"),
                                   QStringLiteral("close_rollover_color")};
    return names;
}

}  // namespace

// Apart from the close-button states this list is kept by hand: a new picture needs its name here
// and its branch or drawing in kxContactImage as well.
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

// Names drawn elsewhere are passed on first, some under another name; only the rest reach the
// drawings above.
QPixmap kxContactImage(const QString& name, int side, qreal devicePixelRatio) {
    if (side <= 0 || devicePixelRatio <= 0) return QPixmap();
    // Pictures drawn by the main window and the application tiles.
    if (name == QLatin1String("geren") || name == QLatin1String("geren1") || name == QLatin1String("status_away") ||
        name == QLatin1String("status_busy") || name == QLatin1String("qun") || name == QLatin1String("head_qun_big") ||
        name == QLatin1String("taolun") || name == QLatin1String("head_zu_big"))
        return kxMainWindowImage(name, side, devicePixelRatio);
    // The big head is the "geren" drawing at the requested side.
    if (name == QLatin1String("head_geren_big"))
        return kxMainWindowImage(QStringLiteral("geren"), side, devicePixelRatio);
    if (name == QLatin1String("5#local_big"))
        return KXAppImages::named(QStringLiteral("5#local"), side, devicePixelRatio);
    if (name == QLatin1String("app_default_big"))
        return KXAppImages::named(QStringLiteral("app_default_small"), side, devicePixelRatio);
    if (kxContactImageCloseNames().contains(name))
        return kxCloseButtonPixmap(name, QSize(side, side), devicePixelRatio);

    const KXContactImageDrawing drawing = kxContactImageDrawingOf(name);
    if (!drawing) return QPixmap();
    // The pixmap is allocated in device pixels: side 30 at ratio 2 makes 60 by 60. Once the ratio
    // is set the painter counts in logical units, so the drawing still gets 30; set it before the
    // painter opens.
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, and the drawings leave most of it untouched.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawing(painter, side);
    painter.end();
    return pixmap;
}
