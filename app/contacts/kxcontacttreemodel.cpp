/*
 * Turns a node graph into sorted rows for Qt views and keeps them current as notices arrive.
 * setRoots() makes the top-level items and load() fills a level when index() or rowCount() first
 * reaches it; both enter their items in m_itemsByNode, through which a presence notice finds its
 * rows. The notice handler only marks items, and settle() later refreshes keys, sorts and signals,
 * in that order. Model indexes, marks and caches hold raw Item pointers, so an item must keep its
 * address until the next reset. Head pictures take a separate path, through a least-recently-used
 * cache keyed by JID.
 */
#include "app/contacts/kxcontacttreemodel.h"

#include <QSize>

#include <algorithm>
#include <numeric>
#include <utility>

#include "app/common/kxnotificationobjects.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "core/model/basenode.h"
#include "platform/clock.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

namespace {

// How far up a presence change looks for departments to repaint.
constexpr int kxContactTreeMaxParentDepth = 64;

QImage kxContactTreeGrey(const QImage& image) {
    if (image.isNull()) return image;
    // Conversion gives 32-bit pixels, which the QRgb cast below relies on. If the image already
    // has this format the data is shared, and scanLine() detaches it, so the colour picture stays
    // as it was.
    QImage grey = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            // qGray weighs the channels as (11r + 16g + 5b) / 32: pure red (255, 0, 0) becomes 87.
            // Alpha is carried over, so transparent edges stay transparent.
            const int g = qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    return grey;
}

}  // namespace

KXContactTreeModel::KXContactTreeModel(RowBefore before, Services services, QObject* parent)
    : QAbstractItemModel(parent), m_before(before), m_services(std::move(services)) {
    if (!m_services.loadHeadImage)
        m_services.loadHeadImage = [](const std::string& jid) {
            return KXHeadImageHelper::getLocalHeadImageWithJID(jid, 1);
        };
    // picture() returns a reference to the entry it has just added; with a limit of 0 its eviction
    // loop would remove that entry too.
    if (m_services.pictureCacheSize == 0) m_services.pictureCacheSize = 1;
    // The root has no node to read children from; setRoots() fills it, and this flag makes load()
    // leave it alone.
    m_root.loaded = true;
    auto& centre = platform::NotificationCenter::defaultCenter();
    m_observers.push_back(platform::observe<KXHeadPicDidDownload>(
        centre, [this](const KXHeadPicDidDownload& notice) { handleHeadPicDidDownload(notice); }));
    m_observers.push_back(platform::observe<KXNodePresenceDidChange>(
        centre, [this](const KXNodePresenceDidChange& notice) { handlePresenceChange(notice); }));
}

