/*
 * Shows groups and discussions as a two-level item model and handles selecting, opening and
 * leaving them. List changes are stored first and reach the rows only through reloadData(), which
 * posts applyLists() to a later turn, where applySection() edits each section row by row. The view
 * reports its selection, which is held as a persistent index and announced by notifications. A
 * right click builds a menu that remembers its item; the quit methods read that item, ask for
 * confirmation and pass the id to the core. The row itself goes away only when the core's quit
 * notice arrives and handleQuit() filters the lists.
 */
#include "app/contacts/kxgrouplistcontroller.h"

#include <QSize>

#include <map>
#include <utility>

#include "app/common/kxnotificationobjects.h"
#include "app/common/kxsystemalert.h"
#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

namespace {

constexpr std::uint64_t kxGroupListOfflineKind = 6;
constexpr int kxGroupListMenuTag = 100;
// internalId of a header row; a row under header s has s + 1.
constexpr quintptr kxGroupListHeaderId = 0;

class KXGroupListProxyCore final : public KXGroupListCore {
public:
    void quitDiscussion(const std::string& id) override { XmppProxy::instance()->quitDiscussion(id); }
    void exitGroup(const std::string& id) override { XmppProxy::instance()->exitGroup(id); }
};

// A row's identity across reloads: its id, or the node itself without one.
std::string kxGroupListRowKey(const platform::ObjectRef& node, const std::optional<std::string>& id) {
    // The prefix keeps the two kinds of key apart: id "42" gives "i42", while a node without an id
    // gives "p" and its address in decimal, so an id made of digits can't match an address.
    std::string key(1, id ? 'i' : 'p');
    key += id ? *id : std::to_string(reinterpret_cast<std::uintptr_t>(node.get()));
    return key;
}

template <typename Node, typename IdOf>
std::vector<std::shared_ptr<Node>> kxGroupListWithout(const std::vector<std::shared_ptr<Node>>& list,
                                                      const std::string& id, IdOf idOf) {
    // Null entries and nodes without an id are kept, and the order is unchanged. Every node
    // carrying the id is dropped, so duplicates go together.
    std::vector<std::shared_ptr<Node>> kept;
    for (const auto& node : list)
        if (!node || idOf(*node) != std::optional<std::string>(id)) kept.push_back(node);
    return kept;
}

}  // namespace

KXGroupListController::KXGroupListController(QObject* parent) : KXGroupListController(Services{}, parent) {}

KXGroupListController::KXGroupListController(Services services, QObject* parent)
    : QAbstractItemModel(parent), m_services(std::move(services)) {
    // Only what the caller left unset is filled in, so a fake core or another centre passed in
    // stays in use. Both are set before the observers are registered, since the handlers rely on
    // them without a null check.
    if (!m_services.core) m_services.core = std::make_shared<KXGroupListProxyCore>();
    if (!m_services.center) m_services.center = &KXServiceCenter::defualtCenter();
    m_groupNode = BaseNode::init();
    m_groupNode->setShowname(kxText("group"));
    m_discussNode = BaseNode::init();
    m_discussNode->setShowname(kxText("discuss"));
    auto& notices = platform::NotificationCenter::defaultCenter();
    // The callbacks capture this, so each token is kept for the destructor to unregister.
    m_observers.push_back(platform::observe<KXDiscussDidQuit>(
        notices, [this](const KXDiscussDidQuit& notice) { HandleDiscussQuit(notice); }));
    m_observers.push_back(platform::observe<KXGroupDidQuit>(
        notices, [this](const KXGroupDidQuit& notice) { HandlGroupQuitQuit(notice); }));
    m_observers.push_back(
        platform::observe<KXGroupItemNeedReflush>(notices, [this](const KXGroupItemNeedReflush&) { reloadData(); }));
}

