#include "app/contacts/widgets/kxorganzationlistview.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <vector>

#include "app/contacts/kxcontacttreemodel.h"
#include "app/contacts/kxgrouplistcontroller.h"
#include "app/contacts/widgets/kxgroupcell.h"
#include "core/model/basenode.h"

namespace {

void kxListOutlineSetUp(KXOutineView& view) {
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
}

constexpr std::chrono::milliseconds kxListOutlinePictureRepaintDelay{200};

// What finds a row again in a rebuilt tree: a person's JID; a department's
// or group's "::" path (every group node of the core's tree has one), else
// its name.
std::string kxListOutlineKey(const BaseNode& node) {
    if (node.isLeaf()) return node.jid().value_or(std::string());
    if (auto path = node.fullpath(); path && !path->empty()) return *path;
    std::string byName(1, '\n');
    byName += node.showname().value_or(std::string());
    return byName;
}

}  // namespace

KXOrganzationListView::KXOrganzationListView(QWidget* list, QWidget* parent) : QWidget(parent), m_list(list) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (list) layout->addWidget(list);
}

void KXOrganzationListView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(231, 232, 235));
}

// ---- organisation and friends ----

KXContactListOutline::KXContactListOutline(KXContactTreeModel& model, QWidget* parent)
    : KXOrganzationView(parent), m_model(model), m_cell(new KXContactCell(this)) {
    kxListOutlineSetUp(*this);
    m_cell->setDataDelegate(&model);
    setItemDelegate(m_cell);
    setModel(&model);
    setOutlineDelegate(this);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { m_model.outlineViewSelectionDidChange(current); });
    // A picture for a row the list never handed out belongs to no row on
    // screen (those arrive as dataChanged of their row): the repaint asked
    // for waits a little, so that the thousands arriving after a sign-in at a
    // large organisation cost a few paints a second, not one each.
    m_pictureRepaint.setSingleShot(true);
    m_pictureRepaint.setInterval(kxListOutlinePictureRepaintDelay);
    connect(&m_pictureRepaint, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    connect(&model, &KXContactTreeModel::visibleRowsNeedRepaint, this, [this] {
        if (!m_pictureRepaint.isActive()) m_pictureRepaint.start();
    });
    connect(&model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { rememberOpened(); });
    // After the outline's own handling of the reset (connected in setModel).
    connect(&model, &QAbstractItemModel::modelReset, this, [this] { reopen(); });
}

void KXContactListOutline::doubleClickOutlineView() { m_model.doubleClickOutlineView(); }

void KXContactListOutline::walkRows(const std::function<bool(const QModelIndex&)>& descend) {
    std::vector<QModelIndex> open{QModelIndex()};
    while (!open.empty()) {
        const QModelIndex parent = open.back();
        open.pop_back();
        for (int row = 0, rows = m_model.rowCount(parent); row < rows; ++row) {
            const QModelIndex index = m_model.index(row, 0, parent);
            if (descend(index)) open.push_back(index);
        }
    }
}

void KXContactListOutline::rememberOpened() {
    m_opened.clear();
    m_scrolledTo = verticalScrollBar()->value();
    const auto selected = m_model.nodeAt(m_model.selectedIndex());
    m_selectedKey = selected ? kxListOutlineKey(*selected) : std::string();
    // Only open rows have open rows below them: the walk stays within the
    // levels shown.
    walkRows([this](const QModelIndex& index) {
        if (KXContactTreeModel::kindOf(index) == KXContactTreeModel::Kind::Person || !isExpanded(index)) return false;
        if (auto node = m_model.nodeAt(index)) m_opened.insert(kxListOutlineKey(*node));
        return true;
    });
}

void KXContactListOutline::reopen() {
    if (m_opened.empty() && m_selectedKey.empty()) return;
    QModelIndex selected;
    walkRows([&](const QModelIndex& index) {
        const auto node = m_model.nodeAt(index);
        if (!node) return false;
        const std::string key = kxListOutlineKey(*node);
        if (!m_selectedKey.empty() && key == m_selectedKey) selected = index;
        if (KXContactTreeModel::kindOf(index) == KXContactTreeModel::Kind::Person || !m_opened.count(key)) return false;
        expand(index);
        return true;
    });
    m_opened.clear();
    m_selectedKey.clear();
    // Laid out now, so that the scroll range covers the rows opened again.
    doItemsLayout();
    verticalScrollBar()->setValue(m_scrolledTo);
    if (!selected.isValid()) return;
    // The same row as before: nobody is told of a change.
    m_model.restoreSelection(selected);
    const QSignalBlocker quiet(selectionModel());
    selectionModel()->setCurrentIndex(selected, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    viewport()->update();
}

// ---- groups and discussions ----

KXGroupListOutline::KXGroupListOutline(KXGroupListController& controller, QWidget* parent)
    : KXOutineView(parent), m_controller(controller) {
    kxListOutlineSetUp(*this);
    setItemDelegate(new KXGroupCell(this));
    setModel(&controller);
    setOutlineDelegate(this);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { m_controller.outlineViewSelectionDidChange(current); });
    connect(&controller, &KXGroupListController::selectionChanged, this, [this](const QModelIndex& index) {
        const QSignalBlocker quiet(selectionModel());
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        viewport()->update();
    });
    setExpandItems({0, 1});
    reloadData();
}

void KXGroupListOutline::doubleClickOutlineView() { m_controller.doubleClickOutlineView(); }

void KXGroupListOutline::rightMouseDown(const QModelIndex& index, const QPoint& globalPos) {
    if (m_itemMenu) {
        m_itemMenu->deleteLater();
        m_itemMenu = nullptr;
    }
    const KXGroupListMenu* menu = m_controller.rightMouseDown(index);
    if (!menu) return;
    m_itemMenu = new QMenu(this);
    QAction* action = m_itemMenu->addAction(QString::fromStdString(menu->title));
    action->setData(menu->tag);
    action->setEnabled(menu->enabled);
    const auto which = menu->action;
    connect(action, &QAction::triggered, this, [this, which] {
        if (which == KXGroupListMenu::Action::QuitGroup)
            m_controller.quitGroup();
        else
            m_controller.quitDiscuss();
    });
    m_itemMenu->popup(globalPos);
}
