#pragma once
// Guards for the places where a widget receives a value that may be absent
// or computed: an absent text shows as the empty text, and a frame or bounds
// rectangle with a NaN or infinite coordinate is not applied but logged, so
// the widget keeps its geometry.
#include <functional>
#include <optional>
#include <string>

#include <QRectF>

class KXGuard {
public:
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
