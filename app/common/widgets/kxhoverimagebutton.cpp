/*
 * Turns the state number kept by the base class into one picture and paints it, then the focus
 * mark, then the badge. shown() makes the choice for both shownImage() and shownOpacity(), so a
 * picture goes with its own opacity. The press handler stores the current choice before the base
 * class changes the state, and shown() falls back on it when there is no pressed image.
 */
#include "app/common/widgets/kxhoverimagebutton.h"

#include <QFont>
#include <QPainter>

#include "app/common/widgets/kxfocusmark.h"

KXHoverImageButton::KXHoverImageButton(QWidget* parent) : KXHoverButton(parent) {
    setFlat(true);
    setAttribute(Qt::WA_TranslucentBackground);
}

KXHoverImageButton::Shown KXHoverImageButton::shown() const {
    if (!isEnabled()) return Shown::Default;
    if (hoverState_ == 2) {
        if (!m_pressedImage.isNull()) return Shown::Pressed;
        return m_beforePress;  // no pressed image: what it showed before
    }
    if (hoverState_ == 1 && !m_hoverImage.isNull()) return Shown::Hover;
    if (hoverState_ == 3 && !m_hightlightImage.isNull()) return Shown::Hightlight;
    return Shown::Default;
}

void KXHoverImageButton::mousePressEvent(QMouseEvent* event) {
    // Must run before the base class sets state 2, after which the earlier picture can't be told.
    // A second mouse button pressed during the hold finds state 2 already and leaves the first
    // record alone.
    if (hoverState_ != 2) m_beforePress = shown();
    KXHoverButton::mousePressEvent(event);
}

QPixmap KXHoverImageButton::shownImage() const {
    switch (shown()) {
    case Shown::Pressed: return m_pressedImage;
    case Shown::Hover: return m_hoverImage;
    case Shown::Hightlight: return m_hightlightImage;
    case Shown::Default: break;
    }
    return m_defaultImage;
}

float KXHoverImageButton::shownOpacity() const {
    switch (shown()) {
    case Shown::Pressed: return m_pressedOpacity;
    case Shown::Hover: return m_hoverOpacity;
    case Shown::Hightlight: return m_hightlightOpacity;
    case Shown::Default: break;
    }
    return m_defaultOpacity;
}

bool KXHoverImageButton::drawsBadge() const {
    return m_showBadge && !m_badgeImage.isNull() && m_badgeRect.isValid() && !m_badgeRect.isEmpty();
}

QString KXHoverImageButton::badgeText() const {
    if (!drawsBadge() || m_badgenum < 1) return {};
    return m_badgenum > 99 ? QStringLiteral("99+") : QString::number(m_badgenum);
}

void KXHoverImageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap image = shownImage();
    if (!image.isNull()) {
        painter.setOpacity(shownOpacity());
        painter.drawPixmap(rect(), image);
        // Back to full, or the focus mark and the badge would fade with the picture.
        painter.setOpacity(1.0);
    } else if (!text().isEmpty()) {
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    if (hasFocus()) kxDrawFocusMark(painter, rect());
    if (!drawsBadge()) return;
    painter.drawPixmap(m_badgeRect, m_badgeImage);
    const QString number = badgeText();
    if (number.isEmpty()) return;
    QFont font = painter.font();
    font.setPointSizeF(8);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The number sits 2.5 below the centre of the badge rectangle.
    painter.drawText(QRectF(m_badgeRect).translated(0, 2.5), Qt::AlignCenter, number);
}

void kxSetIconButtonText(QAbstractButton* button, const std::string& text) {
    if (!button) return;
    const QString shown = QString::fromStdString(text);
    button->setAccessibleName(shown);
    button->setToolTip(shown);
}
