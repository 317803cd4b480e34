/*
 * Turns mouse and key input over a frozen picture of the screen into a selection, and cuts that
 * selection out at the end. The state starts at Choosing, where the window under the mouse or a
 * dragged rectangle is picked, and goes to Selected on release; Moving and Resizing return there,
 * while the toolbar's buttons switch to Ellipses or Rectangles for annotations.
 * m_captureWindowRect holds the selection with its origin at the bottom left, and m_myView is
 * given each change to draw. Finishing and cancelling are only announced by notifications; whoever
 * observes them closes the window.
 */
#include "app/chat/kxscreencapturewindow.h"

#include <QPainter>

#include <cmath>
#include <utility>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxguard.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

namespace {

// Posted on a later turn because an observer may destroy the window, which must not happen inside
// its own mouse or key handler. The closure captures nothing, so it does not depend on the window.
template <class Notice>
void kxCaptureWindowPostLater() {
    platform::MainLoop::instance().post(
        [] { platform::post(platform::NotificationCenter::defaultCenter(), Notice{}); });
}

}  // namespace

KXScreenCaptureWindow::KXScreenCaptureWindow(KXCaptureScreen screen, KXScreenCaptureWindowDisplay* display)
    : m_display(display), m_frame(screen.frame), m_myView(screen.frame) {
    m_myView.setDisplay(display);
    captureScreen(std::move(screen));
}

// Starts over at Choosing with a new screenshot. The dark copy is made once here: black at alpha
// 84 (0.33 * 255 rounded) takes a white pixel from 255 to 171.
void KXScreenCaptureWindow::captureScreen(KXCaptureScreen screen) {
    m_captureState = Choosing;
    m_windowList = std::move(screen.windowList);
    m_originImage = std::move(screen.screenshot);
    if (m_originImage.format() != QImage::Format_ARGB32_Premultiplied)
        m_originImage = m_originImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Only drawn pixels are darkened (source atop).
    m_darkImage = m_originImage.copy();
    QPainter painter(&m_darkImage);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRectF(QPointF(0, 0), m_frame.size()), QColor(0, 0, 0, qRound(0.33 * 255)));
}

// The first window in the list that holds the point wins, so the list's order decides between
// overlapping windows. When none does, the earlier selection stays.
void KXScreenCaptureWindow::captureAppScreen(const QPointF& mouseLocation) {
    const double height = m_frame.height();
    for (const KXWindowInfo& info : m_windowList) {
        if (info.layer != 0) continue;
        const QRectF& b = info.bounds;
        // The list measures y from the top, the selection from the bottom: on a screen 1000 high,
        // a window at y 100 with height 300 gets y 600.
        const QRectF rect(b.x(), height - b.y() - b.height(), b.width(), b.height());
        if (isPointInRect(mouseLocation, rect)) {
            m_captureWindowRect = clipWindowRect(rect);
            m_myView.setDrawImage(m_originImage, m_captureWindowRect);
            return;
        }
    }
}

// Keeps a window that reaches past the screen inside it, with one unit to spare. On a screen 1000
// wide, x -20 and width 300 become x 1 and width 280; x 900 and width 200 keep x and get width 99,
// ending at 999. The left and bottom are cut first, since the right and top checks use the
// corrected values.
QRectF KXScreenCaptureWindow::clipWindowRect(const QRectF& rect) const {
    double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    const double screenWidth = m_frame.width(), screenHeight = m_frame.height();
    if (x < 0) {
        w += x;
        x = 1;
    }
    if (y < 0) {
        h += y;
        y = 1;
    }
    if (x + w >= screenWidth) w = screenWidth - x - 1;
    if (y + h >= screenHeight) h = screenHeight - y - 1;
    return QRectF(x, y, w, h);
}

// All four edges count as inside, so a point on an edge shared by two windows matches both.
bool KXScreenCaptureWindow::isPointInRect(const QPointF& point, const QRectF& rect) {
    return point.x() >= rect.x() && point.x() <= rect.x() + rect.width() && point.y() >= rect.y() &&
           point.y() <= rect.y() + rect.height();
}

