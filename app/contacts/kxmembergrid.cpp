/*
 * Presents the members of one group or discussion as a flat list of tiles and opens a member's
 * card when a tile is selected. showMemberList() sets the shown item, builds tiles from the
 * members already held, then asks the core for details; notices of arriving members rebuild the
 * tiles. Each tile is a snapshot of jid, nick and head image, so data() never goes back to the
 * nodes. Cards open on a later turn, with the item and member captured when they were chosen.
 */
#include "app/contacts/kxmembergrid.h"

#include <utility>

#include "app/common/kxnotificationobjects.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxcontactservice.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

namespace {

// Contact-service types of the card records.
constexpr std::uint64_t kxMemberGridDiscussType = 1;
constexpr std::uint64_t kxMemberGridGroupType = 2;

class KXMemberGridProxyCore final : public KXMemberListCore {
public:
    void requestGroupConfig(const std::string& id) override { XmppProxy::instance()->requestGroupConfig(id); }
    void requestDiscussDetail(const std::string& id) override { XmppProxy::instance()->requestDiscussDetail(id); }
};

// The id of a group or discussion; nothing for any other object.
std::optional<std::string> kxMemberGridItemId(const platform::ObjectRef& item) {
    // A null item fails both casts and so has no id, which lets callers pass the shown item
    // without checking it first.
    if (auto discuss = std::dynamic_pointer_cast<DiscussNode>(item)) return discuss->discussid();
    if (auto group = std::dynamic_pointer_cast<GroupNode>(item)) return group->groupid();
    return std::nullopt;
}

// The member of that JID in the item's own member list, or null.
platform::ObjectRef kxMemberGridFindMember(const platform::ObjectRef& item, const std::string& jid) {
    if (auto discuss = std::dynamic_pointer_cast<DiscussNode>(item)) return discuss->member(jid);
    if (auto group = std::dynamic_pointer_cast<GroupNode>(item)) return group->member(jid);
    return nullptr;
}

std::optional<std::string> kxMemberGridMemberJid(const platform::ObjectRef& member) {
    if (auto discussMember = std::dynamic_pointer_cast<DiscussMember>(member)) return discussMember->jid();
    if (auto groupMember = std::dynamic_pointer_cast<GroupMember>(member)) return groupMember->jid();
    return std::nullopt;
}

std::optional<std::string> kxMemberGridMemberNick(const platform::ObjectRef& member) {
    if (auto discussMember = std::dynamic_pointer_cast<DiscussMember>(member)) return discussMember->nick();
    if (auto groupMember = std::dynamic_pointer_cast<GroupMember>(member)) return groupMember->nick();
    return std::nullopt;
}

template <typename Node>
std::vector<platform::ObjectRef> kxMemberGridValues(const Node& node, int limit) {
    std::vector<platform::ObjectRef> values;
    for (const auto& entry : node.memberlist()) {
        // The limit counts collected members, not entries visited. With limit 2 and entries a,
        // null, b, c the null is skipped, a and b are taken, and the loop ends at c.
        if (limit != KXMemberGrid::kAllMembers && static_cast<int>(values.size()) >= limit) break;
        if (entry.second) values.push_back(entry.second);
    }
    return values;
}

}  // namespace

KXMemberGrid::KXMemberGrid(Services services, int limit, QObject* parent)
    : QAbstractListModel(parent), m_services(std::move(services)), m_limit(limit), m_selection(this) {
    // Defaults fill only the services left unset. showCard gets none, which is why openCard()
    // tests it before the call.
    if (!m_services.core) m_services.core = std::make_shared<KXMemberGridProxyCore>();
    if (!m_services.contactRecord) {
        m_services.contactRecord = [](const std::string& id, std::uint64_t type, const std::string& memberJid) {
            return KXServiceCenter::defualtCenter().getService<KXContactService>()->getContactWithJid(id, type,
                                                                                                      memberJid, true);
        };
    }
    if (!m_services.headImage)
        m_services.headImage = [](const std::string& jid) {
            return KXHeadImageHelper::getLocalHeadImageWithJID(jid, 1);
        };

    auto& center = platform::NotificationCenter::defaultCenter();
    m_observers.push_back(platform::observe<KXHeadPicDidDownload>(
        center, [this](const KXHeadPicDidDownload& notice) { handleHeadPicDidDownload(notice); }));
    m_observers.push_back(platform::observe<KXGroupMembersDidArrive>(
        center, [this](const KXGroupMembersDidArrive&) { handleXmppProxyDidQueryMember(); }));
    m_observers.push_back(platform::observe<KXDiscussMembersDidArrive>(
        center, [this](const KXDiscussMembersDidArrive&) { handleXmppProxyDidQueryMember(); }));
    m_observers.push_back(platform::observe<KXGroupItemNeedReflush>(
        center, [this](const KXGroupItemNeedReflush& notice) { handleReflushitem(notice); }));
    // Every change of the selection model comes through here, including the clearing done by the
    // grid itself after a card was opened.
    connect(&m_selection, &QItemSelectionModel::selectionChanged, this, [this] { selectionDidChange(); });
}

