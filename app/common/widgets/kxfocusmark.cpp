#include "app/common/widgets/kxfocusmark.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

void kxDrawFocusMark(QPainter& painter, const QRect& rect) {
    if (rect.width() < 4 || rect.height() < 4) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight));
    // Two pixels wide along each edge, inside the rectangle.
    const QRect inner = rect.adjusted(2, 2, -2, -2);
    painter.drawRect(QRect(rect.left(), rect.top(), rect.width(), 2));
    painter.drawRect(QRect(rect.left(), inner.bottom() + 1, rect.width(), 2));
    painter.drawRect(QRect(rect.left(), inner.top(), 2, inner.height()));
    painter.drawRect(QRect(inner.right() + 1, inner.top(), 2, inner.height()));
    painter.restore();
}
