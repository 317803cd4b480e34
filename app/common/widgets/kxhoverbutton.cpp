#include "app/common/widgets/kxhoverbutton.h"

#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPointer>

#include "app/common/kxguard.h"

KXHoverButton::KXHoverButton(QWidget* parent) : QPushButton(parent) {
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Tracking from the start, in state 0: a button being made is shown
    // nowhere yet, so the pointer is not over it, and Qt sends it an enter
    // event when it shows under the pointer. Asking the display where the
    // pointer is cost each button two round trips to the X server while the
    // main window was made, and could find it "inside" a place the button
    // had before any layout.
    m_tracking = true;
    hoverState_ = 0;
}

KXHoverButton::~KXHoverButton() { setTrackingEnabled(false); }

void KXHoverButton::setTrackingEnabled(bool enabled) {
    m_tracking = enabled;
    if (enabled) checkImageState();
}

void KXHoverButton::checkImageState() {
    if (!m_tracking) return;
    const bool inside = rect().contains(mapFromGlobal(QCursor::pos()));
    setHoverState(inside ? 1 : 0);
}

void KXHoverButton::updateTrackingAreas() { checkImageState(); }

void KXHoverButton::setHighlighted(bool highlighted) {
    isHighlighted_ = highlighted;
    setHoverState(highlighted ? 3 : 0);
}

void KXHoverButton::setHoverState(std::int32_t state) {
    hoverState_ = state;
    update();
}

void KXHoverButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    if (m_tracking) setHoverState(1);
}

void KXHoverButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    if (!m_tracking) return;
    if (isHighlighted_)
        setHoverState(3);
    else if (hoverState_ != 3)
        setHoverState(0);
}

void KXHoverButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) setHoverState(2);
    QPushButton::mousePressEvent(event);
}

void KXHoverButton::mouseReleaseEvent(QMouseEvent* event) {
    QPointer<KXHoverButton> alive(this);  // the click may close the button's window
    QPushButton::mouseReleaseEvent(event);
    if (!alive || event->button() != Qt::LeftButton) return;
    // Where the mouse is now decides, as after any tracking.
    if (m_tracking) setHoverState(rect().contains(KXGuard::toPoint(event->position())) ? 1 : 0);
}
