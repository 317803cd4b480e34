/*
 * Turns presses and keys on a headerless tree into toggling, selecting and reports to the
 * delegate, and opens remembered rows again after a reload. Left presses, including the second of
 * a double click, go through press(), so Qt's own expansion on double click is switched off.
 * setModel() ties a model reset to reloadData(), which finds the rows in m_expandItems through
 * indexAtRow().
 */
#include "app/common/widgets/kxoutineview.h"
#include "app/common/kxguard.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "app/common/widgets/kxfocusmark.h"

KXOutineView::KXOutineView(QWidget* parent) : QTreeView(parent) {
    header()->hide();
    setExpandsOnDoubleClick(false);
    setItemsExpandable(true);
    QPalette flat = palette();
    // Both groups get the same colours, so the selected row looks the same when the window stops
    // being active.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        flat.setColor(group, QPalette::Highlight, QColor(138, 150, 165));
        flat.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    setPalette(flat);
}

void KXOutineView::setModel(QAbstractItemModel* model) {
    // Must come before the base call, while model() still returns the old model.
    if (QTreeView::model()) disconnect(QTreeView::model(), &QAbstractItemModel::modelReset, this, nullptr);
    QTreeView::setModel(model);
    // After the view's own reset handling, which runs first.
    if (model) connect(model, &QAbstractItemModel::modelReset, this, [this] { reloadData(); });
}

QModelIndex KXOutineView::indexAtRow(int row) const {
    if (!model() || row < 0) return {};
    QModelIndex index = model()->index(0, 0, rootIndex());
    // Counts rows as shown: when row 0 is open with two children, row 3 is the second top-level
    // row. An empty model gives an invalid index at once.
    for (int i = 0; i < row && index.isValid(); ++i) index = indexBelow(index);
    return index;
}

void KXOutineView::reloadData() {
    doItemsLayout();
    for (const int row : m_expandItems) {
        // Looked up afresh after each opening. With A (two children) above B, {0, 3} opens both,
        // while {0, 1} opens A and then meets its first child, so B stays closed.
        const QModelIndex index = indexAtRow(row);
        if (index.isValid() && model()->hasChildren(index)) expand(index);
    }
}

void KXOutineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        if (m_delegate)
            m_delegate->rightMouseDown(indexAt(KXGuard::toPoint(event->position())),
                                       KXGuard::toPoint(event->globalPosition()));
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        press(event);
        return;
    }
    QTreeView::mousePressEvent(event);
}

void KXOutineView::press(QMouseEvent* event) {
    const QModelIndex index = indexAt(KXGuard::toPoint(event->position()));
    event->accept();
    if (!index.isValid() || index.column() != 0) return;
    if (model()->hasChildren(index)) {
        setExpanded(index, !isExpanded(index));
        return;
    }
    // The selection model does not know the view's mode, so the explicit select() below would mark
    // a row even with selection switched off.
    if (selectionMode() == QAbstractItemView::NoSelection) {
        QTreeView::mousePressEvent(event);
        return;
    }
    setCurrentIndex(index);
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void KXOutineView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QTreeView::mouseDoubleClickEvent(event);
        return;
    }
    // Looked up before press(), which may change the layout. On a row with children the two
    // presses of a double click cancel out, and the report still follows.
    const bool onRow = indexAt(KXGuard::toPoint(event->position())).isValid();
    press(event);
    if (onRow && m_delegate) m_delegate->doubleClickOutlineView();
}

void KXOutineView::keyPressEvent(QKeyEvent* event) {
    // Enter on the numeric keypad carries KeypadModifier, so that one is ignored; Return with
    // Ctrl, Shift or Alt goes to QTreeView.
    const bool activates = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                           !(event->modifiers() & ~Qt::KeypadModifier);
    const QModelIndex index = currentIndex();
    if (!activates || !index.isValid()) {
        QTreeView::keyPressEvent(event);
        return;
    }
    event->accept();
    // A row with children opens or closes, as a press does; a person or a
    // group is reported like a double click on it.
    if (model()->hasChildren(index)) {
        setExpanded(index, !isExpanded(index));
        return;
    }
    if (m_delegate) m_delegate->doubleClickOutlineView();
}

void KXOutineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    if (hasFocus() && index == currentIndex()) kxDrawFocusMark(*painter, option.rect);
}
