/*
 * Tracks which of several item widgets is selected. Mouse crossings arrive through an event filter
 * on the items, focus and keys through the row's own handlers, and the resulting changes go
 * through setSelectedIndex, which stores the index and asks for a redraw.
 */
#include "app/common/widgets/kxcustommenuitemview.h"

#include <QEvent>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

KXCustomMenuItemView::KXCustomMenuItemView(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

void KXCustomMenuItemView::setItems(std::vector<QWidget*> items) {
    // The old items are raw pointers and must still exist here. Null entries are skipped but keep
    // their place in the numbering, and the selected index stays as it was.
    for (QWidget* item : m_items)
        if (item) item->removeEventFilter(this);
    m_items = std::move(items);
    for (QWidget* item : m_items)
        if (item) item->installEventFilter(this);
}

void KXCustomMenuItemView::setSelectedIndex(std::int64_t index) {
    if (index != m_selectedIndex) m_selectedIndex = index;
    update();
}

void KXCustomMenuItemView::moveRight() {
    if (m_items.empty()) return;
    // With three items, index 2 gives min(3, 2) = 2; from -1 the first item is chosen.
    setSelectedIndex(std::min<std::int64_t>(m_selectedIndex + 1, std::int64_t(m_items.size()) - 1));
}

void KXCustomMenuItemView::moveLeft() {
    if (m_items.empty()) return;
    // With nothing chosen, max(-2, 0) also selects the first item.
    setSelectedIndex(std::max<std::int64_t>(m_selectedIndex - 1, 0));
}

void KXCustomMenuItemView::moveToBeginningOfLine() {
    if (!m_items.empty()) setSelectedIndex(0);
}

void KXCustomMenuItemView::moveToEndOfLine() {
    if (!m_items.empty()) setSelectedIndex(std::int64_t(m_items.size()) - 1);
}

bool KXCustomMenuItemView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        const auto found = std::find(m_items.begin(), m_items.end(), watched);
        if (found != m_items.end())
            setSelectedIndex(event->type() == QEvent::Enter ? std::int64_t(found - m_items.begin()) : -1);
    }
    // The base filter returns false, so the item still receives its own enter and leave events.
    return QWidget::eventFilter(watched, event);
}

void KXCustomMenuItemView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const auto children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    if (children.isEmpty()) return;
    QWidget* first = children.first();
    const QSize size = first->size();
    // Floor rounds down for a child wider than the row too: 100 - 105 = -5, halved to -2.5, puts
    // it at -3.
    first->move(int(std::floor(float(width() - size.width()) / 2.0f)),
                int(std::floor(float(height() - size.height()) / 2.0f)));
}

void KXCustomMenuItemView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (m_selectedIndex == -1) setSelectedIndex(0);
}

void KXCustomMenuItemView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    setSelectedIndex(-1);
}

void KXCustomMenuItemView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Right: moveRight(); break;
    case Qt::Key_Left: moveLeft(); break;
    case Qt::Key_Home: moveToBeginningOfLine(); break;
    case Qt::Key_End: moveToEndOfLine(); break;
    default: break;
    }
    // Every key also goes to the parent.
    event->ignore();
}
