#pragma once
// The capture window's decisions: the screenshot and its dimmed copy, the
// window under the mouse, and the selection state machine with its handles
// and annotations. The full-screen widget
// (widgets/kxscreencapturewindowwidget.h) shows it and hands it its mouse
// and key events.
//
// Coordinates are the window's, origin at the bottom left, y upwards; the
// window covers the main screen, so they are the screen's too. Window bounds
// arrive top-left and are flipped with the screen's height.
//
// States: 0 created, 1 choosing (the window under the mouse is highlighted),
// 2 selected, 3 moving the selection, 4 resizing it by a handle, 5 drawing
// ellipses, 6 drawing rectangles. Once a selection exists no new one can be
// started; there is no way back from 5 and 6.
//
// The window never calls the capture controller: onFinish and onCancel post
// "finishedScreenCapture" and "cancelScreenCapture" on a later main-loop
// turn.
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <vector>

#include "app/chat/kxcaptureview.h"
#include "app/chat/kxwindowsnapshot.h"

// What the desktop gives when a capture starts.
struct KXCaptureScreen {
    // The main screen's frame (bottom-left coordinates; the primary screen
    // starts at 0, 0).
    QRectF frame;
    // Its picture in device pixels (devicePixelRatio set).
    QImage screenshot;
    // On-screen windows, front to back.
    std::vector<KXWindowInfo> windowList;
};

class KXScreenCaptureWindowDisplay : public KXCaptureViewDisplay {
public:
    virtual QSizeF toolbarSize() const = 0;
    // Moves the toolbar's bottom-left corner there; adds it to the window
    // first when asked and it has no parent yet.
    virtual void placeToolbar(const QPointF& origin, bool addWhenDetached) = 0;
};

class KXScreenCaptureWindow {
public:
    enum CaptureState : std::int32_t {
        Created = 0,
        Choosing = 1,
        Selected = 2,
        Moving = 3,
        Resizing = 4,
        Ellipses = 5,
        Rectangles = 6,
    };
    static constexpr double kToolbarMargin = 5;

    // Takes the screenshot and the window list (captureScreen); the display
    // may be null (nothing shown).
    KXScreenCaptureWindow(KXCaptureScreen screen, KXScreenCaptureWindowDisplay* display = nullptr);
    void setDisplay(KXScreenCaptureWindowDisplay* display) {
        m_display = display;
        m_myView.setDisplay(display);
    }

    // Highlights the window under the mouse (screen coordinates, bottom
    // left); the widget calls it once shown and on every move.
    void captureAppScreen(const QPointF& mouseLocation);

    // Events at positions in window coordinates.
    void mouseDown(const QPointF& position, int clickCount);
    void mouseDragged(const QPointF& position);
    void mouseUp(const QPointF& position);
    void rightMouseDown();
    // Escape cancels on release; other keys are not taken (false).
    bool keyUp(bool escape);
    void mouseMoved(const QPointF& mouseLocation);

    void onFinish();
    void onCancel();
    void onEllipse();
    void onRect();

    // The picture of the selection with the annotations; null when the
    // selection is empty or inverted.
    QImage captureImage();

    // Clipped 1 point inside the screen where it reaches an edge.
    QRectF clipWindowRect(const QRectF& rect) const;
    // Edges included on all four sides.
    static bool isPointInRect(const QPointF& point, const QRectF& rect);
    // Spanned by startLocation and currentLocation.
    QRectF currentRect() const;
    // Where the toolbar goes for the selection (its bottom-left corner).
    QPointF toolbarOrigin() const;

    CaptureState captureState() const { return m_captureState; }
    const QPointF& startLocation() const { return m_startLocation; }
    const QPointF& currentLocation() const { return m_currentLocation; }
    const QRectF& captureWindowRect() const { return m_captureWindowRect; }
    void setCaptureWindowRect(const QRectF& rect) { m_captureWindowRect = rect; }
    std::int32_t dragDirection() const { return m_dragDirection; }
    const QImage& originImage() const { return m_originImage; }
    const QImage& darkImage() const { return m_darkImage; }
    const std::vector<KXWindowInfo>& windowList() const { return m_windowList; }
    const QRectF& frame() const { return m_frame; }
    KXCaptureView& myView() { return m_myView; }
    const KXCaptureView& myView() const { return m_myView; }

private:
    void captureScreen(KXCaptureScreen screen);
    void showSelection();
    void placeToolbar(bool add);
    void resizeByHandle(double dx, double dy);

    KXScreenCaptureWindowDisplay* m_display;
    CaptureState m_captureState = Created;
    QPointF m_startLocation;
    QPointF m_currentLocation;
    QRectF m_frame;
    QImage m_originImage;
    QImage m_darkImage;
    std::vector<KXWindowInfo> m_windowList;
    QRectF m_captureWindowRect;
    std::int32_t m_dragDirection = KXCaptureView::kNowhere;
    KXCaptureView m_myView;
};
