/*
 * Supplies the pictures, selection colour and text drawing for list cells. Pictures go through the
 * shared QPixmapCache, so repeated paints reuse the scaled result and an evicted one is simply
 * made again.
 */
#include "app/contacts/widgets/kxcellpainting.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmapCache>

#include "app/common/widgets/kxroundedheadimage.h"
#include "app/contacts/widgets/kxcontactimages.h"

namespace {

// Longer texts are cut before eliding: no row is wide enough to show more,
// and measuring a 10,000-character name at every paint would be slow.
constexpr int kxCellMaxShownChars = 400;

// Kind, side and pixel ratio are all part of the key, so the grey and plain versions of a name, or
// the same picture on screens of different density, do not replace each other.
QString kxCellPictureKey(const char* kind, const QString& name, int side, qreal dpr) {
    return QStringLiteral("kxcell:%1:%2:%3:%4").arg(QLatin1String(kind), name).arg(side).arg(dpr);
}

}  // namespace

QColor kxCellSelectionColor() { return QColor(138, 150, 165); }

QPixmap kxCellNamedPicture(const QString& name, int side, qreal dpr) {
    const QString key = kxCellPictureKey("named", name, side, dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = kxContactImage(name, side, dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap kxCellGreyNamedPicture(const QString& name, int side, qreal dpr) {
    const QString key = kxCellPictureKey("grey", name, side, dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    // The loop below reads each pixel as a QRgb with separate alpha, which this format guarantees.
    QImage image = kxCellNamedPicture(name, side, dpr).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Pure red (255, 0, 0) becomes grey 87; the alpha is carried over, so transparent
            // edges stay smooth.
            const int g = qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap kxCellRoundedPicture(const QImage& image, int side, qreal dpr) {
    if (image.isNull()) return {};
    // The image has no name here, so Qt's cache key stands in for one; it changes when the image's
    // content is modified, and the new content then gets its own entry.
    const QString key = kxCellPictureKey("rounded", QString::number(image.cacheKey()), side, dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = KXRoundedHeadImage::rounded(image, side, dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void kxCellDrawText(QPainter& painter, const QRect& box, const QString& text, bool highlighted, bool plainFont,
                    int alignment) {
    if (box.width() <= 0 || text.isEmpty()) return;
    // Font and pen are changed below, and the restore at the end keeps them from leaking into the
    // caller's later drawing.
    painter.save();
    if (plainFont) {
        QFont font(QStringLiteral("Helvetica"));
        font.setPixelSize(13);
        painter.setFont(font);
    }
    painter.setPen(highlighted ? QColor(Qt::white) : QColor(Qt::black));
    const QString shown = text.size() > kxCellMaxShownChars ? text.left(kxCellMaxShownChars) : text;
    // Measured after the font is set, since the cut depends on that font's widths.
    const QString line = painter.fontMetrics().elidedText(shown, Qt::ElideRight, box.width());
    painter.drawText(box, alignment | Qt::TextSingleLine, line);
    painter.restore();
}
