#pragma once
// Guards for the places where a widget receives a value that may be absent
// or computed: an absent text shows as the empty text, and a frame or bounds
// rectangle with a NaN or infinite coordinate is not applied but logged, so
// the widget keeps its geometry.
//
// Where a floating-point value becomes the integer geometry Qt takes (a
// mouse position, a length times a device-pixel ratio, a scaled picture's or
// a bubble's size), it goes through toInt and its kin: rounding a NaN, an
// infinity or a value past int's range is undefined, and a huge size asks
// for a picture no memory holds.
#include <functional>
#include <optional>
#include <string>

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

class KXGuard {
public:
    // Qt's largest widget size (QWIDGETSIZE_MAX): the bound of a coordinate
    // or length.
    static constexpr int kLargest = 16777215;
    // The largest side of a picture drawn or scaled here, in pixels (what
    // Qt's raster painting handles).
    static constexpr int kLargestPicture = 32767;
    // The largest device-pixel ratio taken; screens have 1 to 4.
    static constexpr double kLargestRatio = 8;

    // Rounded to the nearest integer within [-kLargest, kLargest] (an
    // infinity to its end); NaN gives `fallback`.
    static int toInt(double value, int fallback = 0);
    // Each coordinate through toInt.
    static QPoint toPoint(const QPointF& point);
    // A length in pixels: rounded, within [smallest, kLargestPicture];
    // NaN and -infinity give `smallest`.
    static int pixels(double length, int smallest = 0);
    // Each side through pixels.
    static QSize pixelSize(const QSizeF& size, int smallest = 0);
    // The pixels a rectangle in points covers at `ratio` (through
    // devicePixelRatio), each coordinate rounded: the corner through toInt,
    // the sides through pixels (a NaN or negative side is empty).
    static QRect pixelRect(const QRectF& rect, double ratio);
    // The smallest integer rectangle holding `rect`, as
    // QRectF::toAlignedRect, each edge through toInt.
    static QRect alignedRect(const QRectF& rect);
    // A device-pixel ratio within (0, kLargestRatio]: NaN, infinities, 0 and
    // below give 1.
    static double devicePixelRatio(double ratio);

    using LogSink = std::function<void(const std::string& line)>;
    using RectSetter = std::function<void(const QRectF& rect)>;

    static std::string stringValue(const std::optional<std::string>& text) { return text.value_or(std::string()); }

    // Call set with rect unless KXCheckFloat::errorRect(rect); then log
    // "the real test frame is error: ..." (or "... bounds ...") with the
    // rectangle. Answer whether set was called.
    static bool setFrame(const QRectF& rect, const RectSetter& set);
    static bool setBounds(const QRectF& rect, const RectSetter& set);

    // The rectangle as "{{x, y}, {width, height}}".
    static std::string rectText(const QRectF& rect);

    // Where the refusals are logged; the default writes a Qt warning, an
    // empty sink restores it. Main thread.
    static void setLogSink(LogSink sink);
};
