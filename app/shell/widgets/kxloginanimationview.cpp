// The login ring.
#include "app/shell/widgets/kxloginanimationview.h"

#include <QPainter>
#include <QPen>

#include <chrono>
#include <cmath>

#include "app/common/kxguard.h"
#include "platform/mainloop.h"

namespace {
constexpr std::chrono::milliseconds kKXRingTick{33};
// Each tick turns the ring by 360 × 0.033 = 11.88 degrees, a figure tied to the 33 ms above:
// change both together to keep the speed.
constexpr double kKXRingDegreesPerTick = 360.0 * 0.033;  // one turn a second
}  // namespace

KXLoginAnimationView::KXLoginAnimationView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

// The timer's callback holds `this`, so it must be cancelled before the view goes.
KXLoginAnimationView::~KXLoginAnimationView() { stopAnimation(); }

void KXLoginAnimationView::startAnimation() {
    // A second start cancels the running timer first; otherwise its id would be overwritten and it
    // could no longer be stopped.
    stopAnimation();
    m_angle = 0.0;
    m_timer = platform::MainLoop::instance().addTimer(kKXRingTick, true, [this] {
        m_angle += kKXRingDegreesPerTick;
        // Subtracting keeps the remainder, so the motion stays even: the 31st tick reaches 368.28
        // and goes on from 8.28.
        if (m_angle >= 360.0) m_angle -= 360.0;
        update();
    });
    show();
    raise();
}

void KXLoginAnimationView::stopAnimation() {
    if (m_timer) platform::MainLoop::instance().cancelTimer(m_timer);
    m_timer = 0;
    hide();
}

void KXLoginAnimationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int pen = 4;
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(QColor(220, 220, 220), pen));
    painter.drawEllipse(ring);
    // The negated angle makes the arc turn clockwise. After one tick, -11.88 × 16 = -190.08 is cut
    // to -190; the span stays at 100 degrees.
    painter.setPen(QPen(QColor(38, 132, 222), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, counter-clockwise.
    painter.drawArc(ring, KXGuard::toInt(std::trunc(-m_angle * 16)), 100 * 16);
}