// Gives a positive size whichever way the mouse was dragged: from (300, 200) to (100, 500) is x
// 100, y 200, 200 wide and 300 high.
QRectF KXScreenCaptureWindow::currentRect() const {
    return QRectF(
        std::min(m_startLocation.x(), m_currentLocation.x()), std::min(m_startLocation.y(), m_currentLocation.y()),
        std::fabs(m_currentLocation.x() - m_startLocation.x()), std::fabs(m_currentLocation.y() - m_startLocation.y()));
}

QPointF KXScreenCaptureWindow::toolbarOrigin() const {
    const QSizeF toolbar = m_display ? m_display->toolbarSize() : QSizeF();
    const QRectF& r = m_captureWindowRect;
    const double x = r.x() + r.width() > m_frame.width() ? m_frame.width() - toolbar.width() - kToolbarMargin
                                                         : r.x() + r.width() - toolbar.width() - kToolbarMargin;
    // y grows upwards, so this is under the selection. For a selection starting at y 20 a toolbar
    // 30 high would begin below the screen, and it goes just inside the selection's lower edge
    // instead.
    const double below = r.y() - toolbar.height() - kToolbarMargin;
    const double y = below > 0 ? below : r.y() + kToolbarMargin;
    return QPointF(x, y);
}

void KXScreenCaptureWindow::placeToolbar(bool add) {
    if (m_display) m_display->placeToolbar(toolbarOrigin(), add);
}

void KXScreenCaptureWindow::showSelection() {
    m_myView.setDrawDragPoints(true);
    m_myView.setDrawImage(m_originImage, m_captureWindowRect);
    placeToolbar(true);
}

void KXScreenCaptureWindow::mouseDown(const QPointF& position, int clickCount) {
    // The switch still runs after this, as the notification comes on a later turn. A double click
    // on a window thus selects it with the first click and finishes with the second.
    if (clickCount == 2) onFinish();
    switch (m_captureState) {
    case Choosing: m_startLocation = position; break;
    case Selected:
        m_startLocation = position;
        // The answer is a handle from 0 to 7, kInside, or something else for a press elsewhere,
        // which leaves the selection and the state alone.
        m_dragDirection = m_myView.isInDragPoints(position);
        if (m_dragDirection == KXCaptureView::kInside)
            m_captureState = Moving;
        else if (m_dragDirection >= 0 && m_dragDirection < 8)
            m_captureState = Resizing;
        break;
    case Ellipses:
        m_startLocation = position;
        m_myView.newEllipseRect(QRectF());
        break;
    case Rectangles:
        m_startLocation = position;
        m_myView.newRectangleRect(QRectF());
        break;
    default: break;
    }
}

// Handles run clockwise from the lower left corner: 0 lower left, 1 left, 2 upper left, 3 top, 4
// upper right, 5 right, 6 lower right, 7 bottom. The opposite side stays put: dragging handle 0 of
// (100, 100, 200, 150) by (10, 20) gives (110, 120, 190, 130), whose upper right corner is still
// (300, 250).
void KXScreenCaptureWindow::resizeByHandle(double dx, double dy) {
    double x = m_captureWindowRect.x(), y = m_captureWindowRect.y();
    double w = m_captureWindowRect.width(), h = m_captureWindowRect.height();
    switch (m_dragDirection) {
    case 0: x += dx, y += dy, w -= dx, h -= dy; break;
    case 1: x += dx, w -= dx; break;
    case 2: x += dx, w -= dx, h += dy; break;
    case 3: h += dy; break;
    case 4: w += dx, h += dy; break;
    case 5: w += dx; break;
    case 6: y += dy, w += dx, h -= dy; break;
    case 7: y += dy, h -= dy; break;
    default: break;
    }
    // Not normalised: past the opposite edge the size goes negative.
    m_captureWindowRect = QRectF(x, y, w, h);
}

