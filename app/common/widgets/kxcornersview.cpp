/*
 * Finds the menu rows among the container's direct children, orders them by vertical position and
 * filters that list for the highlighted ones. Nothing is cached, so a call reflects the current
 * places and highlights.
 */
#include "app/common/widgets/kxcornersview.h"

#include <algorithm>

#include "app/common/widgets/kxcustomhightmenuview.h"

KXCornersView::KXCornersView(QWidget* parent) : QWidget(parent) {}

std::vector<KXCustomHightMenuView*> KXCornersView::rows() const {
    std::vector<KXCustomHightMenuView*> found;
    for (QObject* child : children())
        if (auto* row = dynamic_cast<KXCustomHightMenuView*>(child)) found.push_back(row);
    // Rows at the same y keep their child order.
    std::stable_sort(found.begin(), found.end(),
                     [](const KXCustomHightMenuView* a, const KXCustomHightMenuView* b) { return a->y() < b->y(); });
    return found;
}

std::vector<KXCustomHightMenuView*> KXCornersView::selectedRows() const {
    std::vector<KXCustomHightMenuView*> found;
    for (KXCustomHightMenuView* row : rows())
        if (row->isHighlighted()) found.push_back(row);
    return found;
}
