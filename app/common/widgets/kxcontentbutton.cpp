/*
 * Draws a push button through the style, with its title and icon chosen by whether it is down.
 */
#include "app/common/widgets/kxcontentbutton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

KXContentButton::KXContentButton(QWidget* parent) : QPushButton(parent) {}

QString KXContentButton::shownTitle() const { return isDown() ? m_alternateTitle : text(); }

QIcon KXContentButton::shownImage() const { return isDown() ? m_alternateImage : icon(); }

void KXContentButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Held down: the alternate contents on the button's normal face.
    option.state &= ~QStyle::State_Sunken;
    option.state |= QStyle::State_Raised;
    // These replace the button's own text and icon from initStyleOption; an alternate that was
    // never set shows as blank while held.
    option.text = shownTitle();
    option.icon = shownImage();
    painter.drawControl(QStyle::CE_PushButton, option);
}
