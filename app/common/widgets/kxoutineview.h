#pragma once
// The outline the lists live in: a tree without a header whose rows may be
// opened again after every reload. expandItems holds row indexes (rows as
// shown, from the top); reloadData() lays the outline out again and then,
// in list order, opens the row now at each index when it has children, so
// an earlier opening moves the rows after it; a model reset does the same.
// A press on a row with children opens or closes it, a press on another row
// selects it alone, a press outside the rows changes nothing. The second
// press of a double click is handled as a press, then reported to the
// delegate; a right press goes to the delegate alone. Return (or Enter) on
// the current row does what a double click on it does. The selected row is
// painted in one flat colour.
#include <QTreeView>

#include <vector>

// What the outline reports to the list that owns it.
class KXOutineViewDelegate {
public:
    virtual ~KXOutineViewDelegate() = default;
    // After a double click has been handled as a press.
    virtual void doubleClickOutlineView() {}
    // A right press on index (invalid outside the rows) at globalPos.
    virtual void rightMouseDown(const QModelIndex& index, const QPoint& globalPos) {
        (void)index;
        (void)globalPos;
    }
};

class KXOutineView : public QTreeView {
public:
    explicit KXOutineView(QWidget* parent = nullptr);

    // Not owned; null: double and right clicks do nothing more.
    void setOutlineDelegate(KXOutineViewDelegate* delegate) { m_delegate = delegate; }
    KXOutineViewDelegate* outlineDelegate() const { return m_delegate; }
    void setModel(QAbstractItemModel* model) override;

    const std::vector<int>& expandItems() const { return m_expandItems; }
    void setExpandItems(std::vector<int> rows) { m_expandItems = std::move(rows); }
    void reloadData();
    // The index shown at `row` (invalid past the last row or below 0).
    QModelIndex indexAtRow(int row) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The row, then the focus mark around the current row while the outline
    // has the keyboard focus.
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // A left press at pos: toggles, selects or does nothing.
    void press(QMouseEvent* event);

    std::vector<int> m_expandItems;
    KXOutineViewDelegate* m_delegate = nullptr;
};
