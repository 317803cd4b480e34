#include "app/contacts/widgets/kxorganzationlistview.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/contacts/kxcontacttreemodel.h"
#include "app/contacts/kxgrouplistcontroller.h"
#include "app/contacts/widgets/kxgroupcell.h"

namespace {

void kxListOutlineSetUp(KXOutineView& view) {
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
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
    connect(&model, &KXContactTreeModel::visibleRowsNeedRepaint, viewport(), qOverload<>(&QWidget::update));
}

void KXContactListOutline::doubleClickOutlineView() { m_model.doubleClickOutlineView(); }

// ---- groups and discussions ----

KXGroupListOutline::KXGroupListOutline(kxcontacts::KXGroupListController& controller, QWidget* parent)
    : KXOutineView(parent), m_controller(controller) {
    kxListOutlineSetUp(*this);
    setItemDelegate(new KXGroupCell(this));
    setModel(&controller);
    setOutlineDelegate(this);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { m_controller.outlineViewSelectionDidChange(current); });
    connect(&controller, &kxcontacts::KXGroupListController::selectionChanged, this, [this](const QModelIndex& index) {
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