KXMemberGrid::~KXMemberGrid() {
    *m_alive = false;
    // The observers capture this and must not outlive the grid. Tasks already posted are stopped
    // separately, by their failed lock on m_alive.
    for (auto token : m_observers) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// ---- item and tiles ----

void KXMemberGrid::showMemberList(const platform::ObjectRef& item) {
    // An object of another type is treated like null, so m_shownItem is always a discussion, a
    // group or nothing, and the casts elsewhere need no further case.
    const bool known = std::dynamic_pointer_cast<DiscussNode>(item) || std::dynamic_pointer_cast<GroupNode>(item);
    m_shownItem = known ? item : nullptr;
    // The tiles come first so that members already known show without waiting for the core's
    // answer.
    reloadTiles();
    requestDetails();
    itemShown();
}

void KXMemberGrid::requestDetails() {
    // An empty id names nothing the core could answer for.
    const std::optional<std::string> id = kxMemberGridItemId(m_shownItem);
    if (!id || id->empty()) return;
    if (std::dynamic_pointer_cast<DiscussNode>(m_shownItem))
        m_services.core->requestDiscussDetail(*id);
    else
        m_services.core->requestGroupConfig(*id);
}

std::vector<platform::ObjectRef> KXMemberGrid::members() const {
    if (auto discuss = std::dynamic_pointer_cast<DiscussNode>(m_shownItem))
        return kxMemberGridValues(*discuss, m_limit);
    if (auto group = std::dynamic_pointer_cast<GroupNode>(m_shownItem)) return kxMemberGridValues(*group, m_limit);
    return {};
}

platform::ObjectRef KXMemberGrid::memberAt(int row) const {
    // Rows come from callers and from indexes that may be older than the last reload, so anything
    // out of range gives null.
    if (row < 0 || row >= static_cast<int>(m_tiles.size())) return nullptr;
    return m_tiles[static_cast<std::size_t>(row)].member;
}

// A full reload: the member list may have been replaced whole.
void KXMemberGrid::reloadTiles() {
    // The new tiles are complete before the reset begins, so the image lookups run while the model
    // is still consistent. The reset also empties m_selection, and Qt does this without a
    // selectionChanged signal.
    std::vector<Tile> tiles;
    for (auto& member : members()) {
        Tile tile{member, kxMemberGridMemberJid(member), kxMemberGridMemberNick(member), {}};
        // A member without a jid still gets a tile, with a default head image.
        if (tile.jid && !tile.jid->empty()) tile.headImage = m_services.headImage(*tile.jid);
        tiles.push_back(std::move(tile));
    }
    beginResetModel();
    m_tiles = std::move(tiles);
    endResetModel();
}

// ---- notifications ----

void KXMemberGrid::handleXmppProxyDidQueryMember() { reloadTiles(); }

void KXMemberGrid::handleReflushitem(const KXGroupItemNeedReflush& notice) {
    const std::string id = notice.id.value_or(std::string());
    // With nothing shown there is no id to match, and the empty id is ruled out first, as
    // otherwise an item with an empty id would match a notice without one.
    if (id.empty() || kxMemberGridItemId(m_shownItem) != std::optional<std::string>(id)) return;
    // Showing the item again asks the core for its details too, where a members notice only
    // rebuilds the tiles.
    showMemberList(m_shownItem);
}

void KXMemberGrid::handleHeadPicDidDownload(const KXHeadPicDidDownload& notice) {
    const std::string& id = notice.id;
    if (id.empty()) return;
    std::string jid = id;
    // The id is tried as it came and normalized only when no member has it. The jid that matched
    // is then the one compared with the tiles.
    if (!kxMemberGridFindMember(m_shownItem, jid)) jid = KXHeadImageHelper::normalizedId(id);
    if (!kxMemberGridFindMember(m_shownItem, jid)) return;
    for (std::size_t row = 0; row < m_tiles.size(); ++row) {
        // The search above covers the whole member list, but tiles stop at the limit, so a member
        // beyond it changes nothing here. There is no early exit, so every tile with this jid is
        // updated.
        if (m_tiles[row].jid != std::optional<std::string>(jid)) continue;
        m_tiles[row].headImage = m_services.headImage(jid);
        const QModelIndex changed = index(static_cast<int>(row), 0);
        emit dataChanged(changed, changed, {HeadImageRole, Qt::DecorationRole});
    }
}

// ---- choosing a member ----

void KXMemberGrid::selectionDidChange() {
    const QModelIndexList rows = m_selection.selectedIndexes();
    if (rows.isEmpty()) {
        // Also reached after each opened card, when clearSelection() empties the selection.
        memberChosen(nullptr);
        return;
    }
    // The group or discussion is taken now: by the later turn another one
    // may be shown, whose id would not go with this member.
    platform::ObjectRef member = memberAt(rows.last().row());
    platform::ObjectRef item = m_shownItem;
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive, item, member] {
        if (!alive.lock()) return;
        openCard(item, member);
        // Without clearing, a second click on the same tile would not change the selection and the
        // card would not open again. Clearing comes after the card and leads back into
        // selectionDidChange() with no rows.
        m_selection.clearSelection();
    });
    // Runs in the current turn, before the posted task opens the card.
    memberChosen(member);
}