KXContactTreeModel::~KXContactTreeModel() {
    // The observers capture this, so they must be gone before the model is.
    for (auto token : m_observers) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void KXContactTreeModel::postLater(std::function<void()> task) {
    // Only a weak reference goes into the task. A shared one would keep the flag alive itself, and
    // the test would succeed even after the model's destruction.
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([alive, task = std::move(task)] {
        if (alive.lock()) task();
    });
}

// ---- tree ----

void KXContactTreeModel::setRoots(std::vector<std::shared_ptr<BaseNode>> roots) {
    beginResetModel();
    // These containers point into the items freed below, so they are emptied along with them. A
    // settling already posted still runs, on the new tree.
    m_visiableItemCache.clear();
    m_itemsByNode.clear();
    m_changedRows.clear();
    m_dirtyLevels.clear();
    m_unloadedChanged.clear();
    m_root.children.clear();
    m_loadedRows = 0;
    for (auto& node : roots) {
        if (!node) continue;
        auto item = std::make_unique<Item>();
        item->node = std::move(node);
        item->parent = &m_root;
        item->key = kxContactSortKey(*item->node);
        m_itemsByNode.emplace(item->node.get(), item.get());
        m_root.children.push_back(std::move(item));
    }
    m_loadedRows = m_root.children.size();
    // Stable, so nodes with equal keys keep the order in which they were given.
    std::stable_sort(m_root.children.begin(), m_root.children.end(),
                     [this](const auto& a, const auto& b) { return m_before(a->key, b->key); });
    for (std::size_t i = 0; i < m_root.children.size(); ++i) m_root.children[i]->row = static_cast<int>(i);
    // Ending the reset invalidates persistent indexes, m_selected among them; restoreSelection()
    // can set it again.
    endResetModel();
}

void KXContactTreeModel::load(Item* item) const {
    if (item->loaded) return;
    // Set even when no child is found, so an empty department is not read again before the next
    // reset.
    item->loaded = true;
    if (!item->node || item->key.isLeaf) return;
    for (const auto& child : item->node->children()) {
        if (!child) continue;
        // A node listing itself or an ancestor would make the outline endless.
        bool cycle = false;
        // If A holds B and B lists A, loading B compares A with B, then with A, and skips it. The
        // walk ends at the root, whose null node matches no child. The same node under an
        // unrelated department still gets a row there.
        for (const Item* up = item; up && !cycle; up = up->parent) cycle = up->node.get() == child.get();
        if (cycle) continue;
        auto row = std::make_unique<Item>();
        row->node = child;
        row->parent = item;
        row->key = kxContactSortKey(*child);
        // A multimap, because one node may have several rows, one under each department that lists
        // it.
        m_itemsByNode.emplace(child.get(), row.get());
        item->children.push_back(std::move(row));
    }
    m_loadedRows += item->children.size();
    std::stable_sort(item->children.begin(), item->children.end(),
                     [this](const auto& a, const auto& b) { return m_before(a->key, b->key); });
    for (std::size_t i = 0; i < item->children.size(); ++i) item->children[i]->row = static_cast<int>(i);
}

KXContactTreeModel::Item* KXContactTreeModel::itemOf(const QModelIndex& index) const {
    // An index of another model carries a pointer that is not an Item, so it must be turned away
    // before the cast.
    if (!index.isValid() || index.model() != this) return nullptr;
    return static_cast<Item*>(index.internalPointer());
}

QModelIndex KXContactTreeModel::indexOf(const Item* item) const {
    // The root is not a row: Qt stands for the top level with an invalid index. For other items
    // the result is right only while item->row matches the item's place among its siblings, hence
    // the renumbering after each sort.
    if (!item || item == &m_root) return {};
    return createIndex(item->row, 0, const_cast<Item*>(item));
}

std::shared_ptr<BaseNode> KXContactTreeModel::nodeAt(const QModelIndex& index) const {
    const Item* item = itemOf(index);
    return item ? item->node : nullptr;
}

KXContactTreeModel::Kind KXContactTreeModel::kindOf(const QModelIndex& index) {
    // Goes through data(), so it needs no access to the items. An invalid index yields 0 and
    // counts as a department.
    return index.data(KindRole).toInt() == 1 ? Kind::Person : Kind::Department;
}

int KXContactTreeModel::rowHeight(const QModelIndex& index) {
    return kindOf(index) == Kind::Person ? kPersonRowHeight : kDepartmentRowHeight;
}

QModelIndex KXContactTreeModel::visiableItem(const std::string& jid) const {
    // Finds only persons whose JidRole was read since the last reset. For a person with several
    // rows, the row read last is returned.
    auto found = m_visiableItemCache.find(jid);
    return found == m_visiableItemCache.end() ? QModelIndex() : indexOf(found->second);
}

// ---- presence changes ----

void KXContactTreeModel::handlePresenceChange(const KXNodePresenceDidChange& notice) {
    if (notice.node)
        markNode(notice.node);
    else
        m_settleAll = true;
    // One settling at a time is enough: it takes up whatever is marked by the time it runs.
    if (m_settlePosted) return;
    m_settlePosted = true;
    // The next turn; with an interval, not sooner than that after the last
    // settling, so a long burst re-sorts and repaints a bounded number of
    // times a second.
    const auto due = m_lastSettle + m_services.settleInterval;
    const auto now = platform::steadyNow();
    if (m_services.settleInterval.count() <= 0 || m_lastSettle == platform::Clock::time_point() || due <= now) {
        postLater([this] { settle(); });
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // The cast drops fractions, so 1 ms is added to avoid waking early: with 10.6 ms left it waits
    // 11, not 10. The guard repeats postLater(), which has no delay.
    platform::MainLoop::instance().postDelayed(
        std::chrono::duration_cast<std::chrono::milliseconds>(due - now) + std::chrono::milliseconds(1), [this, alive] {
            if (alive.lock()) settle();
        });
}

void KXContactTreeModel::markNode(const std::shared_ptr<BaseNode>& node) {
    auto range = m_itemsByNode.equal_range(node.get());
    for (auto it = range.first; it != range.second; ++it) {
        m_changedRows.insert(it->second);
        m_dirtyLevels.insert(it->second->parent);
        // Departments above are marked for new keys and counts, but only the row's own level for
        // sorting. Stopping before the root matters: settle() dereferences the node of each marked
        // item, and the root has none.
        for (Item* up = it->second->parent; up && up != &m_root; up = up->parent) m_changedRows.insert(up);
    }
    if (range.first != range.second) return;
    // A person not loaded yet: the counts of its shown departments may move.
    m_unloadedChanged.push_back(node);
}

void KXContactTreeModel::markDepartmentsOfUnloaded() {
    std::unordered_set<const BaseNode*> seen;
    for (const auto& node : m_unloadedChanged) {
        std::vector<std::shared_ptr<BaseNode>> level = node->parents();
        // Climbs one generation per pass. The seen set is shared by all the persons, so 500
        // changes in one department walk its ancestors once.
        for (int depth = 0; depth < kxContactTreeMaxParentDepth && !level.empty(); ++depth) {
            std::vector<std::shared_ptr<BaseNode>> next;
            for (const auto& parent : level) {
                if (!parent || parent == node || !seen.insert(parent.get()).second) continue;
                // A department without a row marks nothing, yet the climb goes on past it, since
                // one further up may be shown.
                auto rows = m_itemsByNode.equal_range(parent.get());
                for (auto it = rows.first; it != rows.second; ++it) m_changedRows.insert(it->second);
                for (auto& up : parent->parents()) next.push_back(std::move(up));
            }
            level = std::move(next);
        }
    }
    m_unloadedChanged.clear();
}

void KXContactTreeModel::settle() {
    // Cleared first, so a change reported while the signals below run can post the next settling.
    m_settlePosted = false;
    m_lastSettle = platform::steadyNow();
    // Has to come before the key refresh, as it adds to m_changedRows.
    markDepartmentsOfUnloaded();
    if (m_settleAll) {
        m_settleAll = false;
        for (auto& entry : m_itemsByNode) {
            m_changedRows.insert(entry.second);
            m_dirtyLevels.insert(entry.second->parent);
        }
    }
    // A row keeps the kind it was loaded with: rows below it are not
    // reported as coming or going until the next reset.
    for (Item* item : m_changedRows) {
        const bool isLeaf = item->key.isLeaf;
        item->key = kxContactSortKey(*item->node);
        item->key.isLeaf = isLeaf;
    }
    std::vector<Item*> levels(m_dirtyLevels.begin(), m_dirtyLevels.end());
    m_dirtyLevels.clear();
    // Sorting needs all the fresh keys, and comes before dataChanged so that indexOf() builds
    // those indexes with the new row numbers.
    sortLevels(levels);
    // Copied out and cleared before signalling: a slot that marks more rows then adds to the next
    // settling, not to the set being walked.
    std::vector<Item*> changed(m_changedRows.begin(), m_changedRows.end());
    m_changedRows.clear();
    for (Item* item : changed) {
        const QModelIndex index = indexOf(item);
        emit dataChanged(index, index);
    }
}

void KXContactTreeModel::sortLevels(const std::vector<Item*>& levels) {
    auto before = [this](const auto& a, const auto& b) { return m_before(a->key, b->key); };
    std::vector<Item*> unsorted;
    // Levels still in order are left out, so a change that moves no row costs no layout signal.
    for (Item* level : levels)
        if (!std::is_sorted(level->children.begin(), level->children.end(), before)) unsorted.push_back(level);
    if (unsorted.empty()) return;

    QList<QPersistentModelIndex> parents;
    // For the root this is an invalid index, which tells the view that the top level is being
    // rearranged.
    for (Item* level : unsorted) parents.push_back(QPersistentModelIndex(indexOf(level)));
    emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes keep pointing at their rows: the item stays, its
    // row number changes.
    const QModelIndexList persistent = persistentIndexList();
    std::vector<std::pair<Item*, int>> rowsBefore;
    for (Item* level : unsorted) {
        // Moves the owning pointers, not the items, so raw pointers held elsewhere stay good.
        std::stable_sort(level->children.begin(), level->children.end(), before);
        for (std::size_t i = 0; i < level->children.size(); ++i) level->children[i]->row = static_cast<int>(i);
    }
    QModelIndexList from, to;
    for (const QModelIndex& index : persistent) {
        Item* item = itemOf(index);
        // The index still has the old row while the item has the new one. If C moves from row 2 to
        // 0 ahead of A and B, an index on C is mapped from 2 to 0, and one on A from 0 to 1.
        if (!item || item->row == index.row()) continue;
        from.push_back(index);
        to.push_back(createIndex(item->row, index.column(), item));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
}

// ---- selection and double click ----

void KXContactTreeModel::outlineViewSelectionDidChange(const QModelIndex& index) {
    // A department is remembered as selected too, although the hook below is told null for it.
    m_selected = itemOf(index) ? QPersistentModelIndex(index) : QPersistentModelIndex();
    auto node = nodeAt(m_selected);
    selectionDidChange(node && node->isLeaf() ? node : nullptr);
}

void KXContactTreeModel::restoreSelection(const QModelIndex& index) {
    m_selected = itemOf(index) ? QPersistentModelIndex(index) : QPersistentModelIndex();
}

void KXContactTreeModel::doubleClickOutlineView() {
    auto node = nodeAt(m_selected);
    if (!node || !node->isLeaf()) return;
    // The task holds the node, so a reset before it runs does not change which chat is opened.
    postLater([node] { platform::post(platform::NotificationCenter::defaultCenter(), KXOpenChat{node}); });
}

std::shared_ptr<BaseNode> KXContactTreeModel::selectedPerson() const {
    // Only row 0 of the top level is refused; the first row inside a department passes.
    if (!m_selected.isValid() || (!m_selected.parent().isValid() && m_selected.row() == 0)) return nullptr;
    auto node = nodeAt(m_selected);
    return node && node->isLeaf() ? node : nullptr;
}

// ---- head pictures ----

void KXContactTreeModel::handleHeadPicDidDownload(const KXHeadPicDidDownload& notice) {
    const std::string& jid = notice.id;
    auto cached = m_pictures.find(jid);
    // The old entry goes before the repaint is signalled; otherwise the cell would draw the stale
    // picture again.
    if (cached != m_pictures.end()) {
        m_pictureOrder.erase(cached->second);
        m_pictures.erase(cached);
    }
    const QModelIndex row = jid.empty() ? QModelIndex() : visiableItem(jid);
    if (row.isValid())
        emit dataChanged(row, row);
    else
        emit visibleRowsNeedRepaint();
}

KXContactTreeModel::Picture& KXContactTreeModel::picture(const std::string& jid) {
    auto found = m_pictures.find(jid);
    if (found != m_pictures.end()) {
        // splice() keeps list iterators valid, so the map entry needs no update when a picture
        // moves to the front.
        m_pictureOrder.splice(m_pictureOrder.begin(), m_pictureOrder, found->second);
        return found->second->second;
    }
    Picture fresh;
    // A null result is cached as well, so a missing picture is not looked up on each paint; the
    // download notice or eviction clears it.
    fresh.image = m_services.loadHeadImage(jid);
    m_pictureOrder.emplace_front(jid, std::move(fresh));
    m_pictures[jid] = m_pictureOrder.begin();
    while (m_pictures.size() > m_services.pictureCacheSize) {
        // The map entry goes first, since its key is read from the list element that pop_back()
        // destroys.
        m_pictures.erase(m_pictureOrder.back().first);
        m_pictureOrder.pop_back();
    }
    return m_pictureOrder.front().second;
}

QImage KXContactTreeModel::headImageViewJID(const std::string& jid, std::uint64_t, bool grey) {
    if (jid.empty()) return {};
    Picture& entry = picture(jid);
    if (!grey) return entry.image;
    // A flag and not a null test: the grey copy of a missing picture is null too and would be made
    // again each time.
    if (!entry.greyMade) {
        entry.grey = kxContactTreeGrey(entry.image);
        entry.greyMade = true;
    }
    return entry.grey;
}

// ---- QAbstractItemModel ----

QModelIndex KXContactTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return {};
    Item* level = parent.isValid() ? itemOf(parent) : &m_root;
    if (!level || (parent.isValid() && parent.column() != 0)) return {};
    load(level);
    if (row >= static_cast<int>(level->children.size())) return {};
    return createIndex(row, 0, level->children[static_cast<std::size_t>(row)].get());
}

QModelIndex KXContactTreeModel::parent(const QModelIndex& child) const {
    const Item* item = itemOf(child);
    return item ? indexOf(item->parent) : QModelIndex();
}

int KXContactTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    Item* level = parent.isValid() ? itemOf(parent) : &m_root;
    if (!level) return 0;
    // Rows are added here without insert signals, which works because no count for this level was
    // given out before it was loaded.
    load(level);
    return static_cast<int>(level->children.size());
}

int KXContactTreeModel::columnCount(const QModelIndex&) const { return 1; }

// Answering loads the level below, so asking this of a department reads its children even while it
// is collapsed.
bool KXContactTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant KXContactTreeModel::data(const QModelIndex& index, int role) const {
    Item* item = itemOf(index);
    if (!item) return {};
    const BaseNode& node = *item->node;
    // The kind comes from the loaded key, while names, counts and presence are read from the node
    // at the time of the call.
    const bool person = item->key.isLeaf;
    switch (role) {
    case Qt::DisplayRole: {
        QString name = QString::fromStdString(node.showname().value_or(std::string()));
        if (person) return name;
        // A department named Sales with 3 of 12 online reads "Sales(3/12)".
        return name + QStringLiteral("(%1/%2)").arg(node.online_count()).arg(node.totol_count());
    }
    case NameRole: return QString::fromStdString(node.showname().value_or(std::string()));
    case SignatureRole: {
        auto signature = node.signature();
        return signature ? QVariant(QString::fromStdString(*signature)) : QVariant();
    }
    case PresenceRole: return static_cast<int>(node.presence());
    case JidRole: {
        auto jid = node.jid();
        // Reading this role has a side effect: it records the row for visiableItem(), which is how
        // an arriving picture finds the row to repaint.
        if (jid && person) m_visiableItemCache[*jid] = item;
        return QString::fromStdString(jid.value_or(std::string()));
    }
    case KindRole: return person ? 1 : 0;
    case Qt::SizeHintRole: return QSize(-1, person ? kPersonRowHeight : kDepartmentRowHeight);
    default: return {};
    }
}

Qt::ItemFlags KXContactTreeModel::flags(const QModelIndex& index) const {
    const Item* item = itemOf(index);
    if (!item) return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Matches load(), which gives a person no rows even if its node lists children.
    if (item->key.isLeaf) result |= Qt::ItemNeverHasChildren;
    return result;
}
