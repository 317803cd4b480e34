/*
 * Builds new images from existing ones with QPainter or direct pixel work, and draws two effects
 * through the caller's painter. File-local helpers carry the shared work: cutting a rectangle into
 * nine pieces, making a cleared premultiplied canvas, and casting an inner shadow by blurring an
 * inverted, padded copy of a shape. Both effects use that shadow helper and differ in the shape
 * they hand it. Loading by name checks the name, joins it to the resource folder and goes on
 * through the URL loader. The folder string is the one piece of shared state, so setting it
 * affects later loads by name.
 */
#include "app/common/widgets/nsimageextension.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// Created on first use and returned by reference, so the getter and the setter work on the same
// string.
QString& kxImageExtResourceFolder() {
    static QString folder;
    return folder;
}

// The nine pieces of `rect` (corners, edges, centre; rows from the top).
std::array<QRect, 9> kxImageExtNinePieces(const QRect& rect, const QMargins& insets) {
    // Negative insets count as 0. With a width of 100 and side insets of 30 the middle is 40 wide;
    // with side insets of 60 it is 0 and the corners overlap.
    const int t = std::max(0, insets.top()), l = std::max(0, insets.left());
    const int b = std::max(0, insets.bottom()), r = std::max(0, insets.right());
    const int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    const int midW = std::max(0, w - l - r), midH = std::max(0, h - t - b);
    return {QRect(x, y, l, t),         QRect(x + l, y, midW, t),         QRect(x + w - r, y, r, t),
            QRect(x, y + t, l, midH),  QRect(x + l, y + t, midW, midH),  QRect(x + w - r, y + t, r, midH),
            QRect(x, y + h - b, l, b), QRect(x + l, y + h - b, midW, b), QRect(x + w - r, y + h - b, r, b)};
}

QImage kxImageExtCanvas(const QSize& size) {
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size starts with undefined pixels, so it must be cleared before
    // anything is blended onto it.
    canvas.fill(Qt::transparent);
    return canvas;
}

// A box blur of the alpha channel (and the premultiplied colour with it) of
// radius r, horizontal then vertical.
void kxImageExtBlur(QImage& image, int radius) {
    if (radius <= 0 || image.isNull()) return;
    const int w = image.width(), h = image.height();
    std::vector<QRgb> line;
    auto pass = [&](bool horizontal) {
        const int length = horizontal ? w : h;
        const int lines = horizontal ? h : w;
        line.resize(std::size_t(length));
        for (int n = 0; n < lines; ++n) {
            // Maps position i along the current row or column to its pixel, so one loop serves
            // both directions. The cast needs a 32-bit format, which the canvases have.
            auto at = [&](int i) -> QRgb& {
                return reinterpret_cast<QRgb*>(image.scanLine(horizontal ? n : i))[horizontal ? i : n];
            };
            // Averages are read from this copy, because writing through at(i) would otherwise feed
            // blurred pixels into the next sums.
            for (int i = 0; i < length; ++i) line[std::size_t(i)] = at(i);
            for (int i = 0; i < length; ++i) {
                int sum[4] = {0, 0, 0, 0};
                int count = 0;
                // The window is cut off at the ends and count holds what is left: with radius 2,
                // pixel 0 averages pixels 0 to 2 and divides by 3. Edges therefore do not fade
                // towards transparent.
                for (int k = std::max(0, i - radius); k <= std::min(length - 1, i + radius); ++k, ++count) {
                    const QRgb p = line[std::size_t(k)];
                    sum[0] += qAlpha(p), sum[1] += qRed(p), sum[2] += qGreen(p), sum[3] += qBlue(p);
                }
                // Alpha is summed first but qRgba takes it last. All four channels share the
                // divisor, so a premultiplied colour never exceeds its alpha.
                at(i) = qRgba(sum[1] / count, sum[2] / count, sum[3] / count, sum[0] / count);
            }
        }
    };
    pass(true);
    pass(false);
}

// An image of `size` that is black where `inside` is transparent and clear
// where it is opaque, blurred by `radius`, moved by `offset`: the shadow
// that the outside casts inwards.
QImage kxImageExtInnerShadow(const QImage& inside, int radius, const QPointF& offset) {
    // The black border lets a shape that fills its whole image still get a shadow from beyond its
    // edges. Radius 2 gives a border of 4 pixels per side.
    const int pad = radius + 2;
    QImage outside = kxImageExtCanvas(inside.size() + QSize(2 * pad, 2 * pad));
    outside.fill(Qt::black);
    {
        // The block ends the painter before the blur writes to the same pixels.
        QPainter p(&outside);
        // Removes black in proportion to the shape's alpha: an opaque pixel leaves a hole, a
        // half-transparent one leaves half the black.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.drawImage(QPoint(pad, pad), inside);
    }
    kxImageExtBlur(outside, radius);
    QImage shadow = kxImageExtCanvas(inside.size());
    QPainter p(&shadow);
    // Subtracting the pad lines the hole up with the shape again, and the offset then shifts the
    // shadow from there.
    p.drawImage(QPointF(offset.x() - pad, offset.y() - pad), outside);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(QPoint(0, 0), inside);  // only inside the shape
    return shadow;
}

}  // namespace

QImage NSImageExtension::stretchableImageWithSize(const QImage& image, const QSize& size, const QMargins& insets) {
    if (image.isNull() || size.isEmpty()) return {};
    // Both lists use the same insets and order, so piece i of the source belongs to piece i of the
    // target. A 40x40 image with insets of 10, stretched to 100x60, has its 20x20 centre drawn
    // into 80x40.
    const auto source = kxImageExtNinePieces(image.rect(), insets);
    const auto target = kxImageExtNinePieces(QRect(QPoint(0, 0), size), insets);
    QImage result = kxImageExtCanvas(size);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (std::size_t i = 0; i < source.size(); ++i) {
        // The check also matters for the copy below: QImage::copy takes a null rectangle, such as
        // a corner with two zero insets, to mean the whole image.
        if (source[i].isEmpty() || target[i].isEmpty()) continue;
        // Each piece on its own, so scaling never samples its neighbours.
        painter.drawImage(target[i], image.copy(source[i]));
    }
    return result;
}

