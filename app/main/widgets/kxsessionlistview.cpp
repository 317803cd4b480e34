/*
 * Carries the selection between the table and the controller, and turns the controller's session
 * menus into Qt menus. A row picked by the user goes from the table's selection model to
 * tableSelectionDidChange, and a row picked by the controller comes back through mirrorSelection,
 * with m_mirroring keeping the second path from setting off the first. A right release arrives
 * through the table's event delegate and builds a new menu, whose enabled flags refreshMenu can
 * update afterwards.
 */
#include "app/main/widgets/kxsessionlistview.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/common/kxtext.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/main/widgets/kxsessioncellview.h"

KXSessionListView::KXSessionListView(KXSessionListController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_table(new KXTableView(this)), m_cells(new KXSessionCellView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    m_table->setFrameShape(QFrame::NoFrame);
    // What a screen reader calls the list (its rows read the sessions'
    // names, a stranger's with its mark).
    m_table->setAccessibleName(QString::fromStdString(kxText("Conversations")));
    m_table->setUniformItemSizes(true);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setItemDelegate(m_cells);
    m_table->setModel(m_controller);
    m_table->setEventDelegate(this);

    // Connected after setModel, which gives the table a new selection model; an earlier connection
    // would watch the wrong object.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_mirroring) return;
        const QModelIndexList rows = m_table->selectionModel()->selectedRows();
        m_controller->tableSelectionDidChange(rows.isEmpty() ? -1 : rows.first().row());
    });
    connect(m_controller, &KXSessionListController::selectionChanged, this, &KXSessionListView::mirrorSelection);
    connect(m_controller, &KXSessionListController::sessionMenuChanged, this, &KXSessionListView::refreshMenu);
    // The signal reports later changes only, so the selection the controller already has is copied
    // here.
    mirrorSelection(m_controller->selectedRow());
}

// Defined here, where QMenu is a complete type, because the unique_ptr has to delete it.
KXSessionListView::~KXSessionListView() = default;

void KXSessionListView::mirrorSelection(int row) {
    m_mirroring = true;
    if (row < 0) {
        m_table->selectionModel()->clearSelection();
    } else {
        const QModelIndex index = m_controller->index(row);
        m_table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        // Moves the keyboard's current row along; NoUpdate leaves the selection just made as it
        // is.
        m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        m_table->scrollTo(index);
    }
    m_mirroring = false;
}

void KXSessionListView::onRightMouseUp(QMouseEvent* event) {
    const QModelIndex index = m_table->indexAt(event->position().toPoint());
    // A click below the last row gives an invalid index and is passed on as -1.
    const KXSessionMenu* menu = m_controller->onRightMouseUp(index.isValid() ? index.row() : -1);
    if (!menu) return;
    // Replacing the last menu deletes it together with its actions and their connections. Since
    // popup returns at once, the new one has to be kept in a member.
    m_menu = std::make_unique<QMenu>(this);
    for (const KXSessionMenuItem& item : menu->items) {
        if (item.action == KXSessionMenuItem::Action::Separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(QString::fromStdString(item.title));
        action->setData(item.tag);
        action->setEnabled(item.enabled);
        switch (item.action) {
        case KXSessionMenuItem::Action::RemoveSession:
            connect(action, &QAction::triggered, m_controller, &KXSessionListController::removeSession);
            break;
        case KXSessionMenuItem::Action::QuitDiscuss:
            connect(action, &QAction::triggered, m_controller, &KXSessionListController::quitDiscuss);
            break;
        case KXSessionMenuItem::Action::QuitGroup:
            connect(action, &QAction::triggered, m_controller, &KXSessionListController::QuitGroup);
            break;
        case KXSessionMenuItem::Action::Separator: break;
        }
    }
    m_menu->popup(event->globalPosition().toPoint());
}

// Pairs actions with items by position, so it relies on both having the same order. For remove,
// separator, quit, the list holds remove and quit; the separator action is skipped without
// advancing next, and quit gets the second flag.
void KXSessionListView::refreshMenu() {
    const KXSessionMenu* menu = m_controller->sessionMenu();
    if (!m_menu || !menu) return;
    // The shown actions, in the order of the menu's items without separators.
    std::vector<const KXSessionMenuItem*> items;
    for (const auto& item : menu->items)
        if (item.action != KXSessionMenuItem::Action::Separator) items.push_back(&item);
    std::size_t next = 0;
    for (QAction* action : m_menu->actions()) {
        if (action->isSeparator() || next >= items.size()) continue;
        action->setEnabled(items[next++]->enabled);
    }
}
