/*
 * Puts a capture on screen as a full-screen widget and turns Qt's events into calls on it. The
 * constructor registers the widget as the capture's display; from then on events go to m_window,
 * which asks back for repaints and for the toolbar's place. detach() cuts both directions, and
 * code that uses m_window tests it first, so the widget can outlive the capture. Qt counts y from
 * the top and the capture from the bottom, hence the flips on the way in and out.
 */
#include "app/chat/widgets/kxscreencapturewindowwidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

#include "app/chat/widgets/kxsniptoolbarwidget.h"
#include "app/common/kxguard.h"

KXScreenCaptureWindowWidget::KXScreenCaptureWindowWidget(KXScreenCaptureWindow& window, KXSnipToolBarWidget* toolbar,
                                                         const QRect& geometry)
    : QWidget(nullptr, kxCaptureWindowFlags), m_window(&window), m_toolbar(toolbar) {
    setObjectName(QStringLiteral("KXScreenCaptureWindow"));
    // paintEvent() covers the whole exposed area itself, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, Qt sends moves just while a button is held, and mouseMoved() would not
    // hear of the pointer before the first press.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    setGeometry(geometry);
    m_window->setDisplay(this);
}

// May be called twice, as when the host detaches and the destructor follows: the second call finds
// m_window null and does nothing.
void KXScreenCaptureWindowWidget::detach() {
    if (m_window) m_window->setDisplay(nullptr);
    m_window = nullptr;
}

KXScreenCaptureWindowWidget::~KXScreenCaptureWindowWidget() {
    detach();
    releaseGrabs();
    // The toolbar outlives the window.
    if (m_toolbar && m_toolbar->parentWidget() == this) {
        // Left as a child, the toolbar would be deleted with this window. The parent test leaves
        // it alone if it is not attached here.
        m_toolbar->hide();
        m_toolbar->setParent(nullptr);
    }
}

void kxShowCaptureWindowAndGrab(QWidget* window, QWidget* focus) {
    // Comes first because windowHandle() is null until the native window exists, and the grabs
    // below need it.
    window->showFullScreen();
    window->raise();
    window->activateWindow();
    focus->setFocus();
    // The X server's grabs of the window, not Qt's widget grabs: pointer
    // events still reach the widget under the pointer (the toolbar's
    // buttons), keys the focus widget.
    if (QWindow* handle = window->windowHandle()) {
        handle->setMouseGrabEnabled(true);
        handle->setKeyboardGrabEnabled(true);
    }
}

// Does nothing for a window that was not shown yet, as it has no handle.
void kxReleaseCaptureGrabs(QWidget* window) {
    if (QWindow* handle = window->windowHandle()) {
        handle->setMouseGrabEnabled(false);
        handle->setKeyboardGrabEnabled(false);
    }
}

void KXScreenCaptureWindowWidget::showAndGrab() { kxShowCaptureWindowAndGrab(this, this); }

void KXScreenCaptureWindowWidget::releaseGrabs() { kxReleaseCaptureGrabs(this); }

void KXScreenCaptureWindowWidget::setNeedsDisplay() {
    if (!m_window) {
        update();
        return;
    }
    const KXCaptureView& view = m_window->myView();
    // The outline and the handles reach a few points past the rectangle.
    const QRect now =
        KXGuard::alignedRect(KXCaptureView::flipped(view.drawingRect(), height()).normalized()).adjusted(-8, -8, 8, 8);
    // The old and the new area are both repainted, so the previous outline is erased. The first
    // call has no old area and repaints everything. A flipped rectangle of 100 by 50 at (200, 300)
    // gives a dirty area of 116 by 66 at (192, 292).
    if (view.drawComment() || m_lastDirty.isNull())
        update();
    else
        update(QRegion(now) + QRegion(m_lastDirty));
    m_lastDirty = now;
}