void KXScreenCaptureWindow::mouseDragged(const QPointF& position) {
    switch (m_captureState) {
    case Choosing:
        m_currentLocation = position;
        // Only drawn for now; m_captureWindowRect takes the dragged rectangle when the button is
        // released.
        m_myView.setDrawImage(m_originImage, currentRect());
        break;
    case Moving:
    case Resizing: {
        m_currentLocation = position;
        const double dx = m_currentLocation.x() - m_startLocation.x();
        const double dy = m_currentLocation.y() - m_startLocation.y();
        if (m_captureState == Moving)
            m_captureWindowRect.translate(dx, dy);
        else
            resizeByHandle(dx, dy);
        m_myView.setDrawImage(m_originImage, m_captureWindowRect);
        // The next event must add only its own step. Dragging to 10 and then 15 moves by 10 and 5;
        // from a fixed start it would move by 25.
        m_startLocation = m_currentLocation;
        break;
    }
    case Ellipses:
        m_currentLocation = position;
        m_myView.setEllipseRect(currentRect());
        break;
    case Rectangles:
        m_currentLocation = position;
        m_myView.setRectangleRect(currentRect());
        break;
    default: break;
    }
    placeToolbar(false);
}

void KXScreenCaptureWindow::mouseUp(const QPointF& position) {
    switch (m_captureState) {
    case Choosing: {
        m_captureState = Selected;
        m_currentLocation = position;
        const QRectF spanned = currentRect();
        // A click without a real drag keeps the window found under the mouse. Both sides must
        // reach 0.1, so a perfectly horizontal drag counts as a click too.
        if (spanned.width() >= 0.1 && spanned.height() >= 0.1) m_captureWindowRect = spanned;
        showSelection();
        break;
    }
    case Moving:
    case Resizing:
        m_captureState = Selected;
        showSelection();
        break;
    // The annotation states stay as they are on release, so the next press draws another shape.
    default: break;
    }
}

void KXScreenCaptureWindow::rightMouseDown() { onCancel(); }

bool KXScreenCaptureWindow::keyUp(bool escape) {
    if (!escape) return false;
    onCancel();
    return true;
}

void KXScreenCaptureWindow::mouseMoved(const QPointF& mouseLocation) {
    // After the first release the selection no longer follows the mouse from window to window.
    if (m_captureState == Choosing) captureAppScreen(mouseLocation);
}

void KXScreenCaptureWindow::onFinish() { kxCaptureWindowPostLater<KXScreenCaptureFinished>(); }

void KXScreenCaptureWindow::onCancel() { kxCaptureWindowPostLater<KXScreenCaptureCancelled>(); }

void KXScreenCaptureWindow::onEllipse() {
    m_captureState = Ellipses;
    m_myView.setDrawDragPoints(true);
}

void KXScreenCaptureWindow::onRect() {
    m_captureState = Rectangles;
    m_myView.setDrawDragPoints(false);
}

// Draws the annotations into m_originImage itself, so the screenshot is changed for good; meant
// for the end of a capture.
QImage KXScreenCaptureWindow::captureImage() {
    const QRectF& r = m_captureWindowRect;
    // A selection resized past its opposite edge has a negative size and gives no picture. Written
    // as a negation so that NaN is refused as well.
    if (!(r.width() > 0) || !(r.height() > 0)) return QImage();
    const double height = m_frame.height();
    {
        // The annotations become part of the screenshot itself.
        QPainter painter(&m_originImage);
        m_myView.drawCommentRect(painter, height);
    }
    const QRectF topLeft = KXCaptureView::flipped(r, height);
    // From screen units to the screenshot's pixels, which differ when the device pixel ratio is
    // not 1, then cut to what the screenshot holds.
    const QRect pixels =
        KXGuard::pixelRect(topLeft, m_originImage.devicePixelRatio()).intersected(m_originImage.rect());
    // Nothing of the screenshot: an empty rectangle would copy all of it.
    if (pixels.isEmpty()) return QImage();
    QImage picture = m_originImage.copy(pixels);
    if (picture.isNull()) return QImage();
    return picture.convertToFormat(QImage::Format_ARGB32);
}
