/*
 * Paints a rounded panel in one fixed colour over the widget's whole area; the translucent
 * background set in the constructor lets what lies behind show at the corners.
 */
#include "app/common/widgets/kxbaseview.h"

#include <QPainter>
#include <QPainterPath>

KXBaseView::KXBaseView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

QColor KXBaseView::fillColor() { return QColor::fromRgbF(238 / 255.0f, 238 / 255.0f, 0.9300508010941774f, 1.0f); }

void KXBaseView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, fillColor());
}
