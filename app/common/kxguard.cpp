/*
 * Stands between computed floating-point geometry and the integers or setters that receive it.
 * Frames and bounds are checked as a whole and refused with a log line, whereas the conversions
 * always return a value by replacing NaN and clamping the rest. The rectangle and size helpers
 * rest on toInt, pixels and devicePixelRatio, so the limits live there.
 */
#include "app/common/kxguard.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

#include "app/common/kxcheckfloat.h"
#include "app/common/kxformat.h"

namespace {

KXGuard::LogSink& kxGuardLogSink() {
    static KXGuard::LogSink sink;
    return sink;
}

void kxGuardLog(const std::string& line) {
    if (kxGuardLogSink()) {
        kxGuardLogSink()(line);
    } else {
        // The line is passed as an argument, so a "%" in it is not read as a format.
        qWarning("%s", line.c_str());
    }
}

bool kxGuardApply(const QRectF& rect, const KXGuard::RectSetter& set, const char* format) {
    if (KXCheckFloat::errorRect(rect)) {
        kxGuardLog(KXFormat::format(format, {KXGuard::rectText(rect)}));
        return false;
    }
    // An empty setter is skipped, yet a good rectangle still answers true.
    if (set) set(rect);
    return true;
}

// Qt's default format has six significant digits, so 1234567 is logged as 1.23457e+06.
std::string kxGuardNumber(double value) { return QString::number(value).toStdString(); }

}  // namespace

bool KXGuard::setFrame(const QRectF& rect, const RectSetter& set) {
    return kxGuardApply(rect, set, "the real test frame is error: %@");
}

bool KXGuard::setBounds(const QRectF& rect, const RectSetter& set) {
    return kxGuardApply(rect, set, "the real test bounds is error: %@");
}

std::string KXGuard::rectText(const QRectF& rect) {
    return "{{" + kxGuardNumber(rect.x()) + ", " + kxGuardNumber(rect.y()) + "}, {" + kxGuardNumber(rect.width()) +
           ", " + kxGuardNumber(rect.height()) + "}}";
}

void KXGuard::setLogSink(LogSink sink) { kxGuardLogSink() = std::move(sink); }

int KXGuard::toInt(double value, int fallback) {
    // NaN must go first because clamping leaves it NaN; clamping then has to precede lround, so
    // the result fits an int.
    if (KXCheckFloat::isNan(value)) return fallback;
    return static_cast<int>(std::lround(std::clamp(value, double(-kLargest), double(kLargest))));
}

QPoint KXGuard::toPoint(const QPointF& point) { return QPoint(toInt(point.x()), toInt(point.y())); }

int KXGuard::pixels(double length, int smallest) {
    // Bounding smallest first keeps the last clamp's lower limit from passing its upper one, which
    // would be undefined. With smallest 1, a length of 0.4 rounds to 0 and is raised to 1.
    smallest = std::clamp(smallest, 0, kLargestPicture);
    if (KXCheckFloat::isNan(length)) return smallest;
    const long rounded = std::lround(std::clamp(length, 0.0, double(kLargestPicture)));
    return std::clamp(static_cast<int>(rounded), smallest, kLargestPicture);
}

QSize KXGuard::pixelSize(const QSizeF& size, int smallest) {
    return QSize(pixels(size.width(), smallest), pixels(size.height(), smallest));
}

QRect KXGuard::pixelRect(const QRectF& rect, double ratio) {
    ratio = devicePixelRatio(ratio);
    // Scaling comes before rounding: at ratio 1.5 a width of 10.5 is 15.75 and becomes 16 pixels.
    return QRect(toInt(rect.x() * ratio), toInt(rect.y() * ratio), pixels(rect.width() * ratio),
                 pixels(rect.height() * ratio));
}

QRect KXGuard::alignedRect(const QRectF& rect) {
    const int left = toInt(std::floor(rect.x()));
    const int top = toInt(std::floor(rect.y()));
    const int right = toInt(std::ceil(rect.x() + rect.width()));
    const int bottom = toInt(std::ceil(rect.y() + rect.height()));
    // Sides come from the rounded edges: x 1.2 and width 3.1 give edges 1 and 5, so width 4. Both
    // edges are bounded by kLargest, so the difference cannot overflow.
    return QRect(left, top, right - left, bottom - top);
}

double KXGuard::devicePixelRatio(double ratio) {
    // Infinity is caught here and gives 1, not the upper limit applied below.
    if (KXCheckFloat::errorFloat(ratio) || ratio <= 0) return 1.0;
    return std::min(ratio, kLargestRatio);
}