QString NSImageExtension::resourceFolder() {
    const QString& folder = kxImageExtResourceFolder();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

void NSImageExtension::setResourceFolder(const QString& folder) { kxImageExtResourceFolder() = folder; }

QImage NSImageExtension::newImageFromURL(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) return {};
    // The format is detected from the bytes, not from the file's suffix.
    return QImage::fromData(file.readAll());
}

QImage NSImageExtension::newImageFromResource(const QString& name) {
    // The name is compared part by part, so "a..b.png" is accepted while "icons/../x.png" is
    // refused.
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return {};
    return newImageFromURL(QUrl::fromLocalFile(resourceFolder() + QLatin1Char('/') + name));
}

QImage NSImageExtension::imageCompressedByFactor(const QImage& image, float factor) {
    if (image.isNull()) return {};
    // NaN is handled first because std::clamp would let it through and rounding it gives no
    // defined integer. A factor of 0.8 becomes quality 80.
    const float clamped = std::isnan(factor) ? 0.0f : std::clamp(factor, 0.0f, 1.0f);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", int(std::lround(clamped * 100.0f)))) return {};
    return QImage::fromData(data, "JPEG");
}

QImage NSImageExtension::resizeTo(const QImage& image, const QSize& size) {
    if (image.isNull() || size.isEmpty()) return {};
    QImage result = kxImageExtCanvas(size);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    // The aspect ratio is not kept: a 200x100 image drawn into 50x50 is squeezed to half its
    // relative width.
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    return result;
}

QImage NSImageExtension::crop(const QImage& image, const QSize& size) { return crop(image, QRect(QPoint(0, 0), size)); }

QImage NSImageExtension::crop(const QImage& image, const QSize& size, bool centered) {
    if (!centered) return crop(image, size);
    // A 100 pixel wide image cut to 40 starts at x = 30. A size larger than the image gives a
    // negative origin (140 gives -20), which the rectangle overload trims back to the image.
    return crop(image, QRect(QPoint((image.width() - size.width()) / 2, (image.height() - size.height()) / 2), size));
}

QImage NSImageExtension::crop(const QImage& image, const QRect& rect) {
    // QImage::copy would fill the area beyond the image with blank pixels; intersecting first
    // makes the result smaller than asked instead.
    const QRect inside = rect.intersected(image.rect());
    if (image.isNull() || inside.isEmpty()) return {};
    return image.copy(inside);
}

QImage NSImageExtension::grayImage(const QImage& image) {
    if (image.isNull()) return {};
    const qreal ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    // An image of 101x50 pixels at ratio 2 becomes 50x25; one that shrinks below a whole pixel
    // gives null.
    const int width = int(std::floor(image.width() / ratio)), height = int(std::floor(image.height() / ratio));
    if (width <= 0 || height <= 0) return {};
    QImage opaque(width, height, QImage::Format_RGB32);
    opaque.fill(Qt::black);
    {
        QPainter painter(&opaque);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QImage source = image;
        // The ratio is reset on a copy, so the caller's image keeps its own.
        source.setDevicePixelRatio(1.0);
        painter.drawImage(QRect(0, 0, width, height), source);
    }
    return opaque.convertToFormat(QImage::Format_Grayscale8);
}

void NSImageExtension::drawEtchedInRect(QPainter& painter, const QImage& image, const QRectF& rect) {
    // The aligned rectangle grows outwards to whole pixels: a width of 10 starting at x = 0.5
    // gives a mask 11 wide. Drawing into `rect` at the end scales it back.
    const QSize size = rect.toAlignedRect().size();
    if (image.isNull() || size.isEmpty()) return;
    const int blur = rect.width() <= 32 ? 2 : 4;
    QImage mask = kxImageExtCanvas(size);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(QPoint(0, 0), size), image);
    }
    // The mask stays as it is, because the shadow further down still needs the shape's original
    // alpha.
    QImage etched = mask;
    {
        QPainter p(&etched);
        // Replaces the picture's colours with the gradient but keeps its alpha, so only the
        // silhouette remains.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QLinearGradient gradient(0, 0, 0, size.height());
        gradient.setColorAt(0, QColor::fromRgbF(0.25f, 0.25f, 0.25f));
        gradient.setColorAt(1, QColor::fromRgbF(0.5f, 0.5f, 0.5f));
        p.fillRect(etched.rect(), gradient);
        // Lays the shadow over the grey without changing the alpha. Its offset of one pixel down
        // makes it strongest along the top edges.
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        p.drawImage(QPoint(0, 0), kxImageExtInnerShadow(mask, blur, QPointF(0, 1)));
    }
    painter.save();
    painter.drawImage(rect, etched);
    painter.restore();
}

void NSImageExtension::drawInnerShadow(QPainter& painter, const QRectF& rect) {
    const QSize size = rect.toAlignedRect().size();
    if (size.isEmpty()) return;
    QImage inside = kxImageExtCanvas(size);
    // Only the alpha of this fill counts; the white never reaches the result. As the shape has no
    // holes, the whole shadow comes from the padding around it.
    inside.fill(Qt::white);
    const QImage shadow = kxImageExtInnerShadow(inside, 2, QPointF(0.1, 0.1));
    painter.save();
    painter.drawImage(rect.topLeft(), shadow);
    painter.restore();
}
