/*
 * Holds a selection with its annotations and paints them on request. setDrawImage derives the
 * handle squares from the selection, and both the hit test and draw() use those same squares, so
 * what is seen is what can be grabbed. Shapes are added by the new... methods and reshaped by the
 * set... methods; changes only ask the display for a repaint, and the painting waits for draw().
 * Everything is stored with y upwards and flipped only while painting.
 */
#include "app/chat/kxcaptureview.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/common/kxguard.h"

QRectF KXCaptureView::flipped(const QRectF& rect, double height) {
    // In a height of 100, a rectangle at y 10 with height 20 lands at y 70. Flipping twice gives
    // the original back, and a negative height stays negative.
    return QRectF(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
}

void KXCaptureView::setNeedsDisplay() {
    if (m_display) m_display->setNeedsDisplay();
}

void KXCaptureView::setDrawImage(const QImage& image, const QRectF& rect) {
    m_image = image;
    m_drawingRect = rect;
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    const QPointF centres[8] = {{x, y},         {x, y + h / 2},     {x, y + h}, {x + w / 2, y + h},
                                {x + w, y + h}, {x + w, y + h / 2}, {x + w, y}, {x + w / 2, y}};
    const double half = kHandleSide / 2;
    // For the selection (100, 100, 200, 50), handle 3 has its centre at (200, 150) and its square
    // at (195, 145). With a negative width or height the indexes follow the signed rectangle, not
    // the corners as seen.
    for (int index = 0; index < 8; ++index)
        m_dragRect[index] = QRectF(centres[index].x() - half, centres[index].y() - half, kHandleSide, kHandleSide);
    setNeedsDisplay();
}

void KXCaptureView::setDrawDragPoints(bool draw) {
    m_drawDragPoints = draw;
    setNeedsDisplay();
}

int KXCaptureView::isInDragPoints(const QPointF& point) const {
    // Handles come before the inside, as half of each lies within the selection. Where circles
    // overlap in a small selection, the lowest index wins.
    for (int index = 0; index < 8; ++index) {
        const QPointF centre = m_dragRect[index].center();
        if (std::hypot(point.x() - centre.x(), point.y() - centre.y()) <= kHandleSide / 2) return index;
    }
    // The outline as drawn: a rectangle of any sign.
    const QRectF outline = m_drawingRect.normalized();
    // isNull needs both sides to be zero, so a selection with only one zero side can still be hit
    // along its line.
    if (point.x() >= outline.left() && point.x() <= outline.right() && point.y() >= outline.top() &&
        point.y() <= outline.bottom() && !m_drawingRect.isNull())
        return kInside;
    return kNowhere;
}

void KXCaptureView::newEllipseRect(const QRectF& rect) {
    if (m_ellipseRect.size() < kMaxAnnotations) m_ellipseRect.push_back(rect);
    // Shared with the rectangles: either kind switches on the drawing of both. The repaint is
    // requested by setEllipseRect.
    m_drawComment = true;
}

void KXCaptureView::setEllipseRect(const QRectF& rect) {
    // back() on an empty vector is undefined.
    if (m_ellipseRect.empty()) return;
    m_ellipseRect.back() = rect;
    setNeedsDisplay();
}

void KXCaptureView::newRectangleRect(const QRectF& rect) {
    if (m_rectRect.size() < kMaxAnnotations) m_rectRect.push_back(rect);
    m_drawComment = true;
}

void KXCaptureView::setRectangleRect(const QRectF& rect) {
    if (m_rectRect.empty()) return;
    m_rectRect.back() = rect;
    setNeedsDisplay();
}

void KXCaptureView::drawCommentRect(QPainter& painter, double height) const {
    if (!m_drawComment) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 0, 0), 2.0));
    painter.setBrush(Qt::NoBrush);
    for (const QRectF& rect : m_ellipseRect) painter.drawEllipse(flipped(rect, height));
    for (const QRectF& rect : m_rectRect) painter.drawRect(flipped(rect, height));
    painter.restore();
}

void KXCaptureView::draw(QPainter& painter) const {
    if (m_image.isNull()) return;
    const double height = m_frame.height();
    // Normalized because a selection may have negative sides, while the picture needs a proper
    // target rectangle.
    const QRectF target = flipped(m_drawingRect, height).normalized();
    // The picture is in device pixels; the same rectangle of it, scaled by
    // its density.
    const double ratio = KXGuard::devicePixelRatio(m_image.devicePixelRatio());
    // At a ratio of 2, the target (10, 20, 100, 50) reads (20, 40, 200, 100) from the picture, so
    // the picture has to start at the top left of the frame.
    const QRectF source(target.x() * ratio, target.y() * ratio, target.width() * ratio, target.height() * ratio);
    painter.save();
    // Replaces the backdrop's pixels instead of blending with them. The restore below ends this
    // mode before the smooth-edged outlines, which need blending.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(target, m_image, source);
    painter.restore();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 255), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(target);
    if (m_drawDragPoints) {
        painter.setPen(QPen(QColor(0, 0, 255), 1.0));
        painter.setBrush(Qt::white);
        for (const QRectF& handle : m_dragRect) painter.drawEllipse(flipped(handle, height));
    }
    painter.restore();
    // Painted last, so annotations lie over the outline and the handles.
    drawCommentRect(painter, height);
}
