#pragma once
// The applications tab: two groups of web-application tiles in one outline,
// a single selection across both, and opening an application through the
// core.
//
//   group       title (kxText)     list
//   Cloud       "Cloud App"        the built-in "企业网盘" entry, then the
//                                  service centre's appVelalist
//   Enterprise  "Enterprise App"   the service centre's applist
//
// The lists are read when the view is attached and again on every
// "VelaAppList" and "AppList" (the application delegate posts them when the
// core reports a list), so a list that arrives late or after a reconnection
// reaches its grid. "appIconPicDidDownload" refreshes the icon of the first
// tile with that application id (the Cloud group searched first), for
// applications with a domain only.
//
// Selection: a grid reports its selected tiles; one turn of the main loop
// later the last of them becomes selectedItem(), the other grid's selection
// is cleared, and "appSelectDidChange" is posted with the application. An
// empty selection changes nothing (selectedItem() stays).
//
// Opening: an application with a domain opens by id in mode 1 (its own
// page); one without (the built-in entry) opens the configured net-disk
// application, kind 0.
//
// Main thread only. No widgets here: the outline and the grids implement
// KXAppListView.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/common/kxappopener.h"
#include "platform/notificationcenter.h"

class KXServiceCenter;
class SAASAppNode;

enum class KXAppGroup { Cloud = 0, Enterprise = 1 };

// The outline and its two grids, as the controller drives them.
class KXAppListView {
public:
    virtual ~KXAppListView() = default;
    // The group's grid shows the controller's list anew (its tiles and its
    // row height); the grid's selection is gone.
    virtual void reloadGrid(KXAppGroup group) = 0;
    // Clears the group's grid selection (the empty selection it reports
    // back changes nothing).
    virtual void clearSelection(KXAppGroup group) = 0;
    // Tile `index` of the group loads its local icon again.
    virtual void refreshIcon(KXAppGroup group, std::size_t index) = 0;
    // The outline expands these rows after each reload (KXOutineView's
    // expandItems), and reloads now.
    virtual void setExpandItemsAndReload(const std::vector<int>& rows) = 0;
};

// Where a tile's icon comes from.
struct KXAppTileIcon {
    // True: the application's local icon (KXHeadImageHelper kind 2 under
    // `name`, the application id), "app_default_small" while there is none.
    // False: the image resource `name`.
    bool local = false;
    std::string name;
};

class KXAppListController {
public:
    struct Environment {
        // Null: KXServiceCenter::defualtCenter() and the core's proxy.
        KXServiceCenter* serviceCenter = nullptr;
        KXAppOpener* opener = nullptr;
    };

    // The built-in entry.
    static constexpr const char* kLocalAppName = "企业网盘";
    static constexpr const char* kLocalAppId = "5#local";
    static constexpr double kTitleRowHeight = 18.0;
    static constexpr std::int32_t kOpenModeOwnPage = 1;
    static constexpr std::int32_t kZirKindNetDisk = 0;

    // Registers the observers of "AppList", "VelaAppList" and
    // "appIconPicDidDownload" (removed again by the destructor).
    KXAppListController();
    explicit KXAppListController(Environment environment);
    ~KXAppListController();
    KXAppListController(const KXAppListController&) = delete;
    KXAppListController& operator=(const KXAppListController&) = delete;

    // The outline's first question: remembers the view (not owned), reads
    // both lists (the first time; a view attached later shows the lists
    // read) and, 0.1 s later on the main loop, opens the Cloud group
    // (expandItems [0]) when the view is still attached. The same view
    // again changes nothing; null detaches.
    void attachView(KXAppListView* view);
    KXAppListView* view() const { return m_view; }

    // ---- lists ----
    // Builds the Cloud list (built-in entries first) / takes the Enterprise
    // list from the service centre, and reloads that grid when a view is
    // attached.
    void handleVelaAppListLoad();
    void handleAppListLoad();
    // New nodes for the built-in entries.
    static std::vector<std::shared_ptr<SAASAppNode>> localAppList();
    const std::vector<std::shared_ptr<SAASAppNode>>& list(KXAppGroup group) const;

    // ---- outline ----
    // The group titles in their order (Cloud, Enterprise) and their groups.
    static std::vector<std::string> titles();
    static std::string titleOf(KXAppGroup group);
    // The size of one tile (the widget's tile prototype); 0 until set.
    void setTileSize(double width, double height);
    double tileWidth() const { return m_tileWidth; }
    double tileHeight() const { return m_tileHeight; }
    // The height of the group's grid row in an outline `viewWidth` wide.
    double heightOfList(KXAppGroup group, double viewWidth) const;
    // The height of a grid of `count` tiles `cellWidth` wide in a view
    // `viewWidth` wide: whole lines of tileHeight(), floor(viewWidth /
    // cellWidth) tiles a line but never fewer than one; an empty list takes
    // one line, and so does any count with a cell width of 0 or less.
    double needHeight(std::int64_t count, double cellWidth, double viewWidth) const;
    // Tiles in a line of a view `viewWidth` wide (at least 1).
    static std::int64_t tilesPerLine(double cellWidth, double viewWidth);

    // ---- tiles ----
    static KXAppTileIcon tileIcon(const SAASAppNode& node);
    static std::string tileName(const SAASAppNode& node);

    // ---- selection ----
    // The grid of `group` now selects `indexes` of its list (as shown). The
    // selection is applied on a later turn, or at once by an opening that
    // comes before that turn.
    void selectionDidChange(KXAppGroup group, const std::vector<std::size_t>& indexes);
    std::shared_ptr<SAASAppNode> selectedItem() const { return m_selectNode; }
    // The group whose grid holds the selection, if any.
    bool hasSelectedGroup() const { return m_hasSelectedGroup; }
    KXAppGroup selectedGroup() const { return m_selectedGroup; }

    // ---- opening ----
    void doubleClick();
    void openApp();

    // ---- icons ----
    // The icon of application `appId` arrived.
    void onHandleAppIconDidDownload(const std::string& appId);

private:
    void applySelection(KXAppGroup group, const std::shared_ptr<SAASAppNode>& node);
    // Applies the oldest selection still waiting for its turn, if any.
    void applyPendingSelection();
    KXServiceCenter& center() const;
    KXAppOpener& opener() const;

    Environment m_env;
    KXAppListView* m_view = nullptr;
    bool m_loaded = false;
    std::vector<std::shared_ptr<SAASAppNode>> m_velaapplist;
    std::vector<std::shared_ptr<SAASAppNode>> m_applist;
    std::shared_ptr<SAASAppNode> m_selectNode;
    // Selections made and not yet applied (each on a later turn), oldest
    // first.
    struct PendingSelection {
        KXAppGroup group;
        std::shared_ptr<SAASAppNode> node;
    };
    std::deque<PendingSelection> m_pendingSelections;
    bool m_hasSelectedGroup = false;
    KXAppGroup m_selectedGroup = KXAppGroup::Cloud;
    double m_tileWidth = 0;
    double m_tileHeight = 0;
    std::vector<platform::NotificationCenter::ObserverToken> m_tokens;
    // Deferred work checks this before touching the controller.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
