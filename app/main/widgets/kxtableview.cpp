/*
 * Adds a focus mark to the list and routes right clicks past row selection to the event delegate.
 */
#include "app/main/widgets/kxtableview.h"

#include <QMouseEvent>

#include "app/common/widgets/kxfocusmark.h"

KXTableView::KXTableView(QWidget* parent) : QListView(parent) { kxMarkFocusAround(this); }

void KXTableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // Accepted so that the press does not travel on to the parent widget.
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void KXTableView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton && m_eventDelegate) m_eventDelegate->onRightMouseUp(event);
}
