/*
 * Paints the widget solid black, filling just the rectangle being repainted.
 */
#include "app/common/widgets/kxtabbar.h"

#include <QPaintEvent>
#include <QPainter>

KXTabBar::KXTabBar(QWidget* parent) : QWidget(parent) {}

void KXTabBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
}
