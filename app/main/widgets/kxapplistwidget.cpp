#include "app/main/widgets/kxapplistwidget.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStyledItemDelegate>

#include <cmath>

#include "app/common/kxguard.h"
#include "app/common/widgets/kxcollecttableview.h"
#include "core/model/saasappnode.h"

namespace {

constexpr int kKXAppListGroupRole = Qt::UserRole + 1;
constexpr int kKXAppListIsTitleRole = Qt::UserRole + 2;

// Title rows: a disclosure triangle and the title, 18 px high; grid rows:
// the height of their tiles in the outline's width.
class KXAppListRowDelegate : public QStyledItemDelegate {
public:
    KXAppListRowDelegate(KXAppListController& controller, KXOutineView& outline)
        : QStyledItemDelegate(&outline), m_controller(controller), m_outline(outline) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int width = m_outline.viewport()->width();
        if (index.data(kKXAppListIsTitleRole).toBool())
            return QSize(option.rect.width(), int(KXAppListController::kTitleRowHeight));
        const auto group = KXAppGroup(index.data(kKXAppListGroupRole).toInt());
        return QSize(width, qMax(1, KXGuard::toInt(std::ceil(m_controller.heightOfList(group, width)))));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!index.data(kKXAppListIsTitleRole).toBool()) return;  // the grid draws itself
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF row = option.rect;
        const qreal mid = row.center().y();
        QPainterPath arrow;
        if (m_outline.isExpanded(index)) {
            arrow.moveTo(row.left() + 6, mid - 2);
            arrow.lineTo(row.left() + 14, mid - 2);
            arrow.lineTo(row.left() + 10, mid + 3);
        } else {
            arrow.moveTo(row.left() + 8, mid - 4);
            arrow.lineTo(row.left() + 13, mid);
            arrow.lineTo(row.left() + 8, mid + 4);
        }
        arrow.closeSubpath();
        painter->fillPath(arrow, option.palette.color(QPalette::Text));
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(row.adjusted(20, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

private:
    KXAppListController& m_controller;
    KXOutineView& m_outline;
};

}  // namespace

KXAppListWidget::KXAppListWidget(KXAppListController& controller, QWidget* parent)
    : KXOutineView(parent), m_controller(controller) {
    setIndentation(0);
    setRootIsDecorated(false);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new KXAppListRowDelegate(controller, *this));

    const QSize tile = KXAppItempPrototype::tileSize();
    controller.setTileSize(tile.width(), tile.height());

    for (const auto group : {KXAppGroup::Cloud, KXAppGroup::Enterprise}) {
        auto* title = new QStandardItem(QString::fromStdString(KXAppListController::titleOf(group)));
        title->setData(true, kKXAppListIsTitleRole);
        title->setData(int(group), kKXAppListGroupRole);
        title->setEditable(false);
        auto* list = new QStandardItem();
        list->setData(false, kKXAppListIsTitleRole);
        list->setData(int(group), kKXAppListGroupRole);
        list->setEditable(false);
        title->appendRow(list);
        m_model.appendRow(title);
    }
    setModel(&m_model);

    for (const auto group : {KXAppGroup::Cloud, KXAppGroup::Enterprise}) {
        auto* cell = new KXCollectTableView;
        auto* grid = new KXAppGridView(cell);
        cell->setCollectionView(grid);
        grid->setDelegate(&controller);
        grid->selectionChanged = [this, group](const std::vector<std::size_t>& indexes) {
            m_controller.selectionDidChange(group, indexes);
        };
        m_cells[std::size_t(group)] = cell;
        m_grids[std::size_t(group)] = grid;
        setIndexWidget(listIndex(group), cell);
    }
    controller.attachView(this);
}

KXAppListWidget::~KXAppListWidget() {
    if (m_controller.view() == this) m_controller.attachView(nullptr);
}

KXAppGridView* KXAppListWidget::grid(KXAppGroup group) const { return m_grids[std::size_t(group)]; }

QModelIndex KXAppListWidget::titleIndex(KXAppGroup group) const { return m_model.index(int(group), 0); }

QModelIndex KXAppListWidget::listIndex(KXAppGroup group) const { return m_model.index(0, 0, titleIndex(group)); }

void KXAppListWidget::setIconLoader(const KXAppGridView::IconLoader& loader) {
    for (auto* grid : m_grids) grid->setIconLoader(loader);
    reloadGrid(KXAppGroup::Cloud);
    reloadGrid(KXAppGroup::Enterprise);
}

void KXAppListWidget::reloadGrid(KXAppGroup group) {
    grid(group)->setContent(m_controller.list(group));
    doItemsLayout();
}

void KXAppListWidget::clearSelection(KXAppGroup group) { grid(group)->setSelectionIndexes({}); }

void KXAppListWidget::refreshIcon(KXAppGroup group, std::size_t index) {
    auto* item = grid(group)->itemAtIndex(index);
    if (!item || !item->representedObject()) return;
    item->setIcon(grid(group)->loadIcon(item->representedObject()->appid().value_or(std::string())));
}

void KXAppListWidget::setExpandItemsAndReload(const std::vector<int>& rows) {
    setExpandItems(rows);
    reloadData();
}

void KXAppListWidget::resizeEvent(QResizeEvent* event) {
    KXOutineView::resizeEvent(event);
    // The grids' heights follow the width.
    doItemsLayout();
}

bool KXAppListWidget::viewportEvent(QEvent* event) {
    // A scroll bar coming or going changes the width the tiles wrap in.
    if (event->type() == QEvent::Resize) scheduleDelayedItemsLayout();
    return KXOutineView::viewportEvent(event);
}
