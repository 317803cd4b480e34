/*
 * Paints the transfer window's pictures with vector shapes and keeps the results. A request first
 * looks in a cache; on a miss, the name picks one drawing function, which paints into a fresh
 * transparent pixmap. File type icons come from the desktop theme where it has one, else from a
 * drawn page. Shapes are given almost wholly as fractions of the side length, so one function
 * serves any size, and each sets the pen and brush it needs. Both caches are plain statics without
 * a lock and never drop an entry.
 */
#include "app/filetransfer/widgets/kxfiletransferimages.h"

#include "app/common/widgets/kxdrawnpixmap.h"

#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

namespace {

// The progress bar in the transfer window writes out this same RGB value itself, so a new blue has
// to be changed there too.
const QColor kKXTransferBlue(0x2f, 0x7c, 0xd6);
const QColor kKXTransferGreen(0x2e, 0xa8, 0x5a);
const QColor kKXTransferRed(0xd9, 0x4a, 0x3d);
const QColor kKXTransferGrey(0x8a, 0x8f, 0x96);
const QColor kKXTransferFolder(0xf2, 0xb8, 0x3c);
const QColor kKXTransferOrange(0xe0, 0x7b, 0x14);

// A round button face with a white arrow (up or down).
void kxTransferDrawArrow(QPainter& painter, qreal side, const QColor& colour, bool up) {
    // No outline, so the disc and the arrow are pure fills. The disc stays one unit inside the
    // square, which leaves its smoothed edge room.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    const qreal c = side / 2;
    const qreal u = side / 10;
    QPainterPath arrow;
    // Y grows downwards, so -1 turns the tip to the top. With side 24, c is 12 and u is 2.4: the
    // up arrow has its tip at y 4.32 and the end of its shaft at 19.2. Wings and shaft use the
    // same factor, so one outline draws both directions.
    const qreal dir = up ? -1 : 1;
    arrow.moveTo(c, c + dir * 3.2 * u);            // tip
    arrow.lineTo(c - 2.6 * u, c + dir * 0.4 * u);  // left wing
    arrow.lineTo(c - 1.0 * u, c + dir * 0.4 * u);
    arrow.lineTo(c - 1.0 * u, c - dir * 3.0 * u);  // shaft
    arrow.lineTo(c + 1.0 * u, c - dir * 3.0 * u);
    arrow.lineTo(c + 1.0 * u, c + dir * 0.4 * u);
    arrow.lineTo(c + 2.6 * u, c + dir * 0.4 * u);  // right wing
    arrow.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(arrow);
}

void kxTransferDrawCancel(QPainter& painter, qreal side) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kKXTransferRed);
    painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    QPen cross(Qt::white, side / 9, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(cross);
    // The two ends lie equally far from the middle, which keeps the cross centred: 7.92 and 16.08
    // for side 24.
    const qreal a = side * 0.33;
    const qreal b = side * 0.67;
    painter.drawLine(QPointF(a, a), QPointF(b, b));
    painter.drawLine(QPointF(a, b), QPointF(b, a));
}

// A round button face with a white circular arrow: "try again".
void kxTransferDrawRetry(QPainter& painter, qreal side) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kKXTransferOrange);
    painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    const qreal c = side / 2;
    // Radius of the arrow's path, well inside the disc so that the head, which rises above the
    // circle, still lies on the orange.
    const qreal r = side * 0.24;
    painter.setPen(QPen(Qt::white, side / 10, Qt::SolidLine, Qt::FlatCap));
    painter.setBrush(Qt::NoBrush);
    // Three quarters of a circle, open at the top right, where the head is.
    painter.drawArc(QRectF(c - r, c - r, 2 * r, 2 * r), 90 * 16, 270 * 16);
    QPainterPath head;
    // The head sits on the top of the circle, where the arc begins, and points right into the gap,
    // so the arrow reads as clockwise. Its wings reach 0.13 of the side above and below the line.
    head.moveTo(c + side * 0.02, c - r - side * 0.13);
    head.lineTo(c + side * 0.16, c - r);
    head.lineTo(c + side * 0.02, c - r + side * 0.13);
    head.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(head);
}