void KXMemberGrid::openCard(const platform::ObjectRef& item, const platform::ObjectRef& member) {
    const std::optional<std::string> id = kxMemberGridItemId(item);
    const std::optional<std::string> jid = kxMemberGridMemberJid(member);
    // The record is looked up by both ids, so a missing or empty one ends here.
    if (!id || id->empty() || !jid || jid->empty()) return;
    // An item with an id is either a group or a discussion, so failing the group cast is enough to
    // mean a discussion.
    const std::uint64_t type =
        std::dynamic_pointer_cast<GroupNode>(item) ? kxMemberGridGroupType : kxMemberGridDiscussType;
    auto contact = m_services.contactRecord(*id, type, *jid);
    if (contact && m_services.showCard) m_services.showCard(contact);
}

void KXMemberGrid::showCardAgain(int row) {
    platform::ObjectRef member = memberAt(row);
    if (!member) return;
    // Item and member are taken together now, for the same reason as in selectionDidChange(). The
    // selection is left alone here.
    platform::ObjectRef item = m_shownItem;
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive, item, member] {
        if (alive.lock()) openCard(item, member);
    });
}

void KXMemberGrid::onOpenChat() {
    // The chat is that of the whole group or discussion, not of a member; the item is null when
    // nothing is shown.
    platform::post(platform::NotificationCenter::defaultCenter(), KXOpenChat{m_shownItem});
}

// ---- QAbstractItemModel ----

int KXMemberGrid::rowCount(const QModelIndex& parent) const {
    // A tile has no children, so a valid parent has to answer 0 to keep the list flat.
    return parent.isValid() ? 0 : static_cast<int>(m_tiles.size());
}

QVariant KXMemberGrid::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.model() != this || index.row() >= static_cast<int>(m_tiles.size())) return {};
    const Tile& tile = m_tiles[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(tile.nick.value_or(std::string()));
    // Qt may read tooltip text as rich text; escaping makes a nick with markup characters appear
    // as written. The display role passes the nick unescaped.
    case Qt::ToolTipRole: return QString::fromStdString(tile.nick.value_or(std::string())).toHtmlEscaped();
    case JidRole: return QString::fromStdString(tile.jid.value_or(std::string()));
    case HeadImageRole: return tile.headImage;
    default: return {};
    }
}

Qt::ItemFlags KXMemberGrid::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
