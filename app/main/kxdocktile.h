#pragma once
// The application's tile on the desktop: the unread total shown beside the
// application, on the tray icon (a drawn badge and the tooltip) and on the
// launcher entry. setUnreadTotal() is the one entry point; the session list's
// total drives it. A total below 0 counts as 0. Views hear only of changes
// of the total, and a view added later hears the current one at once.
//
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

class KXDockTileView {
public:
    virtual ~KXDockTileView() = default;
    // `total` is 0 or more; `badgeLabel` is KXDockTile::badgeLabel(total).
    virtual void showUnreadTotal(std::int64_t total, const std::string& badgeLabel) = 0;
};

class KXDockTile {
public:
    // The process's tile.
    static KXDockTile& shared();
    // "" at 0 or below, the number up to 99, "99+" from 100.
    static std::string badgeLabel(std::int64_t total);
    // The main window's title: `title` alone, or "(label) title" when the
    // label is not empty and nothing beside the window (a tray icon, a
    // launcher entry) shows it. The count goes first so that the title
    // still ends with the application's name and a cut title keeps it.
    static std::string windowTitle(const std::string& title, const std::string& badgeLabel, bool shownBeside);

    void setUnreadTotal(std::int64_t total);
    std::int64_t unreadTotal() const { return m_total; }
    const std::string& badgeLabel() const { return m_label; }

    // Views are not owned; remove one before it goes.
    void addView(KXDockTileView* view);
    void removeView(KXDockTileView* view);

private:
    std::int64_t m_total = 0;
    std::string m_label;
    std::vector<KXDockTileView*> m_views;
};