// Without a toolbar the size is invalid, with width and height of -1, not zero.
QSizeF KXScreenCaptureWindowWidget::toolbarSize() const { return m_toolbar ? QSizeF(m_toolbar->size()) : QSizeF(); }

void KXScreenCaptureWindowWidget::placeToolbar(const QPointF& origin, bool addWhenDetached) {
    if (!m_toolbar) return;
    const bool attached = m_toolbar->parentWidget() == this;
    if (!attached && !addWhenDetached) return;
    if (!attached) {
        m_toolbar->setParent(this);
        // Needed because setParent() hides the widget.
        m_toolbar->show();
    }
    // `origin` is the toolbar's bottom-left corner, while move() wants the top-left one. In a
    // window 1080 high, a toolbar 34 high with origin y 100 goes to 1080 - 100 - 34 = 946.
    const QPointF topLeft(origin.x(), height() - origin.y() - m_toolbar->height());
    m_toolbar->move(KXGuard::toPoint(topLeft));
    m_toolbar->raise();
}

QPointF KXScreenCaptureWindowWidget::toWindow(const QPointF& local) const {
    return QPointF(local.x(), height() - local.y());
}

QPointF KXScreenCaptureWindowWidget::toScreen(const QPointF& global) const {
    return QPointF(global.x(), (m_window ? m_window->frame().height() : height()) - global.y());
}

void KXScreenCaptureWindowWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (!m_window) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Only the exposed part of the backdrop.
    const QRect exposed = event->rect();
    const QImage& dark = m_window->darkImage();
    const double ratio = KXGuard::devicePixelRatio(dark.devicePixelRatio());
    painter.setClipRegion(event->region());
    // The source rectangle is in the picture's device pixels: at a ratio of 2, the exposed area
    // (10, 20, 100, 50) is read from (20, 40, 200, 100).
    painter.drawImage(
        QRectF(exposed), dark,
        QRectF(exposed.x() * ratio, exposed.y() * ratio, exposed.width() * ratio, exposed.height() * ratio));
    m_window->myView().draw(painter);
}

void KXScreenCaptureWindowWidget::buttonDown(QMouseEvent* event, int clickCount) {
    if (!m_window) return;
    if (event->button() == Qt::RightButton) {
        m_window->rightMouseDown();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Remembers that the capture was told of this press, so that drags and the release are passed
    // on just for such a press.
    m_leftDown = true;
    m_window->mouseDown(toWindow(event->position()), clickCount);
}

void KXScreenCaptureWindowWidget::mousePressEvent(QMouseEvent* event) { buttonDown(event, 1); }

// Qt sends the second press of a double click as this event instead of a press, so it has to be
// forwarded too.
void KXScreenCaptureWindowWidget::mouseDoubleClickEvent(QMouseEvent* event) { buttonDown(event, 2); }

void KXScreenCaptureWindowWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!m_window) return;
    // Drags are given in window coordinates, plain moves in screen coordinates.
    if (m_leftDown && (event->buttons() & Qt::LeftButton))
        m_window->mouseDragged(toWindow(event->position()));
    else
        m_window->mouseMoved(toScreen(event->globalPosition()));
}

void KXScreenCaptureWindowWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_window) return;
    if (event->button() != Qt::LeftButton || !m_leftDown) return;
    m_leftDown = false;
    m_window->mouseUp(toWindow(event->position()));
}

void KXScreenCaptureWindowWidget::keyPressEvent(QKeyEvent* event) {
    // Escape acts on release.
    if (event->key() == Qt::Key_Escape) return;
    QWidget::keyPressEvent(event);
}

void KXScreenCaptureWindowWidget::keyReleaseEvent(QKeyEvent* event) {
    if (!m_window) return;
    // A held key can produce repeated releases; these are not taken for the real one. Keys the
    // capture does not use go on to QWidget.
    if (event->isAutoRepeat() || !m_window->keyUp(event->key() == Qt::Key_Escape)) QWidget::keyReleaseEvent(event);
}
