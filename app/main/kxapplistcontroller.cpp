/*
 * Keeps the two application lists, the single selection across them and the opening of an
 * application in step with the attached view. Load notices replace a list first and then tell the
 * view to reload, so the grid reads the new content back through list(). Clicks go through a
 * queue: selectionDidChange stores the node, and a later main-loop turn or openApp applies it.
 * Observers and deferred work capture a weak pointer to m_alive, which expires with the
 * controller, so a late turn does nothing.
 */
#include "app/main/kxapplistcontroller.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "app/common/kxtext.h"
#include "app/main/kxmainnotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/model/saasappnode.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

namespace {

// An absent domain and an empty one count the same. This one test decides the icon source, whether
// an icon refresh is sent and how the application opens, so the three stay consistent.
bool kxAppListHasDomain(const SAASAppNode& node) {
    const auto domain = node.domain();
    return domain && !domain->empty();
}

}  // namespace

KXAppListController::KXAppListController() : KXAppListController(Environment{}) {}

KXAppListController::KXAppListController(Environment environment) : m_env(environment) {
    auto& notifications = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<bool> alive = m_alive;
    m_tokens.push_back(platform::observe<KXAppListDidLoad>(notifications, [this, alive](const KXAppListDidLoad&) {
        if (alive.lock()) handleAppListLoad();
    }));
    m_tokens.push_back(
        platform::observe<KXVelaAppListDidLoad>(notifications, [this, alive](const KXVelaAppListDidLoad&) {
            if (alive.lock()) handleVelaAppListLoad();
        }));
    m_tokens.push_back(
        platform::observe<KXAppIconDidDownload>(notifications, [this, alive](const KXAppIconDidDownload& notice) {
            if (alive.lock()) onHandleAppIconDidDownload(notice.id);
        }));
}

KXAppListController::~KXAppListController() {
    *m_alive = false;
    // Callbacks capture `this`, so they are unregistered here. Turns already queued on the main
    // loop are not withdrawn; they rely on the expired weak pointer instead.
    for (const auto token : m_tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

KXServiceCenter& KXAppListController::center() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

KXAppOpener& KXAppListController::opener() const { return m_env.opener ? *m_env.opener : KXAppOpener::proxyOpener(); }

void KXAppListController::attachView(KXAppListView* view) {
    if (view == m_view) return;
    // Set before the lists are read, because both load handlers reload their grid through m_view.
    m_view = view;
    if (!view) return;
    if (!m_loaded) {
        m_loaded = true;
        handleVelaAppListLoad();
        handleAppListLoad();
    } else {
        // An outline made anew shows the lists already read.
        view->reloadGrid(KXAppGroup::Cloud);
        view->reloadGrid(KXAppGroup::Enterprise);
    }
    std::weak_ptr<bool> alive = m_alive;
    // Within the 100 ms the view may be detached or replaced, so the captured pointer is compared
    // with m_view before it is used.
    platform::MainLoop::instance().postDelayed(std::chrono::milliseconds(100), [this, alive, view] {
        if (alive.lock() && m_view == view) view->setExpandItemsAndReload({0});
    });
}

// ---- lists ----

std::vector<std::shared_ptr<SAASAppNode>> KXAppListController::localAppList() {
    // Each call makes a new node, so after a Cloud reload the built-in entry is a different object
    // from the one selectedItem() may still hold. Compare ids, not pointers.
    auto node = SAASAppNode::init();
    node->setName(std::string(kLocalAppName));
    node->setAppid(std::string(kLocalAppId));
    return {node};
}

void KXAppListController::handleVelaAppListLoad() {
    auto list = localAppList();
    const auto& vela = center().appVelalist;
    list.insert(list.end(), vela.begin(), vela.end());
    m_velaapplist = std::move(list);
    if (m_view) m_view->reloadGrid(KXAppGroup::Cloud);
}

void KXAppListController::handleAppListLoad() {
    m_applist = center().applist;
    if (m_view) m_view->reloadGrid(KXAppGroup::Enterprise);
}

// The reference is to the member vector, which a load handler replaces; don't keep it across a
// reload.
const std::vector<std::shared_ptr<SAASAppNode>>& KXAppListController::list(KXAppGroup group) const {
    return group == KXAppGroup::Cloud ? m_velaapplist : m_applist;
}

// ---- outline ----

std::vector<std::string> KXAppListController::titles() {
    return {titleOf(KXAppGroup::Cloud), titleOf(KXAppGroup::Enterprise)};
}

std::string KXAppListController::titleOf(KXAppGroup group) {
    return kxText(group == KXAppGroup::Cloud ? "Cloud App" : "Enterprise App");
}

void KXAppListController::setTileSize(double width, double height) {
    m_tileWidth = width;
    m_tileHeight = height;
}

double KXAppListController::heightOfList(KXAppGroup group, double viewWidth) const {
    return needHeight(static_cast<std::int64_t>(list(group).size()), m_tileWidth, viewWidth);
}

std::int64_t KXAppListController::tilesPerLine(double cellWidth, double viewWidth) {
    // Zero, negative, NaN and infinite widths end here, before the division. The huge result makes
    // needHeight come out at one line for a positive count.
    if (!(cellWidth > 0) || !std::isfinite(cellWidth)) return std::numeric_limits<std::int64_t>::max();
    if (!(viewWidth >= cellWidth)) return 1;  // narrower than a tile (also NaN): a tile a line
    const double ratio = std::floor(viewWidth / cellWidth);
    // Checked before the cast, since converting a double outside the int64 range is undefined. The
    // bound also leaves room for perLine + 1 below.
    if (ratio >= 9.0e18) return std::numeric_limits<std::int64_t>::max();
    auto perLine = static_cast<std::int64_t>(ratio);
    // A tile that exactly fills the rest of the line still fits.
    if (static_cast<double>(perLine + 1) * cellWidth <= viewWidth) ++perLine;
    // The division can round up to a whole number, so the count is checked again by multiplying.
    // With tiles 100 wide in a view of 350, 3 stays: 400 is too wide and 300 fits.
    if (perLine > 1 && static_cast<double>(perLine) * cellWidth > viewWidth) --perLine;
    return perLine;
}

double KXAppListController::needHeight(std::int64_t count, double cellWidth, double viewWidth) const {
    if (count <= 0) return m_tileHeight;
    const std::int64_t perLine = tilesPerLine(cellWidth, viewWidth);
    // Rounds up by remainder; adding perLine - 1 to count first could overflow when perLine is the
    // int64 maximum. With 7 tiles at 3 a line, 7 / 3 gives 2 and the remainder adds one: 3 lines.
    const std::int64_t lines = count / perLine + (count % perLine ? 1 : 0);
    return m_tileHeight * static_cast<double>(lines);
}

// ---- tiles ----

KXAppTileIcon KXAppListController::tileIcon(const SAASAppNode& node) {
    // Both results carry the application id; only the flag differs, telling the view whether to
    // look up a local icon or an image resource by that name.
    if (kxAppListHasDomain(node)) return {true, node.appid().value_or(std::string())};
    return {false, node.appid().value_or(std::string())};
}

std::string KXAppListController::tileName(const SAASAppNode& node) { return node.name().value_or(std::string()); }

// ---- selection ----

void KXAppListController::selectionDidChange(KXAppGroup group, const std::vector<std::size_t>& indexes) {
    // The application is taken now: the list may be replaced before the
    // deferred turn runs.
    std::shared_ptr<SAASAppNode> node;
    const auto& shown = list(group);
    // The last index in range wins: {0, 2} in a list of three gives the third node. Indexes past
    // the end, as from a grid showing an older list, are skipped.
    for (const auto index : indexes)
        if (index < shown.size()) node = shown[index];
    if (!node) return;  // an empty selection changes nothing
    m_pendingSelections.push_back({group, node});
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive] {
        if (alive.lock()) applyPendingSelection();
    });
}