KXGroupListController::~KXGroupListController() {
    // Without this the notification centre would go on calling lambdas that hold a pointer to a
    // destroyed controller.
    for (auto token : m_observers) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

std::uint64_t KXGroupListController::currentkind() const { return m_services.center->currentkind(); }

// ---- lists ----

void KXGroupListController::setGroupList(std::vector<std::shared_ptr<GroupNode>> list) {
    KXGroupListPane::setGroupList(std::move(list));
}

void KXGroupListController::setDiscussList(std::vector<std::shared_ptr<DiscussNode>> list) {
    KXGroupListPane::setDiscussList(std::move(list));
}

void KXGroupListController::loadgroupData() {
    setGroupList(m_services.center->grouplist);
    setDiscussList(m_services.center->discusslist);
    reloadData();
}

void KXGroupListController::reloadData() {
    // The posted task may run after the controller is gone. It holds only a weak pointer to
    // m_alive, and a failed lock makes it leave without touching this. Several reloads in one turn
    // each post a task; the later ones find the rows already in place and merely refresh them.
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive] {
        if (alive.lock()) applyLists();
    });
}

void KXGroupListController::applyLists() {
    // The lists are read here, when the task runs, so changes made after reloadData() was called
    // are included. Null entries get no row, which means row numbers can differ from positions in
    // the lists.
    Rows groups, discusses;
    for (const auto& group : groupList())
        if (group) groups.push_back({group, group->groupid(), group->groupname()});
    for (const auto& discuss : discussList())
        if (discuss) discusses.push_back({discuss, discuss->discussid(), discuss->discusstopic()});
    applySection(0, std::move(groups));
    applySection(1, std::move(discusses));
}

// Removes the rows the target lacks, then walks the target moving or
// inserting rows into place, so rows that stay keep their persistent
// indexes; the names of all rows are refreshed.
void KXGroupListController::applySection(int section, Rows target) {
    Rows& rows = m_rows[section];
    // The begin and end calls below need the header as parent. Header indexes carry no row data,
    // so this one stays usable while the rows change.
    const QModelIndex header = index(section, 0);
    auto key = [](const Row& row) { return kxGroupListRowKey(row.node, row.id); };

    // Counting the keys, not just noting them, handles duplicates. With rows a, a and a target of
    // one a, the first row takes the count from 1 to 0 and is kept, and the second is marked for
    // removal.
    std::map<std::string, int> wanted;
    for (const Row& row : target) ++wanted[key(row)];
    std::vector<bool> keep(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto found = wanted.find(key(rows[i]));
        keep[i] = found != wanted.end() && found->second > 0;
        if (keep[i]) --found->second;
    }
    // Going from the end keeps the positions still to be checked valid after an erase.
    // Neighbouring rows to drop are removed in one step: with keep = 1, 0, 0, 1, end goes from 4
    // to 3, first stops at 1, rows 1 to 2 are removed and end becomes 1.
    for (int end = static_cast<int>(rows.size()); end > 0;) {
        if (keep[static_cast<std::size_t>(end - 1)]) {
            --end;
            continue;
        }
        int first = end - 1;
        while (first > 0 && !keep[static_cast<std::size_t>(first - 1)]) --first;
        beginRemoveRows(header, first, end - 1);
        rows.erase(rows.begin() + first, rows.begin() + end);
        endRemoveRows();
        end = first;
    }

    // At the start of each pass the rows before i already match the target, so a search for the
    // wanted row needs to look only from i onwards.
    for (std::size_t i = 0; i < target.size(); ++i) {
        const std::string wantedKey = key(target[i]);
        if (i < rows.size() && key(rows[i]) == wantedKey) {
            // An equal key can still come with a new name or another node object, so the snapshot
            // is replaced. The dataChanged at the end tells the view.
            rows[i] = target[i];
            continue;
        }
        std::size_t from = i + 1;
        while (from < rows.size() && key(rows[from]) != wantedKey) ++from;
        const int to = static_cast<int>(i);
        if (from < rows.size()) {
            // The source is below the destination here, as from is at least i + 1, so the
            // destination passed to Qt is also the row's final position. For rows a, b, c and
            // target c, a, b the first pass has from = 2 and to = 0, and the erase and insert give
            // c, a, b at once.
            beginMoveRows(header, static_cast<int>(from), static_cast<int>(from), header, to);
            Row moved = std::move(rows[from]);
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(from));
            rows.insert(rows.begin() + to, std::move(moved));
            endMoveRows();
            rows[i] = target[i];
        } else {
            // No remaining row has this key, so the row is new. Inserting at i pushes the rows not
            // yet placed down by one, where later passes find them.
            beginInsertRows(header, to, to);
            rows.insert(rows.begin() + to, target[i]);
            endInsertRows();
        }
    }
    if (rows.size() > target.size()) {
        beginRemoveRows(header, static_cast<int>(target.size()), static_cast<int>(rows.size()) - 1);
        rows.resize(target.size());
        endRemoveRows();
    }
    // One signal covers the whole section, because names may have changed in rows that neither
    // moved nor were inserted. An empty section is skipped, having no first or last row to name.
    if (!rows.empty()) emit dataChanged(index(0, 0, header), index(static_cast<int>(rows.size()) - 1, 0, header));
}

