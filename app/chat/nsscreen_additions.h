#pragma once
// Screen queries over the desktop's screens: display number, menu bar and
// panels, high density, the union of all screens, the screen under a point
// or a rectangle, device size and resolution, and clamping a point into a
// screen.
//
// A screen is described by NSScreen (frames in global coordinates with the
// origin at the bottom left of the primary screen, y upwards); the list is
// the desktop's, primary first. fromQt() reads QGuiApplication's screens
// into that form; the queries themselves need no display.
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <vector>

class QScreen;

struct NSScreen {
    std::uint32_t displayID = 0;  // "NSScreenNumber"
    QRectF frame;
    QRectF visibleFrame;
    QSizeF deviceSize{0, 0};        // pixels
    QSizeF deviceResolution{0, 0};  // dots per inch; zero when unknown
};

class NSScreenAdditions {
public:
    // The application's screens, primary first, in bottom-left coordinates.
    static std::vector<NSScreen> fromQt();
    static NSScreen fromQt(const QScreen& screen, double primaryHeight);

    static std::uint32_t displayID(const NSScreen& screen) { return screen.displayID; }
    // Whether the screen is the first of the list.
    static bool hasMenuBar(const NSScreen& screen, const std::vector<NSScreen>& screens);
    // A panel at a side, or one taller than the menu bar at the top or
    // bottom (menuBarThickness counts only on the screen with the menu bar).
    static bool hasDockBar(const NSScreen& screen, const std::vector<NSScreen>& screens, double menuBarThickness = 0);
    // -1 (no screen or no resolution) counts as high density here.
    static bool isRetinaDisplay(const NSScreen* screen);

    static QRectF unionAllScreensFrame(const std::vector<NSScreen>& screens);
    static std::optional<NSScreen> screenFromPoint(const QPointF& point, const std::vector<NSScreen>& screens);
    // The screen of the centre, else of the first corner or edge midpoint
    // (in a fixed order) that lies on a screen.
    static std::optional<NSScreen> screenFromRect(const QRectF& rect, const std::vector<NSScreen>& screens);
    static QSizeF deviceSizeOfScreen(const NSScreen* screen);
    // 1 at 144 dots per inch or more in either direction, 0 below, -1 with
    // no screen or no resolution.
    static int isRetinaDisplayOfScreen(const NSScreen* screen);
    static QSizeF deviceResolutionOfScreen(const NSScreen* screen);
    // Floors the point and clamps it into the frame (its right and top
    // edges included).
    static QPointF convertFromPoint(const QPointF& point, const NSScreen* screen);
};
