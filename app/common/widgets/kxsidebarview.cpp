/*
 * Paints the widget in one flat colour, filling just the rectangle being repainted.
 */
#include "app/common/widgets/kxsidebarview.h"

#include <QPaintEvent>
#include <QPainter>

KXSideBarView::KXSideBarView(QWidget* parent) : QWidget(parent) {}

void KXSideBarView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), fillColor());
}
