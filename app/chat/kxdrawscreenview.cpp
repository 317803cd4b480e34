/*
 * Turns mouse and key events into a selection rectangle and a picture of it. Until the first
 * press, mouseMoved selects the window under the pointer; after that, mouseDragged spans a new
 * rectangle or moves a finished one, and mouseUp completes the selection, cancels, or hands the
 * picture over on a double click. The handlers share m_selectionRect and m_image: a drag that
 * draws clears the picture, and mouseUp crops only when it finds none.
 */
#include "app/chat/kxdrawscreenview.h"

#include <cmath>

#include "app/common/kxguard.h"
#include "platform/mainloop.h"

KXDrawScreenView::KXDrawScreenView(const QRectF& frame, KXWindowListSource* source, KXDrawScreenViewDisplay* display)
    : m_frame(frame), m_display(display), m_windowSnapShot(source) {
    m_windowSnapShot.createWindowList();
    // The window under the mouse is highlighted without waiting for a move.
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().postDelayed(std::chrono::seconds(1), [this, alive] {
        if (!alive.expired()) mouseMoved();
    });
}

// This is the only lasting strong reference, so dropping it expires the weak ones in queued
// callbacks, which then return without touching the view.
KXDrawScreenView::~KXDrawScreenView() { m_alive.reset(); }

void KXDrawScreenView::setToolbar(KXDrawScreenToolbar* toolbar) {
    if (m_toolbar && m_toolbar != toolbar) m_toolbar->setHidden(true);
    m_toolbar = toolbar;
    if (m_toolbar) m_toolbar->setHidden(true);
}

void KXDrawScreenView::redraw() {
    if (m_display) m_display->setNeedsDisplay();
}

// Works for a drag in any direction: from (100, 80) to (40, 120) gives origin (40, 80) and size 60
// x 40.
QRectF KXDrawScreenView::spanned(const QPointF& a, const QPointF& b) {
    return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::fabs(a.x() - b.x()), std::fabs(a.y() - b.y()));
}

