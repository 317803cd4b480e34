/*
 * Holds one image and paints it stretched over the widget through a rounded clip built from the
 * current size at each paint.
 */
#include "app/common/widgets/kxshadowimageview.h"

#include <QPainter>
#include <QPainterPath>

// Keeps Qt from filling the background, so the corners outside the clip stay see-through.
KXShadowImageView::KXShadowImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void KXShadowImageView::setImage(const QImage& image) {
    m_image = image;
    update();
}

void KXShadowImageView::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.setClipPath(clip);
    painter.drawImage(QRectF(rect()), m_image);
}
