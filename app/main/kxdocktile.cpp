#include "app/main/kxdocktile.h"

#include <algorithm>

KXDockTile& KXDockTile::shared() {
    static KXDockTile tile;
    return tile;
}

std::string KXDockTile::badgeLabel(std::int64_t total) {
    if (total < 1) return {};
    if (total > 99) return "99+";
    return std::to_string(total);
}

std::string KXDockTile::windowTitle(const std::string& title, const std::string& badgeLabel, bool shownBeside) {
    if (badgeLabel.empty() || shownBeside) return title;
    return "(" + badgeLabel + ") " + title;
}

void KXDockTile::setUnreadTotal(std::int64_t total) {
    total = std::max<std::int64_t>(total, 0);
    if (total == m_total) return;
    m_total = total;
    m_label = badgeLabel(total);
    // A view may remove itself while it is told.
    const std::vector<KXDockTileView*> views = m_views;
    for (KXDockTileView* view : views)
        if (std::find(m_views.begin(), m_views.end(), view) != m_views.end()) view->showUnreadTotal(m_total, m_label);
}

void KXDockTile::addView(KXDockTileView* view) {
    if (!view || std::find(m_views.begin(), m_views.end(), view) != m_views.end()) return;
    m_views.push_back(view);
    view->showUnreadTotal(m_total, m_label);
}

void KXDockTile::removeView(KXDockTileView* view) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}
