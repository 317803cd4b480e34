/*
 * Renders the compiled-in SVG mark into square images and gathers several sizes into one icon,
 * which is built on the first request and shared by later ones.
 */
#include "app/common/widgets/kxapplicationicon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The resources of a static library are registered by hand, outside any
// namespace.
static void kxApplicationIconInitResources() { Q_INIT_RESOURCE(kxicons); }

QImage kxApplicationIconImage(int size) {
    if (size < 1) return {};
    kxApplicationIconInitResources();
    QSvgRenderer renderer(QStringLiteral(":/icons/kx.svg"));
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // A picture that can't be read yields a transparent image of the asked size, not a null one.
    if (!renderer.isValid()) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return image;
}

QIcon kxApplicationIcon() {
    static const QIcon icon = [] {
        QIcon made;
        for (const int size : {16, 22, 24, 32, 48, 64, 128})
            made.addPixmap(QPixmap::fromImage(kxApplicationIconImage(size)));
        return made;
    }();
    return icon;
}
