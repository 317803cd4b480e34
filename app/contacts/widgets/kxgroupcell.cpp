/*
 * Sizes and paints the rows of the groups list. The model's row kind sets the height in sizeHint
 * and the drawing in paint, which derives its offsets from the rectangle it receives. A header is
 * text alone; other rows get a cached named picture with the name beside it.
 */
#include "app/contacts/widgets/kxgroupcell.h"

#include <QPainter>

#include "app/common/widgets/kxrowclip.h"
#include "app/contacts/kxgrouplistcontroller.h"
#include "app/contacts/widgets/kxcellpainting.h"

using KXGroupCellRows = KXGroupListController;

KXGroupCell::KXGroupCell(QObject* parent) : QStyledItemDelegate(parent) {}

QSize KXGroupCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QSize(option.rect.width(), KXGroupCellRows::rowHeight(index));
}

void KXGroupCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const KXRowClip clip(*painter, option.rect);
    const bool highlighted = option.state & QStyle::State_Selected;
    if (highlighted) painter->fillRect(option.rect, kxCellSelectionColor());
    if (!index.isValid()) return;
    const QRect frame = option.rect;
    const QString name = index.data(Qt::DisplayRole).toString();
    const auto kind = KXGroupCellRows::kindOf(index);
    if (kind == KXGroupCellRows::Kind::Header) {
        kxCellDrawText(*painter, QRect(frame.x() + 5, frame.y(), frame.width() - 5, frame.height()), name, highlighted,
                       true);
        return;
    }
    // A 51 pixel row gives a picture of 46, and the name starts at 51, five pixels past it, and
    // runs to the row's right edge.
    const int side = frame.height() - 5;
    if (side <= 0) return;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Any kind that is neither header nor group takes the second picture.
    const QString picture =
        kind == KXGroupCellRows::Kind::Group ? QStringLiteral("head_qun_big") : QStringLiteral("head_zu_big");
    painter->drawPixmap(QRect(frame.x(), frame.y() + 3, side, side), kxCellNamedPicture(picture, side, dpr));
    kxCellDrawText(*painter, QRect(frame.x() + frame.height(), frame.y() + 5, frame.width() - side - 5, 15), name,
                   highlighted, false);
}