// ---- selection and double click ----

void KXGroupListController::outlineViewSelectionDidChange(const QModelIndex& index) {
    // A persistent index follows its row through the moves and inserts of a reload and turns
    // invalid when the row is removed. An index of another model counts as no selection.
    m_selected = index.isValid() && index.model() == this ? QPersistentModelIndex(index) : QPersistentModelIndex();
    // kindOf() answers Header for an invalid index too, so this one test covers both a header and
    // no selection.
    if (kindOf(m_selected) == Kind::Header) return;
    platform::ObjectRef item = itemAt(m_selected);
    if (!item) return;
    std::weak_ptr<bool> alive = m_alive;
    // The task owns a reference to the item chosen now, so a selection change before it runs can't
    // alter what is announced.
    platform::MainLoop::instance().post([alive, item] {
        if (alive.lock())
            platform::post(platform::NotificationCenter::defaultCenter(), KXGroupListSelectionDidChange{item});
    });
}

void KXGroupListController::doubleClickOutlineView() {
    // The item comes from the stored selection, so the view has to report the selection before the
    // double click.
    if (kindOf(m_selected) == Kind::Header) return;
    platform::ObjectRef item = itemAt(m_selected);
    if (!item) return;
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([alive, item] {
        if (alive.lock()) platform::post(platform::NotificationCenter::defaultCenter(), KXOpenChat{item});
    });
}

platform::ObjectRef KXGroupListController::selectedItem() const {
    // With no selection the item kept in m_selectItem is left as it was. With a header selected it
    // is set to the header's node, although the caller gets null.
    if (!m_selected.isValid()) return nullptr;
    m_selectItem = itemAt(m_selected);
    return kindOf(m_selected) == Kind::Header ? nullptr : m_selectItem;
}

// ---- right-click menu and leaving ----

const KXGroupListMenu* KXGroupListController::rightMouseDown(const QModelIndex& index) {
    // Dropped before the checks, so that after a click on a header or outside the rows quitGroup()
    // and quitDiscuss() find no menu and do nothing.
    m_itemMenu.reset();
    if (!index.isValid() || index.model() != this || index.column() != 0) return nullptr;
    const Kind kind = kindOf(index);
    if (kind == Kind::Header) return nullptr;
    m_selectItem = itemAt(index);
    auto menu = std::make_unique<KXGroupListMenu>();
    menu->action = kind == Kind::Group ? KXGroupListMenu::Action::QuitGroup : KXGroupListMenu::Action::QuitDiscuss;
    menu->title = kxText(kind == Kind::Group ? "QuitGroup" : "QuitDiscuss");
    menu->tag = kxGroupListMenuTag;
    // Worked out once, when the menu is built; a presence change while it is open doesn't alter
    // it.
    menu->enabled = currentkind() != kxGroupListOfflineKind;
    menu->item = m_selectItem;
    m_itemMenu = std::move(menu);
    // The controller keeps ownership. The pointer is good until the next right click, which
    // destroys this menu even when it builds no new one.
    return m_itemMenu.get();
}

