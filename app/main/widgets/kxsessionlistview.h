#pragma once
// The left pane's session list: the rows of KXSessionListController in a
// KXTableView painted by KXSessionCellView. The view mirrors the
// controller's selection and reports the user's; a right click on a row
// asks the controller for that session's menu and pops it up without
// waiting, its items calling the controller's actions (which act on the
// session clicked, wherever its row has gone).
#include <QWidget>

#include <memory>

#include "app/main/widgets/kxtableview.h"

class KXSessionCellView;
class KXSessionListController;
class QMenu;

class KXSessionListView : public QWidget, public KXTableViewEventDelegate {
    Q_OBJECT

public:
    // The controller outlives the view.
    explicit KXSessionListView(KXSessionListController* controller, QWidget* parent = nullptr);
    ~KXSessionListView() override;

    KXTableView* tableView() const { return m_table; }
    // The menu shown last (null before the first).
    QMenu* sessionMenu() const { return m_menu.get(); }

    void onRightMouseUp(QMouseEvent* event) override;

private:
    void mirrorSelection(int row);
    void refreshMenu();

    KXSessionListController* m_controller;
    KXTableView* m_table;
    KXSessionCellView* m_cells;
    std::unique_ptr<QMenu> m_menu;
    bool m_mirroring = false;
};
