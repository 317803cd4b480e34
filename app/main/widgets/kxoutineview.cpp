/*
 * A tree view that finds rows by their position on screen, so that they can be opened again by
 * number after a reload, and that toggles a parent row on a press anywhere along it.
 */
#include "app/main/widgets/kxoutineview.h"

#include <QHeaderView>
#include <QMouseEvent>

KXOutineView::KXOutineView(QWidget* parent) : QTreeView(parent) {
    header()->hide();
    setExpandsOnDoubleClick(false);
    setItemsExpandable(true);
}

QModelIndex KXOutineView::indexAtRow(int row) const {
    if (!model() || row < 0) return {};
    QModelIndex index = model()->index(0, 0, rootIndex());
    // Steps down one shown row at a time, so children of closed rows are not counted.
    for (int i = 0; i < row && index.isValid(); ++i) index = indexBelow(index);
    return index;
}

void KXOutineView::reloadData() {
    doItemsLayout();
    for (const int row : m_expandItems) {
        // Looked up afresh each time: with 0 and 2 listed, opening row 0 with two children makes
        // its second child row 2.
        const QModelIndex index = indexAtRow(row);
        if (index.isValid() && model()->hasChildren(index)) expand(index);
    }
}

void KXOutineView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() && model()->hasChildren(index)) {
        setExpanded(index, !isExpanded(index));
        // The base class does not see this press, so it does not select the parent row.
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}
