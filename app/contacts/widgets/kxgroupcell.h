#pragma once
// The rows of the groups tab: a header's name in one line, or a group's or
// discussion's rounded picture with its name beside it. Heights come from
// the row kind: 18 for a header, 51 otherwise. Texts are painted as plain
// text.
#include <QStyledItemDelegate>

class KXGroupCell : public QStyledItemDelegate {
public:
    explicit KXGroupCell(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
