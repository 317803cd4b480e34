#include "app/shell/kxaccountlistviewcontroller.h"

#include <algorithm>

#include "app/shell/kxaccountlistview.h"

namespace {
constexpr int kxAccountGridColumnSpacing = 20;
constexpr int kxAccountGridRowSpacing = 40;
constexpr int kxAccountGridMargin = 20;
}  // namespace

KXAccountListViewController::Layout KXAccountListViewController::layoutFor(std::size_t recordCount) {
    Layout layout;
    layout.columns = numberOfColumn();
    layout.rows = numberOfRow();
    layout.cellCount = layout.columns * layout.rows;
    layout.shownCount = static_cast<int>(std::min<std::size_t>(recordCount, std::size_t(layout.cellCount)));
    layout.cellSize = cellSize();
    layout.columnSpacing = kxAccountGridColumnSpacing;
    layout.rowSpacing = kxAccountGridRowSpacing;
    layout.gridX = kxAccountGridMargin;
    layout.gridY = kxAccountGridMargin;
    // Each cell carries its spacing after it, less the last point: 271 by 175.
    layout.gridWidth = (layout.cellSize + layout.columnSpacing) * layout.columns - 1;
    layout.gridHeight = (layout.cellSize + layout.rowSpacing) * layout.rows - 1;
    // The trailing row spacing holds the last row's names; the view ends
    // with the grid at the bottom and has the margin on the right.
    layout.viewWidth = layout.gridX + layout.gridWidth + kxAccountGridMargin;
    layout.viewHeight = layout.gridY + layout.gridHeight;
    return layout;
}

KXAccountListViewController::Rect KXAccountListViewController::cellRect(int tag) {
    const Layout layout = layoutFor(0);
    if (tag < 0 || tag >= layout.cellCount) return {};
    const int row = tag / layout.columns;
    const int column = tag % layout.columns;
    return {layout.gridX + column * (layout.cellSize + layout.columnSpacing),
            layout.gridY + row * (layout.cellSize + layout.rowSpacing), layout.cellSize, layout.cellSize};
}

int KXAccountListViewController::cellAt(int x, int y) {
    const Layout layout = layoutFor(0);
    for (int tag = 0; tag < layout.cellCount; ++tag) {
        const Rect r = cellRect(tag);
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return tag;
    }
    return -1;
}

void KXAccountListViewController::setResults(std::vector<Account> results) {
    m_results = std::move(results);
    if (m_headImageRequest) {
        // A copy: the request may be anything the owner passed, even a call
        // that sets new results.
        const auto request = m_headImageRequest;
        std::vector<std::string> accounts;
        accounts.reserve(m_results.size());
        for (const auto& record : m_results) accounts.push_back(record.account);
        for (const auto& account : accounts) request(account);
    }
    // One set of cells, redrawn: a new set of records replaces the old one
    // in place rather than stacking another grid over it.
    if (m_view) m_view->reloadItems();
}

std::vector<KXAccountListViewController::Cell> KXAccountListViewController::cells() const {
    const Layout layout = layoutFor(m_results.size());
    std::vector<Cell> cells(std::size_t(layout.cellCount));
    for (int tag = 0; tag < layout.cellCount; ++tag) {
        cells[std::size_t(tag)].tag = tag;
        if (tag < layout.shownCount) cells[std::size_t(tag)].account = m_results[std::size_t(tag)].account;
    }
    return cells;
}

void KXAccountListViewController::itemClicked(int tag) {
    if (!m_delegate) return;
    const Layout layout = layoutFor(m_results.size());
    std::optional<Account> record;
    // Only the cells on screen: a record past the eighth has no cell.
    if (tag >= 0 && tag < layout.shownCount) record = m_results[std::size_t(tag)];
    // The record is a copy, so the delegate may replace the results.
    m_delegate->selectedAccount(record);
}
