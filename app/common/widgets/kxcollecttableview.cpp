/*
 * Keeps the grid at the cell's full size, on assignment and again at each resize, as long as the
 * grid is the cell's direct child.
 */
#include "app/common/widgets/kxcollecttableview.h"

KXCollectTableView::KXCollectTableView(QWidget* parent) : QWidget(parent) {}

void KXCollectTableView::setCollectionView(QWidget* view) {
    m_collectionView = view;
    if (view && view->parentWidget() == this) view->setGeometry(rect());
}

void KXCollectTableView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_collectionView && m_collectionView->parentWidget() == this) m_collectionView->setGeometry(rect());
}