void kxTransferDrawFolder(QPainter& painter, qreal side, const QColor& colour) {
    // The outline never gets thinner than 1: side 24 would give 0.75, side 40 gives 1.25. This pen
    // stays set for the front as well.
    painter.setPen(QPen(colour.darker(130), qMax<qreal>(1, side / 32)));
    painter.setBrush(colour.darker(110));
    QPainterPath back;
    back.moveTo(side * 0.08, side * 0.28);
    back.lineTo(side * 0.38, side * 0.28);
    back.lineTo(side * 0.46, side * 0.20);
    back.lineTo(side * 0.92, side * 0.20);
    back.lineTo(side * 0.92, side * 0.82);
    back.lineTo(side * 0.08, side * 0.82);
    back.closeSubpath();
    painter.drawPath(back);
    painter.setBrush(colour);
    // Painted over the back from 0.36 of the height down, so the tab and a strip of the darker
    // back stay visible above it.
    painter.drawRoundedRect(QRectF(side * 0.06, side * 0.36, side * 0.88, side * 0.48), side * 0.04, side * 0.04);
}

// A magnifying glass over a small folder: "show the file in its folder".
void kxTransferDrawFinder(QPainter& painter, qreal side) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kKXTransferGrey.lighter(150));
    painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    painter.save();
    // The folder is drawn for the full side and shrunk by the painter: for side 24 its square
    // becomes 14.88 wide and starts at 2.88. Restoring afterwards matters, or the glass below
    // would be moved and shrunk too.
    painter.translate(side * 0.12, side * 0.14);
    painter.scale(0.62, 0.62);
    kxTransferDrawFolder(painter, side, kKXTransferFolder);
    painter.restore();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kKXTransferGrey.darker(160), side / 12, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(QRectF(side * 0.46, side * 0.42, side * 0.28, side * 0.28));
    painter.drawLine(QPointF(side * 0.70, side * 0.66), QPointF(side * 0.84, side * 0.80));
}

