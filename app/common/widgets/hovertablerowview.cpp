/*
 * Draws a list row from its stored state: the setters and the mouse events change that state and
 * request a repaint, and paintEvent later reads it.
 */
#include "app/common/widgets/hovertablerowview.h"

#include <QPainter>

HoverTableRowView::HoverTableRowView(QWidget* parent) : QWidget(parent) {}

void HoverTableRowView::setMouseInside(bool inside) {
    if (inside == m_mouseInside) return;
    m_mouseInside = inside;
    update();
}

void HoverTableRowView::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    update();
}

void HoverTableRowView::setSelectionHighlightStyle(SelectionHighlightStyle style) {
    m_style = style;
    update();
}

void HoverTableRowView::setBackgroundColor(const QColor& color) {
    m_background = color;
    update();
}

QRectF HoverTableRowView::separatorRect() const {
    const QRectF bounds = rect();
    return QRectF(bounds.x(), bounds.y() + bounds.height() - 0.5, bounds.width(), 0.5);
}

QRectF HoverTableRowView::drawnSeparatorRect() const {
    const QRectF line = separatorRect();
    // A row 200 wide draws from 10 to 190; one narrower than 20 gets width 0 instead of a negative
    // one.
    return QRectF(line.x() + 10, line.y(), std::max<qreal>(0, line.width() - 20), line.height());
}

void HoverTableRowView::setFrame(const QRect& frame, bool liveResize) {
    // Comes first because rect() and separatorRect() below must see the new size.
    setGeometry(frame);
    // Repaints take whole pixels: in a row 40 high the line starts at 39.5, so the aligned
    // rectangle is pixel row 39, one high.
    m_lastRedraw = (!liveResize || m_selected || m_mouseInside) ? rect() : separatorRect().toAlignedRect();
    update(m_lastRedraw);
}

void HoverTableRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    if (m_selected && m_style != SelectionHighlightStyle::None) painter.fillRect(rect(), selectionColor());
    // Tests the selection alone, so a selected row has no separator even when the style None
    // leaves its highlight out.
    if (m_selected) return;
    // Half a pixel: blended into the last row of pixels.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(drawnSeparatorRect(), separatorColor());
}

void HoverTableRowView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setMouseInside(true);
}

void HoverTableRowView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setMouseInside(false);
}
