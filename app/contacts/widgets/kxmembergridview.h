#pragma once
// The member tiles of a KXMemberGrid: a list view in icon mode, each tile a
// rounded head picture ("head_geren_big" while the member has none) over
// its nickname, drawn as plain text. The grid's selection model is the
// view's, so a click selects the tile and the grid opens the card; a double
// click has the grid show that card again (showCardAgain).
#include <QListView>
#include <QStyledItemDelegate>

class KXMemberGrid;

class KXMemberItemDelegate : public QStyledItemDelegate {
public:
    static constexpr int kTileWidth = 80;
    static constexpr int kTileHeight = 84;
    static constexpr int kHeadSide = 48;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class KXMemberGridView : public QListView {
public:
    explicit KXMemberGridView(KXMemberGrid& grid, QWidget* parent = nullptr);
};
