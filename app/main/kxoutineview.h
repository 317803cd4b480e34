#pragma once
// The outline of a tree list (the application list's groups): the rows to
// expand again after every reload. The widget that shows the outline calls
// reloadData after refilling its model and expands the rows it is told.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class KXOutineView {
public:
    // Row numbers to expand after each reload; none at first.
    void setExpandItems(std::optional<std::vector<std::int64_t>> rows) { m_expandItems = std::move(rows); }
    const std::optional<std::vector<std::int64_t>>& expandItems() const { return m_expandItems; }

    // Runs the reload, then for each listed row that `isExpandable` accepts
    // calls `expand`, in list order.
    void reloadData(const std::function<void()>& reload, const std::function<bool(std::int64_t)>& isExpandable,
                    const std::function<void(std::int64_t)>& expand) const {
        if (reload) reload();
        if (!m_expandItems) return;
        for (std::int64_t row : *m_expandItems)
            if (isExpandable && expand && isExpandable(row)) expand(row);
    }

private:
    std::optional<std::vector<std::int64_t>> m_expandItems;
};