void KXGroupListController::quitDiscuss() {
    // The discussion is taken now: by the time the sheet is answered a
    // right click or selectedItem() may have put another row in selectItem.
    auto discuss = std::dynamic_pointer_cast<DiscussNode>(m_itemMenu ? m_itemMenu->item : nullptr);
    // Null when there is no menu or when the menu was opened on a group, as the cast then fails.
    if (!discuss) return;
    const std::optional<std::string> id = discuss->discussid();
    if (!id) return;
    systemAlert(kxText("Are you sure Quit Discuss"), kxText("Cancel"), kxText("OK"),
                [core = m_services.core, id = *id](int code) {
                    // Only the right button, code 1, sends the request. The lambda holds the core
                    // and a copy of the id, so it depends on neither the menu nor the node.
                    if (code == 1) core->quitDiscussion(id);
                });
}

void KXGroupListController::quitGroup() {
    auto group = std::dynamic_pointer_cast<GroupNode>(m_itemMenu ? m_itemMenu->item : nullptr);
    if (!group) return;
    // An owner gets a notice with a single button and no request is sent. A group without a role
    // compares unequal and goes on to the confirmation.
    if (group->role() == std::optional<std::string>("owner")) {
        systemAlert(kxText("Owner Can't Quit Group"), std::string(), kxText("OK"), [](int) {});
        return;
    }
    const std::optional<std::string> id = group->groupid();
    if (!id) return;
    systemAlert(kxText("Are you sure Quit Group"), kxText("Cancel"), kxText("OK"),
                [core = m_services.core, id = *id](int code) {
                    if (code == 1) core->exitGroup(id);
                });
}

void KXGroupListController::systemAlert(const std::string& text, const std::string& left, const std::string& right,
                                        std::function<void(int)> completion) {
    kxSystemAlert(m_services.alerts, m_alive, text, left, right, std::move(completion));
}

// ---- left groups and discussions ----

void KXGroupListController::HandlGroupQuitQuit(const KXGroupDidQuit& notice) {
    handleQuit(notice.groupId, Kind::Group);
}

void KXGroupListController::HandleDiscussQuit(const KXDiscussDidQuit& notice) {
    handleQuit(notice.discussId, Kind::Discussion);
}

void KXGroupListController::handleQuit(const std::string& id, Kind kind) {
    if (!id.empty()) {
        // The selection is dealt with while the rows still hold the quit item; after the reload
        // its row could no longer be compared. The kind is compared as well, since a group and a
        // discussion may carry the same id.
        const Row* selected = rowAt(m_selected);
        if (selected && kindOf(m_selected) == kind && selected->id == std::optional<std::string>(id)) {
            // Cleared before the signal and the notification, so that a listener calling
            // selectedItem() already gets null.
            m_selected = QPersistentModelIndex();
            emit selectionChanged(QModelIndex());
            platform::post(platform::NotificationCenter::defaultCenter(), KXGroupListSelectionDidChange{});
        }
        KXServiceCenter& center = *m_services.center;
        if (kind == Kind::Group) {
            auto groupId = [](const GroupNode& node) { return node.groupid(); };
            // Both the centre's list and the controller's own are filtered. If the centre kept the
            // node, the next loadgroupData() would bring the row back.
            center.grouplist = kxGroupListWithout<GroupNode>(center.grouplist, id, groupId);
            KXGroupListPane::setGroupList(kxGroupListWithout<GroupNode>(groupList(), id, groupId));
        } else {
            auto discussId = [](const DiscussNode& node) { return node.discussid(); };
            center.discusslist = kxGroupListWithout<DiscussNode>(center.discusslist, id, discussId);
            KXGroupListPane::setDiscussList(kxGroupListWithout<DiscussNode>(discussList(), id, discussId));
        }
    }
    // Runs for an empty id as well, in which case the lists are untouched and the rows are only
    // refreshed.
    reloadData();
}

