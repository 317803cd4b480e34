/*
 * Paints a menu row's highlight and switches its labels' colour role with it; a change of state
 * requests the repaint that reads the stored flag.
 */
#include "app/common/widgets/kxcustomhightmenuview.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

KXCustomHightMenuView::KXCustomHightMenuView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void KXCustomHightMenuView::setHighlighted(bool highlighted) {
    // A repeated value stops here, so labels get their role only at a change: add them before
    // highlighting the row.
    if (highlighted == m_highlighted) return;
    m_highlighted = highlighted;
    // The labels directly in the row draw in the selection's text colour.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        label->setForegroundRole(highlighted ? QPalette::HighlightedText : QPalette::WindowText);
    update();
}

void KXCustomHightMenuView::paintEvent(QPaintEvent* event) {
    if (!m_highlighted) return;
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Highlight));
}
