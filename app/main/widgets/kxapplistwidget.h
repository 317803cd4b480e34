#pragma once
// The applications tab as shown: the outline of the two group titles, each
// opening on one row that holds the group's grid of tiles. It shows what
// KXAppListController holds and hands it the grids' selections and double
// clicks; row heights come from the controller's tile rule in the current
// width.
#include <QStandardItemModel>

#include <array>

#include "app/common/widgets/kxoutineview.h"
#include "app/main/kxapplistcontroller.h"
#include "app/main/widgets/kxappgridview.h"

class KXCollectTableView;

class KXAppListWidget : public KXOutineView, public KXAppListView {
public:
    // Attaches itself to the controller (which reads the lists now and opens
    // the Cloud group 0.1 s later) and detaches on destruction.
    explicit KXAppListWidget(KXAppListController& controller, QWidget* parent = nullptr);
    ~KXAppListWidget() override;

    KXAppGridView* grid(KXAppGroup group) const;
    // The outline rows of a group's title and of its grid.
    QModelIndex titleIndex(KXAppGroup group) const;
    QModelIndex listIndex(KXAppGroup group) const;
    // Icons of the grids (tests: no core).
    void setIconLoader(const KXAppGridView::IconLoader& loader);

    // KXAppListView
    void reloadGrid(KXAppGroup group) override;
    void clearSelection(KXAppGroup group) override;
    void refreshIcon(KXAppGroup group, std::size_t index) override;
    void setExpandItemsAndReload(const std::vector<int>& rows) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    KXAppListController& m_controller;
    QStandardItemModel m_model;
    std::array<KXCollectTableView*, 2> m_cells{};
    std::array<KXAppGridView*, 2> m_grids{};
};