// ---- rows ----

const KXGroupListController::Row* KXGroupListController::rowAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.internalId() == kxGroupListHeaderId) return nullptr;
    // The internal id is the section plus one: 1 leads to the groups in m_rows[0] and 2 to the
    // discussions in m_rows[1].
    const Rows& rows = m_rows[index.internalId() - 1];
    // An index kept by a caller across a reload may point past the end of a shortened section, so
    // the row is checked again.
    return index.row() < static_cast<int>(rows.size()) ? &rows[static_cast<std::size_t>(index.row())] : nullptr;
}

platform::ObjectRef KXGroupListController::itemAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    if (index.internalId() == kxGroupListHeaderId) {
        if (index.row() == 0) return m_groupNode;
        return m_discussNode;
    }
    const Row* row = rowAt(index);
    return row ? row->node : nullptr;
}

KXGroupListController::Kind KXGroupListController::kindOf(const QModelIndex& index) {
    // The model isn't checked here, so callers must make sure the index belongs to this
    // controller.
    if (!index.isValid() || index.internalId() == kxGroupListHeaderId) return Kind::Header;
    return index.internalId() == 1 ? Kind::Group : Kind::Discussion;
}

int KXGroupListController::rowHeight(const QModelIndex& index) {
    return kindOf(index) == Kind::Header ? kHeaderRowHeight : kItemRowHeight;
}

QModelIndex KXGroupListController::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return {};
    if (!parent.isValid()) return row < 2 ? createIndex(row, 0, kxGroupListHeaderId) : QModelIndex();
    if (parent.model() != this || parent.internalId() != kxGroupListHeaderId) return {};
    const int section = parent.row();
    if (row >= static_cast<int>(m_rows[section].size())) return {};
    // The second discussion, row 1 under header 1, gets internal id 2. parent() reverses this: 2 -
    // 1 gives header row 1.
    return createIndex(row, 0, static_cast<quintptr>(section + 1));
}

QModelIndex KXGroupListController::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kxGroupListHeaderId) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, kxGroupListHeaderId);
}

int KXGroupListController::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return 2;
    if (parent.column() != 0 || parent.internalId() != kxGroupListHeaderId) return 0;
    return static_cast<int>(m_rows[parent.row()].size());
}

int KXGroupListController::columnCount(const QModelIndex&) const { return 1; }

bool KXGroupListController::hasChildren(const QModelIndex& parent) const {
    // A header is expandable also when its list is empty.
    if (!parent.isValid()) return true;
    return parent.column() == 0 && parent.internalId() == kxGroupListHeaderId;
}

QVariant KXGroupListController::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.model() != this) return {};
    const Kind kind = kindOf(index);
    const Row* row = rowAt(index);
    // A row index that no longer has a snapshot yields nothing; past this point row is null only
    // for headers.
    if (kind != Kind::Header && !row) return {};
    switch (role) {
    case Qt::DisplayRole: {
        const std::optional<std::string> name =
            kind == Kind::Header ? (index.row() == 0 ? m_groupNode : m_discussNode)->showname() : row->name;
        return QString::fromStdString(name.value_or(std::string()));
    }
    case Qt::SizeHintRole: return QSize(-1, rowHeight(index));
    case KindRole: return static_cast<int>(kind);
    case IdRole: return QString::fromStdString(row ? row->id.value_or(std::string()) : std::string());
    default: return {};
    }
}

Qt::ItemFlags KXGroupListController::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Tells Qt's views not to look for children below an item row. Headers go without it, or they
    // couldn't be expanded.
    if (kindOf(index) != Kind::Header) result |= Qt::ItemNeverHasChildren;
    return result;
}
