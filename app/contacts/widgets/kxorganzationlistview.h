#pragma once
// The lists of the contacts side's tabs as the left pane shows them.
//
// KXOrganzationListView is the page of one tab: a light grey pane
// (231, 232, 235) holding that tab's outline. The tab bar over the pages is
// the left pane's own (KXMainLeftView), which posts "tabItemSelectChange".
//
// KXContactListOutline shows the organisation or the friend list
// (KXContactTreeModel) with KXContactCell rows: the selection, double
// clicks and head-picture repaints go to and from its model.
//
// KXGroupListOutline shows the groups tab (kxcontacts::KXGroupListController)
// with KXGroupCell rows; a right click opens the row's leave menu.
#include <QWidget>

#include "app/contacts/widgets/kxcontactcell.h"

class KXContactTreeModel;
class QMenu;

namespace kxcontacts {
class KXGroupListController;
}

class KXOrganzationListView : public QWidget {
public:
    // Takes the list over as its one child.
    explicit KXOrganzationListView(QWidget* list, QWidget* parent = nullptr);
    QWidget* list() const { return m_list; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_list;
};

class KXContactListOutline : public KXOrganzationView, private KXOutineViewDelegate {
public:
    KXContactListOutline(KXContactTreeModel& model, QWidget* parent = nullptr);
    KXContactCell* cell() const { return m_cell; }

private:
    void doubleClickOutlineView() override;

    KXContactTreeModel& m_model;
    KXContactCell* m_cell;
};

class KXGroupListOutline : public KXOutineView, private KXOutineViewDelegate {
public:
    KXGroupListOutline(kxcontacts::KXGroupListController& controller, QWidget* parent = nullptr);
    // The menu of the last right click on a group or discussion, or null.
    QMenu* itemMenu() const { return m_itemMenu; }

private:
    void doubleClickOutlineView() override;
    void rightMouseDown(const QModelIndex& index, const QPoint& globalPos) override;

    kxcontacts::KXGroupListController& m_controller;
    QMenu* m_itemMenu = nullptr;
};
