#pragma once
// The application tiles' own images, drawn here: "app_default_small" (an
// application without an icon yet) and "5#local" (the built-in net disk).
// Other names have no image (a null pixmap).
#include <QPixmap>
#include <QString>

class KXAppImages {
public:
    KXAppImages() = delete;

    static constexpr int kSide = 40;
    static QPixmap named(const QString& name);
    // The same images drawn at any side (device-independent pixels).
    static QPixmap named(const QString& name, int side, qreal devicePixelRatio);
};