QImage KXDrawScreenView::cropToSelection(const QRectF& rect) const {
    const double height = m_windowSnapShot.getScreenFrame().height();
    const double scale = m_display ? m_display->backingScaleFactor() : 1.0;
    // The picture counts rows from the top: on a screen 900 high, a selection at y 200 and 150
    // high starts 550 from the top.
    const QRectF topLeft(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
    // A selection is never larger than the view; an empty rectangle would
    // copy the whole picture.
    QRect pixels = KXGuard::pixelRect(topLeft, scale);
    pixels.setSize(pixels.size().boundedTo(KXGuard::pixelSize(m_frame.size() * KXGuard::devicePixelRatio(scale))));
    if (pixels.isEmpty()) return QImage();
    return m_screenImage.copy(pixels);
}

void KXDrawScreenView::mouseMoved() {
    // Hovering ends with the first press (a press at the zero point counts
    // as none).
    if (m_mouseDownPoint != QPointF(0, 0) || !m_display) return;
    const double height = m_windowSnapShot.getScreenFrame().height();
    const QPointF location = m_display->mouseLocation();
    const std::optional<KXWindowInfo> info =
        m_windowSnapShot.getCWindowInfoAtPostion(QPointF(location.x(), height - location.y()));
    // Staying over the same window costs no new picture and no redraw.
    if (!info || (m_winInfo && m_winInfo->number == info->number)) return;
    m_winInfo = info;
    // This is the window's own picture, not a crop of the desktop. A click without a drag keeps
    // it, as mouseUp then has nothing to crop.
    m_image = m_windowSnapShot.getwinImageWithID(info->number);
    const QRectF& b = info->bounds;
    m_selectionRect = QRectF(b.x(), height - b.height() - b.y(), b.width(), b.height());
    redraw();
}

void KXDrawScreenView::mouseDown(const QPointF& position) { m_mouseDownPoint = position; }

void KXDrawScreenView::mouseDragged(const QPointF& position, const QPointF& delta) {
    if (m_toolbar) m_toolbar->setHidden(true);
    // Remembers where the selection was gripped, so that spot stays under the pointer. Before any
    // selection is completed m_isSelected is false, and a drag that starts inside a highlighted
    // window still draws a new rectangle.
    if (!m_isdragged && m_selectionRect.contains(m_mouseDownPoint)) {
        m_isdragged = true;
        m_dragOffset = m_mouseDownPoint - m_selectionRect.topLeft();
    }
    if (m_isdragged && m_isSelected) {
        // Movement is cut to whole units, so (9.9, -9.9) is skipped and (10, 0) is not. A skipped
        // event adds no error, because the next move is worked out from the absolute position.
        if (std::abs(std::trunc(delta.x())) < 10 && std::abs(std::trunc(delta.y())) < 10) return;
        std::weak_ptr<bool> alive = m_alive;
        platform::MainLoop::instance().post([this, alive, position] {
            if (alive.expired()) return;
            m_selectionRect.moveTopLeft(position - m_dragOffset);
            m_image = cropToSelection(m_selectionRect);
            redraw();
        });
        return;
    }
    if (m_draggdelegate) m_draggdelegate->screenCapturewillDragged();
    m_selectionRect = spanned(m_mouseDownPoint, position);
    redraw();
    m_image = QImage();
}

void KXDrawScreenView::mouseUp(const QPointF& position, int clickCount) {
    const QRectF spannedRect = spanned(m_mouseDownPoint, position);
    if (clickCount >= 2) {
        if (!m_image.isNull() && m_selectionRect.contains(position) && m_delegate) m_delegate->FinishCapture(m_image);
    } else if (m_selectionRect.isEmpty()) {
        if (m_delegate) m_delegate->cancelCapture();
    } else {
        if (m_delegate) m_delegate->drawMouseView(this, spannedRect);
        // A moved selection still has a picture and is left alone here; its span is only the path
        // of the pointer, not the selection.
        if (!spannedRect.isEmpty() && m_image.isNull()) {
            m_winInfo.reset();
            if (m_draggdelegate) m_draggdelegate->screenCaptureDidDragged();
            m_image = cropToSelection(spannedRect);
            redraw();
        }
        if (m_toolbar) {
            const QSizeF size = m_toolbar->size();
            const QRectF& r = m_selectionRect;
            // The toolbar sits under the selection's right end. In a view 1000 wide, a 200 x 30
            // toolbar for a selection at (300, 100), 400 wide, goes to (495, 65). At y 20 there is
            // no room below (-15), so it goes inside, at 25.
            const double x = r.x() + r.width() > m_frame.width() ? m_frame.width() - size.width() - 5
                                                                 : r.x() + r.width() - size.width() - 5;
            const double below = r.y() - size.height() - 5;
            m_toolbar->setOrigin(QPointF(x, below > 0 ? below : r.y() + 5));
            m_toolbar->setHidden(false);
        }
        // Stays set after the press ends, which lets a later drag move the selection.
        m_isSelected = true;
    }
    m_isdragged = false;
}

void KXDrawScreenView::rightMouseDown() {
    if (m_delegate) m_delegate->cancelCapture();
}

void KXDrawScreenView::keyDown(char32_t firstCharacter) {
    if (firstCharacter == 27 && m_delegate) m_delegate->cancelCapture();
}

void KXDrawScreenView::cancelOperation() {
    if (m_delegate) m_delegate->cancelCapture();
}

KXSceenCaptureView::KXSceenCaptureView(const QRectF& frame, KXWindowListSource* source,
                                       KXDrawScreenViewDisplay* display) {
    const QImage desktop = KXWindowSnapShot::screenshotScreen(source);
    if (!desktop.isNull())
        m_image = desktop.scaled(KXGuard::pixelSize(frame.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_drawScreenView = std::make_unique<KXDrawScreenView>(frame, source, display);
    // The container owns the drawing view, so this pointer back to it lasts as long as the view
    // needs it.
    m_drawScreenView->setDraggdelegate(this);
    m_drawScreenView->setScreenImage(m_image);
}
