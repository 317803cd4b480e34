#include "app/main/widgets/kxappgridview.h"

#include <QMouseEvent>

#include "app/main/kxapplistcontroller.h"
#include "app/storage/services/kxheadimagehelper.h"

KXAppGridView::KXAppGridView(QWidget* parent) : QWidget(parent) {
    m_iconLoader = [](const std::string& appId) { return KXHeadImageHelper::getLocalHeadImageWithJID(appId, 2); };
}

KXAppGridView::~KXAppGridView() = default;

void KXAppGridView::setIconLoader(IconLoader loader) { m_iconLoader = std::move(loader); }

QImage KXAppGridView::loadIcon(const std::string& appId) const { return m_iconLoader ? m_iconLoader(appId) : QImage(); }

void KXAppGridView::setContent(const std::vector<std::shared_ptr<SAASAppNode>>& nodes) {
    m_selected = -1;
    // Old tiles go on a later turn: new content may come while one of them
    // is handling a press.
    for (auto& item : m_items) {
        item->view()->setDelegate(nullptr);
        item->view()->hide();
        item->view()->deleteLater();
    }
    m_items.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        auto item = std::make_unique<KXAppItempPrototype>(this, i);
        item->setRepresentedObject(nodes[i]);
        item->view()->show();
        m_items.push_back(std::move(item));
    }
    layoutTiles();
}

KXAppItempPrototype* KXAppGridView::itemAtIndex(std::size_t index) const {
    return index < m_items.size() ? m_items[index].get() : nullptr;
}

std::vector<std::size_t> KXAppGridView::selectionIndexes() const {
    if (m_selected < 0) return {};
    return {static_cast<std::size_t>(m_selected)};
}

void KXAppGridView::setSelectionIndexes(const std::vector<std::size_t>& indexes) {
    std::ptrdiff_t chosen = -1;
    for (const auto index : indexes)
        if (index < m_items.size()) chosen = static_cast<std::ptrdiff_t>(index);
    if (chosen == m_selected) return;
    if (m_selected >= 0) m_items[static_cast<std::size_t>(m_selected)]->setSelected(false);
    m_selected = chosen;
    if (m_selected >= 0) m_items[static_cast<std::size_t>(m_selected)]->setSelected(true);
    if (selectionChanged) selectionChanged(selectionIndexes());
}

QRect KXAppGridView::frameForItemAtIndex(std::size_t index) const {
    const QSize tile = KXAppItempPrototype::tileSize();
    const auto perLine = static_cast<std::size_t>(KXAppListController::tilesPerLine(tile.width(), width()));
    return QRect(static_cast<int>(index % perLine) * tile.width(), static_cast<int>(index / perLine) * tile.height(),
                 tile.width(), tile.height());
}

void KXAppGridView::layoutTiles() {
    for (std::size_t i = 0; i < m_items.size(); ++i) m_items[i]->view()->setGeometry(frameForItemAtIndex(i));
}

void KXAppGridView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutTiles();
}

void KXAppGridView::mousePressEvent(QMouseEvent* event) {
    // Beside the tiles: nothing selected.
    if (event->button() == Qt::LeftButton) setSelectionIndexes({});
    QWidget::mousePressEvent(event);
}
