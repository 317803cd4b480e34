/*
 * Builds every geometry check on errorFloat, so a point, size or rectangle is an error as soon as
 * one tested number is NaN or infinite.
 */
#include "app/common/kxcheckfloat.h"

#include <cmath>

bool KXCheckFloat::isNan(double value) { return std::isnan(value); }

bool KXCheckFloat::isFinite(double value) { return !std::isfinite(value); }

bool KXCheckFloat::errorFloat(double value) { return isNan(value) || isFinite(value); }

bool KXCheckFloat::errorPoint(const QPointF& point) { return errorFloat(point.x()) || errorFloat(point.y()); }

bool KXCheckFloat::errorSize(const QSizeF& size) { return errorFloat(size.width()) || errorFloat(size.height()); }

// Edges are tested instead of sides; a NaN or infinite width still shows, because it carries over
// into x + width.
bool KXCheckFloat::errorRect(const QRectF& rect) {
    // x + width overflows to infinity for huge finite values: also an error.
    return errorFloat(rect.left()) || errorFloat(rect.top()) || errorFloat(rect.x() + rect.width()) ||
           errorFloat(rect.y() + rect.height());
}
