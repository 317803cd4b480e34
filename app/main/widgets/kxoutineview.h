#pragma once
// The outline the lists live in: a tree without a header whose rows may be
// opened again after every reload. expandItems holds row indexes (rows as
// shown, from the top); reloadData() lays the outline out again and then,
// in list order, opens the row now at each index when it has children, so
// an earlier opening moves the rows after it. A press on a row with
// children opens or closes it.
#include <QTreeView>

#include <vector>

class KXOutineView : public QTreeView {
public:
    explicit KXOutineView(QWidget* parent = nullptr);

    const std::vector<int>& expandItems() const { return m_expandItems; }
    void setExpandItems(std::vector<int> rows) { m_expandItems = std::move(rows); }
    void reloadData();
    // The index shown at `row` (invalid past the last row or below 0).
    QModelIndex indexAtRow(int row) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<int> m_expandItems;
};
