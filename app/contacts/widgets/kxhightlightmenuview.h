#pragma once
// Paints one row of the search popup (41 pixels high): the selection colour
// when highlighted, the head picture (the stand-in head until the contact's
// own is stored), the name as plain text, a separator line on top. The row
// saying nothing was found has the text only.
#include <QPixmap>
#include <QStyledItemDelegate>

class KXHightlightMenuView : public QStyledItemDelegate {
public:
    explicit KXHightlightMenuView(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // Drawn once: the stand-in head and the separator's one-pixel strip.
    QPixmap m_headStandIn;
    QPixmap m_separator;
};