void KXAppListController::applyPendingSelection() {
    if (m_pendingSelections.empty()) return;  // opening took it first
    // Copied and removed before it is applied, because applying calls the view and posts a notice;
    // an observer that calls openApp then can't apply the same entry twice.
    const PendingSelection pending = m_pendingSelections.front();
    m_pendingSelections.pop_front();
    applySelection(pending.group, pending.node);
}

void KXAppListController::applySelection(KXAppGroup group, const std::shared_ptr<SAASAppNode>& node) {
    // Clearing makes the other grid report an empty selection, which selectionDidChange drops, so
    // this doesn't loop.
    if (m_hasSelectedGroup && m_selectedGroup != group && m_view) m_view->clearSelection(m_selectedGroup);
    m_selectNode = node;
    m_selectedGroup = group;
    m_hasSelectedGroup = true;
    // Posted last, so observers that ask for selectedItem() or selectedGroup() already get the new
    // values.
    platform::post(platform::NotificationCenter::defaultCenter(), KXAppSelectionDidChange{node});
}

// ---- opening ----

void KXAppListController::doubleClick() { openApp(); }

void KXAppListController::openApp() {
    // A busy main thread can take both clicks of a double click before the
    // turn that applies the first one's selection: it opens what was clicked,
    // never nothing or the application selected before.
    while (!m_pendingSelections.empty()) applyPendingSelection();
    // Null until a first selection has been applied, so opening before that does nothing.
    if (!m_selectNode) return;
    if (kxAppListHasDomain(*m_selectNode)) {
        opener().openSaasApp(m_selectNode->appid().value_or(std::string()), kOpenModeOwnPage);
        return;
    }
    opener().openZirApp(kZirKindNetDisk);
}

// ---- icons ----

void KXAppListController::onHandleAppIconDidDownload(const std::string& appId) {
    for (const auto group : {KXAppGroup::Cloud, KXAppGroup::Enterprise}) {
        const auto& shown = list(group);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const auto& node = shown[i];
            // Null nodes are skipped. A node without an id compares as an empty string, so it
            // matches only an empty appId.
            if (!node || node->appid().value_or(std::string()) != appId) continue;
            // Only the first match; one without a domain shows no local icon.
            if (kxAppListHasDomain(*node) && m_view) m_view->refreshIcon(group, i);
            return;
        }
    }
}
