#pragma once
// The lists of the contacts side's tabs as the left pane shows them.
//
// KXOrganzationListView is the page of one tab: a light grey pane
// (231, 232, 235) holding that tab's outline. The tab bar over the pages is
// the left pane's own (KXMainLeftView), which posts "tabItemSelectChange".
//
// KXContactListOutline shows the organisation or the friend list
// (KXContactTreeModel) with KXContactCell rows: the selection, double
// clicks and head-picture repaints go to and from its model (a picture of
// no row shown repaints the rows at most five times a second). A reload of
// the list (a reset: the core rebuilds its tree with new nodes whenever a
// roster arrives, at a large organisation seconds after the window shows)
// keeps the departments and groups that were open, found again by their
// path, the scroll position and the selected row, quietly.
//
// KXGroupListOutline shows the groups tab (KXGroupListController)
// with KXGroupCell rows; a right click opens the row's leave menu.
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <unordered_set>

#include "app/contacts/widgets/kxcontactcell.h"

class KXContactTreeModel;
class QMenu;

class KXGroupListController;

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
    // Runs descend on the top-level rows and on every row below one it
    // answered true for.
    void walkRows(const std::function<bool(const QModelIndex&)>& descend);
    // Before and after a reset of the model.
    void rememberOpened();
    void reopen();

    KXContactTreeModel& m_model;
    KXContactCell* m_cell;
    std::unordered_set<std::string> m_opened;  // paths of the open rows
    std::string m_selectedKey;                 // and of the selected one
    int m_scrolledTo = 0;
    QTimer m_pictureRepaint;
};

class KXGroupListOutline : public KXOutineView, private KXOutineViewDelegate {
public:
    KXGroupListOutline(KXGroupListController& controller, QWidget* parent = nullptr);
    // The menu of the last right click on a group or discussion, or null.
    QMenu* itemMenu() const { return m_itemMenu; }

private:
    void doubleClickOutlineView() override;
    void rightMouseDown(const QModelIndex& index, const QPoint& globalPos) override;

    KXGroupListController& m_controller;
    QMenu* m_itemMenu = nullptr;
};
