/*
 * Shows a member grid as tiles in an icon list. The view takes both its model and its selection
 * model from the grid, so a selection made here is the grid's own. The delegate gives each tile
 * one fixed size and paints the head, fetched through a pixmap cache, above the elided nickname.
 */
#include "app/contacts/widgets/kxmembergridview.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>

#include "app/common/widgets/kxfocusmark.h"
#include "app/common/widgets/kxroundedheadimage.h"
#include "app/common/widgets/kxrowclip.h"
#include "app/contacts/kxmembergrid.h"
#include "app/contacts/widgets/kxcontactimages.h"

namespace {

QPixmap kxMemberTileHead(const QImage& image, qreal ratio) {
    const int side = KXMemberItemDelegate::kHeadSide;
    if (image.isNull()) return kxContactImage(QStringLiteral("head_geren_big"), side, ratio);
    // Copies of a QImage share its cacheKey and changed pixels get a new one, so a replaced
    // picture is not served from the old entry. The ratio is in the key because each screen scale
    // needs its own pixmap.
    const QString key = QStringLiteral("kxmembertile:%1:%2").arg(image.cacheKey()).arg(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    const QImage rounded = KXRoundedHeadImage::createRoundedRectImageNOline(image);
    // Scaled to device pixels, 96 by 96 at ratio 2, and then marked with the ratio so it still
    // measures 48. A picture that is not square is stretched to fit.
    pixmap =
        QPixmap::fromImage(rounded.scaled(QSize(side, side) * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace

void KXMemberItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const KXRowClip clip(*painter, option.rect);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect tile = option.rect;
    if (option.state & QStyle::State_MouseOver) painter->fillRect(tile.adjusted(2, 2, -2, -2), QColor(0, 0, 0, 16));
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap head = kxMemberTileHead(index.data(KXMemberGrid::HeadImageRole).value<QImage>(), ratio);
    // In an 80 by 84 tile the head sits at x 16 and covers rows 8 to 55; the name starts at row
    // 59, leaving 25 rows for it.
    const QRect headRect(tile.x() + (tile.width() - kHeadSide) / 2, tile.y() + 8, kHeadSide, kHeadSide);
    painter->drawPixmap(headRect, head);
    // Painted text is never markup.
    const QRect textRect(tile.x() + 2, headRect.bottom() + 4, tile.width() - 4, option.fontMetrics.height());
    const QString nick =
        option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textRect.width());
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, nick);
    painter->restore();
}

QSize KXMemberItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {kTileWidth, kTileHeight};
}

// The double-click handler keeps a reference to grid, so the grid has to outlive the view.
KXMemberGridView::KXMemberGridView(KXMemberGrid& grid, QWidget* parent) : QListView(parent) {
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    // Lets the view measure one item for all of them, which holds as long as the delegate's
    // sizeHint is the same for every index.
    setUniformItemSizes(true);
    setSpacing(4);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setItemDelegate(new KXMemberItemDelegate(this));
    kxMarkFocusAround(this);
    // The card the first click opened, back in front of the window the
    // second click went to.
    connect(this, &QListView::doubleClicked, this,
            [&grid](const QModelIndex& index) { grid.showCardAgain(index.row()); });
    // The model goes first: setModel gives the view a selection model of its own, and the view
    // accepts a replacement only if it works on the same model.
    setModel(&grid);
    QItemSelectionModel* own = selectionModel();
    setSelectionModel(grid.selectionModel());
    // setSelectionModel does not delete the one it replaces, so the unused one is disposed of
    // here. The comparison keeps the grid's shared selection model from being deleted.
    if (own && own != grid.selectionModel()) own->deleteLater();
}
