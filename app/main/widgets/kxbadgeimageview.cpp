#include "app/main/widgets/kxbadgeimageview.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/common/kxguard.h"
#include "app/main/kxsessionlistcontroller.h"

namespace {
// The background of every badge.
const QColor kxBadgeBackground(232, 72, 60);
constexpr qreal kxBadgeTextPoints = 8;
}  // namespace

KXBadgeImageView::KXBadgeImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void KXBadgeImageView::setNumber(std::uint64_t number) {
    m_number = number;
    update();
}

void KXBadgeImageView::setBadgeImage(const QPixmap& image) {
    m_badgeImage = image;
    update();
}

void KXBadgeImageView::setBagdeRect(const QRectF& rect) {
    m_bagdeRect = rect;
    update();
}

QString KXBadgeImageView::badgeText(std::uint64_t number) {
    return QString::fromStdString(KXSessionListController::badgeText(number));
}

qreal KXBadgeImageView::badgeWidth(std::uint64_t number, qreal height) {
    QFont font;
    font.setPointSizeF(kxBadgeTextPoints);
    const qreal text = QFontMetricsF(font).horizontalAdvance(badgeText(number));
    return std::max(height, text + height * 0.6);
}

void KXBadgeImageView::paintBadge(QPainter& painter, const QRectF& rect, std::uint64_t number, const QPixmap& image,
                                  const QRectF& imageRect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    const qreal radius = rect.height() / 2;
    background.addRoundedRect(rect, radius, radius);
    painter.fillPath(background, kxBadgeBackground);
    if (number != 0) {
        QFont font = painter.font();
        font.setPointSizeF(kxBadgeTextPoints);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // A point lower than the centre, where the digits look centred.
        painter.drawText(rect.translated(0, 1), Qt::AlignCenter, badgeText(number));
    }
    if (!image.isNull() && !imageRect.isEmpty()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(1.0);
        painter.drawPixmap(imageRect, image, QRectF(image.rect()));
    }
    painter.restore();
}

QSize KXBadgeImageView::sizeHint() const {
    const qreal height = 16;
    return QSize(KXGuard::toInt(badgeWidth(m_number, height)), KXGuard::toInt(height));
}

void KXBadgeImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBadge(painter, QRectF(rect()), m_number, m_badgeImage, m_bagdeRect);
}
