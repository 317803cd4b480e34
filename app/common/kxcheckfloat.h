#pragma once
// Checks of computed geometry before it reaches a window or a layer: NaN and
// the infinities are errors, every finite value (negative sizes included)
// is not.
#include <QPointF>
#include <QRectF>
#include <QSizeF>

class KXCheckFloat {
public:
    static bool isNan(double value);
    // True when the value is NaN or an infinity, that is, when it is NOT
    // finite: errorFloat relies on this sense.
    static bool isFinite(double value);
    static bool errorFloat(double value);
    static bool errorPoint(const QPointF& point);
    static bool errorSize(const QSizeF& size);
    // Tests the minimum x, minimum y, maximum x and maximum y in that order.
    static bool errorRect(const QRectF& rect);
};
