#include "app/common/widgets/kxroundedheadimage.h"
#include "app/common/kxguard.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace {
QPixmap kxRoundedHeadCanvas(int side, qreal devicePixelRatio) {
    const qreal ratio = KXGuard::devicePixelRatio(devicePixelRatio);
    const int pixels = KXGuard::pixels(side * ratio, 1);
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so without this fill the corners outside the painted
    // shape could show garbage.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The picture's centred square drawn into a square of `pixels`, clipped to
// a rounded square of corner radius `radius` (in pixels; a negative one is
// half the side: a disc), with an optional border along the clip.
QImage kxRoundedHeadClipped(const QImage& image, int pixels, qreal radius, bool border) {
    if (image.isNull() || pixels <= 0) return {};
    const int side = qMin(image.width(), image.height());
    QImage result(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal r = radius < 0 ? pixels / 2.0 : radius;
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, pixels, pixels), r, r);
    painter.setClipPath(clip);
    // A 300 by 200 picture gives side 200 and a source starting at (50, 0), so 50 columns go on
    // either side. At 301 wide the division rounds down: 50 go on the left, 51 on the right.
    const QRect source((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    painter.drawImage(QRect(0, 0, pixels, pixels), image, source);
    // The clip is still set here, so the line cannot paint outside the rounded shape.
    if (border) {
        QPen pen(QColor(33, 30, 39), 1.0);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(clip);
    }
    return result;
}

// At the picture's own size: its smaller side.
QImage kxRoundedHeadAtOwnSize(const QImage& image, qreal radius, bool border) {
    // A null picture has width and height 0 and comes back as a null image through the check in
    // kxRoundedHeadClipped().
    return kxRoundedHeadClipped(image, qMin(image.width(), image.height()), radius, border);
}

}  // namespace

QImage KXRoundedHeadImage::createRoundedImage(const QImage& image) { return kxRoundedHeadAtOwnSize(image, 5.0, false); }

QImage KXRoundedHeadImage::createRoundedRectImageNOline(const QImage& image) {
    return kxRoundedHeadAtOwnSize(image, -1, false);
}

QImage KXRoundedHeadImage::createRoundedRectImage(const QImage& image) {
    return kxRoundedHeadAtOwnSize(image, -1, true);
}

QPixmap KXRoundedHeadImage::disc(const QImage& image, int side, qreal devicePixelRatio) {
    if (image.isNull() || side <= 0) return {};
    const qreal ratio = KXGuard::devicePixelRatio(devicePixelRatio);
    QPixmap pixmap = QPixmap::fromImage(kxRoundedHeadClipped(image, KXGuard::pixels(side * ratio, 1), -1, false));
    // The clipping was done in device pixels at ratio 1; setting the ratio afterwards makes the
    // result appear at its logical size.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QPixmap KXRoundedHeadImage::discOrPlaceholder(const QImage& image, const QString& name, int side,
                                              qreal devicePixelRatio) {
    if (!image.isNull()) return disc(image, side, devicePixelRatio);
    return disc(placeholder(name, side, devicePixelRatio).toImage(), side, devicePixelRatio);
}

QImage KXRoundedHeadImage::nsImageToCGImageRef(const QPixmap& image) {
    return image.isNull() ? QImage() : image.toImage();
}

QPixmap KXRoundedHeadImage::imageFromCGImageRef(const QImage& image) {
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

// A side of 40 gives 5, and 36 gives 4.5: the division is not rounded.
qreal KXRoundedHeadImage::cornerRadius(int side) { return side / 8.0; }

QString KXRoundedHeadImage::initialOf(const QString& name) {
    if (name.isEmpty()) return {};
    // QString holds UTF-16, so a character such as an emoji can take two units, and left(1) would
    // cut it in half. Upper-casing may lengthen the result: "ß" becomes "SS".
    if (name.size() > 1 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate()) return name.left(2).toUpper();
    return name.left(1).toUpper();
}

QPixmap KXRoundedHeadImage::rounded(const QImage& image, int side, qreal devicePixelRatio) {
    if (image.isNull() || side <= 0) return {};
    QPixmap pixmap = kxRoundedHeadCanvas(side, devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), cornerRadius(side), cornerRadius(side));
    painter.setClipPath(clip);
    painter.drawImage(QRectF(0, 0, side, side), image);
    return pixmap;
}

QPixmap KXRoundedHeadImage::placeholder(const QString& name, int side, qreal devicePixelRatio) {
    if (side <= 0) return {};
    QPixmap pixmap = kxRoundedHeadCanvas(side, devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF square(0, 0, side, side);
    const QString initial = initialOf(name);
    if (initial.isEmpty()) {
        // The default head: a grey square with a figure.
        painter.setBrush(QColor(0xd5, 0xd9, 0xde));
        painter.drawRoundedRect(square, cornerRadius(side), cornerRadius(side));
        painter.setBrush(QColor(0xf4, 0xf5, 0xf7));
        painter.drawEllipse(QRectF(side * 0.32, side * 0.16, side * 0.36, side * 0.36));
        // Angles are in sixteenths of a degree, so this is the upper half of the ellipse. At side
        // 100 its box runs from y 56 to 128, past the canvas, but the chord ends at y 92; the head
        // above it spans y 16 to 52.
        painter.drawChord(QRectF(side * 0.16, side * 0.56, side * 0.68, side * 0.72), 0, 180 * 16);
        return pixmap;
    }
    // A stable colour per name, light enough for white letters to read.
    const int hue = int(qHash(name) % 360u);
    painter.setBrush(QColor::fromHsl(hue, 120, 120));
    painter.drawEllipse(square);
    QFont font = painter.font();
    // For a side of 1 the half is 0, which setPixelSize() does not accept.
    font.setPixelSize(qMax(1, side / 2));
    font.setBold(true);
    painter.setFont(font);
    // Text is drawn with the pen, which was switched off above for the shapes.
    painter.setPen(Qt::white);
    painter.drawText(square, Qt::AlignCenter, initial);
    return pixmap;
}
