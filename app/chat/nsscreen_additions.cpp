/*
 * Turns Qt's screens, measured from the top left with y downwards, into frames measured from the
 * primary screen's bottom left with y upwards, and answers geometry and density questions about
 * them. The queries work only on the values passed in and keep no state. They rely on the primary
 * screen being first in the list, as the list-building fromQt() leaves it.
 */
#include "app/chat/nsscreen_additions.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

NSScreen NSScreenAdditions::fromQt(const QScreen& screen, double primaryHeight) {
    // The new y is the rectangle's lower edge. With a primary height of 1080, a screen at y 200
    // and 800 high lands at 1080 - 200 - 800 = 80. Since y now grows upwards, top() of a flipped
    // rectangle is its lower edge and bottom() its upper one.
    auto flip = [primaryHeight](const QRect& r) {
        return QRectF(r.x(), primaryHeight - r.y() - r.height(), r.width(), r.height());
    };
    NSScreen result;
    // Qt numbers screens by their position in the list; the name's hash
    // keeps the number stable while screens come and go.
    result.displayID = static_cast<std::uint32_t>(qHash(screen.name()));
    result.frame = flip(screen.geometry());
    result.visibleFrame = flip(screen.availableGeometry());
    // Qt's geometry is in device-independent units: 1920x1080 at a ratio of 2 gives 3840x2160
    // pixels.
    result.deviceSize = QSizeF(screen.geometry().size()) * screen.devicePixelRatio();
    result.deviceResolution = QSizeF(screen.physicalDotsPerInchX(), screen.physicalDotsPerInchY());
    return result;
}

std::vector<NSScreen> NSScreenAdditions::fromQt() {
    std::vector<NSScreen> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return screens;
    // The primary's height serves for every screen, which keeps them all in one coordinate space.
    const double height = primary->geometry().height();
    screens.push_back(fromQt(*primary, height));
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) screens.push_back(fromQt(*screen, height));
    return screens;
}

bool NSScreenAdditions::hasMenuBar(const NSScreen& screen, const std::vector<NSScreen>& screens) {
    return !screens.empty() && screen.displayID == screens.front().displayID;
}

bool NSScreenAdditions::hasDockBar(const NSScreen& screen, const std::vector<NSScreen>& screens,
                                   double menuBarThickness) {
    const QRectF& f = screen.frame;
    const QRectF& v = screen.visibleFrame;
    if (f.width() > v.width()) return true;
    // For a frame 1080 high with 1050 visible, a thickness of 30 gives 1080 > 1080, so no dock;
    // with the default 0 the same screen reports one.
    const double menuBar = hasMenuBar(screen, screens) ? menuBarThickness : 0;
    return f.height() > v.height() + menuBar;
}

bool NSScreenAdditions::isRetinaDisplay(const NSScreen* screen) { return isRetinaDisplayOfScreen(screen) != 0; }

QRectF NSScreenAdditions::unionAllScreensFrame(const std::vector<NSScreen>& screens) {
    if (screens.empty()) return QRectF();
    // The result is a bounding box, so with screens of unequal height it also covers points that
    // lie on no screen. 1920x1080 at (0, 0) beside 1280x1024 at (1920, 0) gives 3200x1080.
    QRectF result = screens.front().frame;
    if (screens.size() > 1)
        for (const NSScreen& screen : screens) result = result.united(screen.frame);
    return result;
}

std::optional<NSScreen> NSScreenAdditions::screenFromPoint(const QPointF& point, const std::vector<NSScreen>& screens) {
    for (const NSScreen& screen : screens) {
        // The platform's test: minimum edges in, maximum edges out.
        const QRectF& f = screen.frame;
        // With two screens meeting at x 1920, that x belongs to the right one alone.
        if (point.x() >= f.left() && point.x() < f.right() && point.y() >= f.top() && point.y() < f.bottom())
            return screen;
    }
    return std::nullopt;
}

std::optional<NSScreen> NSScreenAdditions::screenFromRect(const QRectF& rect, const std::vector<NSScreen>& screens) {
    const double minX = rect.left(), midX = rect.center().x(), maxX = rect.right();
    const double minY = rect.top(), midY = rect.center().y(), maxY = rect.bottom();
    // The order decides when the rectangle spans screens: centre, the upper edge from left to
    // right, left middle, lower left, lower middle, right middle, lower right. Only these nine
    // points are tested, not the area of overlap.
    const QPointF points[] = {{midX, midY}, {minX, maxY}, {midX, maxY}, {maxX, maxY}, {minX, midY},
                              {minX, minY}, {midX, minY}, {maxX, midY}, {maxX, minY}};
    for (const QPointF& point : points)
        if (auto screen = screenFromPoint(point, screens)) return screen;
    return std::nullopt;
}

QSizeF NSScreenAdditions::deviceSizeOfScreen(const NSScreen* screen) {
    return screen ? screen->deviceSize : QSizeF(0, 0);
}

int NSScreenAdditions::isRetinaDisplayOfScreen(const NSScreen* screen) {
    if (!screen) return -1;
    const QSizeF resolution = screen->deviceResolution;
    // Unknown only when both directions are zero; with one known, that one decides below.
    if (resolution.width() == 0 && resolution.height() == 0) return -1;
    return resolution.width() >= 144 || resolution.height() >= 144 ? 1 : 0;
}

QSizeF NSScreenAdditions::deviceResolutionOfScreen(const NSScreen* screen) {
    return screen ? screen->deviceResolution : QSizeF(0, 0);
}

QPointF NSScreenAdditions::convertFromPoint(const QPointF& point, const NSScreen* screen) {
    if (!screen) return QPointF(0, 0);
    // Floored before clamping, so the frame's edges have the last word: on a frame from 0 to 1920,
    // x 1919.7 gives 1919, -0.5 goes to -1 and then 0, and 2000 gives 1920. That last value is one
    // screenFromPoint() counts as outside this screen.
    double x = std::floor(point.x());
    double y = std::floor(point.y());
    const QRectF& f = screen->frame;
    if (x <= f.left()) x = f.left();
    if (x >= f.right()) x = f.right();
    if (y <= f.top()) y = f.top();
    if (y >= f.bottom()) y = f.bottom();
    return QPointF(x, y);
}