// A toolbar tab: a list of lines (current) or a clock (recent).
void kxTransferDrawTab(QPainter& painter, qreal side, bool recent, bool highlighted) {
    const QColor colour = highlighted ? kKXTransferBlue : kKXTransferGrey;
    painter.setPen(Qt::NoPen);
    // An item that is not highlighted gets a fully transparent fill, so the toolbar shows through.
    painter.setBrush(highlighted ? colour.lighter(185) : QColor(0, 0, 0, 0));
    painter.drawRoundedRect(QRectF(1, 1, side - 2, side - 2), side * 0.18, side * 0.18);
    QPen pen(colour, side / 12, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (recent) {
        painter.drawEllipse(QRectF(side * 0.22, side * 0.22, side * 0.56, side * 0.56));
        painter.drawLine(QPointF(side * 0.5, side * 0.5), QPointF(side * 0.5, side * 0.32));
        painter.drawLine(QPointF(side * 0.5, side * 0.5), QPointF(side * 0.64, side * 0.58));
        return;
    }
    for (int i = 0; i < 3; ++i) {
        // Three lines at 0.32, 0.50 and 0.68 of the side, evenly spaced around the middle.
        const qreal y = side * (0.32 + 0.18 * i);
        painter.drawLine(QPointF(side * 0.26, y), QPointF(side * 0.74, y));
    }
    // Drawn after the grey or blue lines so that it covers the left half of the first one, from
    // 0.26 to 0.50 of a line that ends at 0.74, like a bar half filled.
    painter.setPen(QPen(kKXTransferGreen, side / 12, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(side * 0.26, side * 0.32), QPointF(side * 0.50, side * 0.32));
}

void kxTransferDrawDocument(QPainter& painter, qreal side, const QString& extension) {
    QPainterPath page;
    // Edges of the page, and the size of its turned-down corner.
    const qreal l = side * 0.18, r = side * 0.82, t = side * 0.06, b = side * 0.94, fold = side * 0.2;
    page.moveTo(l, t);
    page.lineTo(r - fold, t);
    page.lineTo(r, t + fold);
    page.lineTo(r, b);
    page.lineTo(l, b);
    page.closeSubpath();
    painter.setPen(QPen(kKXTransferGrey, qMax<qreal>(1, side / 40)));
    painter.setBrush(Qt::white);
    painter.drawPath(page);
    painter.setBrush(kKXTransferGrey.lighter(160));
    QPainterPath corner;
    corner.moveTo(r - fold, t);
    corner.lineTo(r - fold, t + fold);
    corner.lineTo(r, t + fold);
    corner.closeSubpath();
    painter.drawPath(corner);
    // Without an extension the page stays blank, with no band.
    if (extension.isEmpty()) return;
    // The band sticks out 0.06 of the side beyond the page on both sides: for side 40 the page
    // runs from 7.2 to 32.8 and the band from 4.8 to 35.2.
    const QRectF band(l - side * 0.06, side * 0.56, (r - l) + side * 0.12, side * 0.22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kKXTransferBlue);
    painter.drawRoundedRect(band, side * 0.03, side * 0.03);
    QFont font = painter.font();
    font.setBold(true);
    // Six pixels at least, because a small side would round down to an unreadable size: side 24
    // gives 3.84.
    font.setPixelSize(qMax(6, static_cast<int>(side * 0.16)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Four characters at most, to fit the band: "numbers" shows as "NUMB".
    painter.drawText(band, Qt::AlignCenter, extension.left(4).toUpper());
}

QPixmap kxFileTransferImageDrawn(const QString& name, int side, qreal devicePixelRatio) {
    QPixmap pixmap = kxTransparentSquarePixmap(side, devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    // Names must match letter for letter, "hightlight" included, since the window asks for them in
    // that spelling. Any other name ends in the null pixmap.
    if (name == QLatin1String("upload"))
        kxTransferDrawArrow(painter, s, kKXTransferGreen, true);
    else if (name == QLatin1String("download"))
        kxTransferDrawArrow(painter, s, kKXTransferBlue, false);
    else if (name == QLatin1String("cancel"))
        kxTransferDrawCancel(painter, s);
    else if (name == QLatin1String("retry"))
        kxTransferDrawRetry(painter, s);
    else if (name == QLatin1String("finder"))
        kxTransferDrawFinder(painter, s);
    else if (name == QLatin1String("NSFolder"))
        kxTransferDrawFolder(painter, s, kKXTransferFolder);
    else if (name == QLatin1String("currentTransfer_hightlight"))
        kxTransferDrawTab(painter, s, false, true);
    else if (name == QLatin1String("currentTransfer_normal"))
        kxTransferDrawTab(painter, s, false, false);
    else if (name == QLatin1String("recentTransfer_hightlight"))
        kxTransferDrawTab(painter, s, true, true);
    else if (name == QLatin1String("recentTransfer_normal"))
        kxTransferDrawTab(painter, s, true, false);
    else
        return QPixmap();
    return pixmap;
}

QIcon kxFileTypeIconMade(const QString& extension, int side) {
    // Only the name is matched, so no file called "temp" has to exist. An extension that the
    // database does not know still gives a valid type, application/octet-stream, so the theme may
    // supply a general icon before the drawn page is used.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("temp.") + extension, QMimeDatabase::MatchExtension);
    if (type.isValid()) {
        QIcon themed = QIcon::fromTheme(type.iconName());
        // The exact type's icon comes first, then the one for its broader kind.
        if (themed.isNull()) themed = QIcon::fromTheme(type.genericIconName());
        if (!themed.isNull()) return themed;
    }
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    kxTransferDrawDocument(painter, side, extension);
    // Painting has to end before the icon takes its copy of the pixmap.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

// Drawn once per name, size and pixel ratio (main thread only, as every
// widget): the lines are painted on every progress report.
QPixmap kxFileTransferImage(const QString& name, int side, qreal devicePixelRatio) {
    static QHash<QString, QPixmap> drawn;
    // All three inputs shape the picture, so all are in the key: "upload/24/2" and "upload/24/1"
    // are separate entries. An unknown name is stored as well, with its null pixmap.
    const QString key =
        name + QLatin1Char('/') + QString::number(side) + QLatin1Char('/') + QString::number(devicePixelRatio);
    const auto found = drawn.constFind(key);
    if (found != drawn.constEnd()) return *found;
    const QPixmap pixmap = kxFileTransferImageDrawn(name, side, devicePixelRatio);
    drawn.insert(key, pixmap);
    return pixmap;
}

QIcon kxFileTypeIcon(const QString& extension, int side) {
    static QHash<QString, QIcon> made;
    // Lower case makes "PDF" and "pdf" share one icon; the drawn band shows capitals in either
    // case.
    const QString key = extension.toLower() + QLatin1Char('/') + QString::number(side);
    const auto found = made.constFind(key);
    if (found != made.constEnd()) return *found;
    const QIcon icon = kxFileTypeIconMade(extension, side);
    made.insert(key, icon);
    return icon;
}
