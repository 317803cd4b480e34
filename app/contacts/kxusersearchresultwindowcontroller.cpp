/*
 * Turns the organisation list of a search into the rows of a suggestion popup, tracks the
 * highlighted row and opens a chat from it. Results are stored first and become rows only in a
 * layout, which runs when the popup begins for a field or when results arrive while the window is
 * visible. Keyboard, hover and layout all move the highlight through one setter that informs the
 * view. Names, JIDs and pictures are filled in during const reads of the model, hence the mutable
 * caches; a download notice drops a cached picture and repaints its row.
 */
#include "app/contacts/kxusersearchresultwindowcontroller.h"

#include <algorithm>

#include "app/common/kxnotificationobjects.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

namespace {

// Pictures kept across searches; the whole cache is dropped past this.
constexpr std::size_t kSearchPopupHeadCacheLimit = 512;

}  // namespace

void KXSearchResultLists::clear() {
    organzationList.clear();
    friendList.clear();
    departmentList.clear();
    groupList.clear();
    discussList.clear();
    appList.clear();
}

KXUserSearchResultWindowController::KXUserSearchResultWindowController(QObject* parent)
    : KXUserSearchResultWindowController(Services{}, parent) {}

KXUserSearchResultWindowController::KXUserSearchResultWindowController(Services services, QObject* parent)
    : QAbstractListModel(parent), m_services(std::move(services)) {
    // headImageOf calls this function without checking it, so an empty one has to be replaced
    // before the first row is painted.
    if (!m_services.headImage)
        m_services.headImage = [](const std::string& jid) {
            return KXHeadImageHelper::getLocalHeadImageWithJID(jid, 1);
        };
    // The callback captures this, so the token is kept for the destructor to remove; a notice
    // arriving later would otherwise run on a destroyed controller.
    m_headObserver = platform::observe<KXHeadPicDidDownload>(
        platform::NotificationCenter::defaultCenter(),
        [this](const KXHeadPicDidDownload& notice) { handleHeadPicDidDownload(notice); });
}

KXUserSearchResultWindowController::~KXUserSearchResultWindowController() {
    platform::NotificationCenter::defaultCenter().removeObserver(m_headObserver);
}

void KXUserSearchResultWindowController::beginForTextField(KXSearchFieldView* field) {
    m_parentTextField = field;
    layoutSuggestions();
    if (m_window) m_window->orderFront(field);
}

void KXUserSearchResultWindowController::setResults(std::shared_ptr<const KXSearchResultLists> results) {
    m_results = std::move(results);
    // While the window is hidden the old rows stay, in step with the highlight a closed popup
    // leaves behind. The new lists become rows at the next beginForTextField.
    if (m_window && m_window->isVisible()) layoutSuggestions();
}

void KXUserSearchResultWindowController::layoutSuggestions() {
    // The highlight is dropped while the old rows still exist, so the view is told with valid
    // indexes. It also makes setSelectedView(0) below a real change: a highlight already at 0
    // would return early there and emit nothing.
    setSelectedView(-1);
    beginResetModel();
    m_rows.clear();
    // The recorded row numbers belong to the old rows and would repaint the wrong contacts after
    // the reset.
    m_viewForKeyCache.clear();
    if (m_results) {
        m_rows.reserve(m_results->organzationList.size());
        for (const auto& node : m_results->organzationList) m_rows.push_back(Row{node, std::nullopt, std::nullopt});
    }
    m_noResultRow = m_rows.empty();
    endResetModel();
    if (!m_noResultRow) setSelectedView(0);
    if (m_window) {
        m_window->setWindowHeight(windowHeight());
        m_window->scrollToY(0);
    }
}

void KXUserSearchResultWindowController::cancelSuggestions() {
    if (m_window && m_window->isVisible()) m_window->orderOut();
}

// 14 rows need 574 pixels and fit; 15 need 615 and are held at 600, so the rest is reached by
// scrolling.
int KXUserSearchResultWindowController::windowHeight() const { return std::min(contentHeight(), kMaxWindowHeight); }

void KXUserSearchResultWindowController::setSelectedView(int row) {
    // A row out of range clears the highlight instead of being clamped to the nearest row.
    if (row < -1 || row >= rowCount()) row = -1;
    if (row == m_selected) {
        return;
    }
    const int old = m_selected;
    m_selected = row;
    if (old >= 0) emit dataChanged(index(old), index(old), {HighlightedRole});
    if (row >= 0) emit dataChanged(index(row), index(row), {HighlightedRole});
    emit highlightChanged(row);
}

void KXUserSearchResultWindowController::moveUp() {
    const int count = rowCount();
    // None before the first row; the last row when nothing is highlighted.
    const int target = m_selected < 0 ? count - 1 : m_selected - 1;
    // From row 3 this scrolls to 82 and highlights row 2. At row 0 the target is -1, so the
    // highlight stays and only the scroll request goes out, with -41.
    if (m_window) m_window->scrollToY(m_selected < 0 ? -kRowHeight : (m_selected - 1) * kRowHeight);
    if (target >= 0) setSelectedView(target);
}

void KXUserSearchResultWindowController::moveDown() {
    const int count = rowCount();
    // None after the last row; the first row when nothing is highlighted.
    const int target = m_selected < 0 ? 0 : m_selected + 1;
    if (m_window) m_window->scrollToY(m_selected < 0 ? kRowHeight : (m_selected + 1) * kRowHeight);
    // The highlight stops at the last row and does not wrap round to the first.
    if (target < count) setSelectedView(target);
}

void KXUserSearchResultWindowController::mouseEntered(int row) {
    if (row >= 0 && row < rowCount()) setSelectedView(row);
}

void KXUserSearchResultWindowController::mouseUp() {
    std::weak_ptr<bool> alive = m_alive;
    // The highlighted row is read when the posted task runs, which works because cancelSuggestions
    // leaves the highlight alone. The weak pointer tells the task whether the controller still
    // exists by then.
    platform::MainLoop::instance().post([this, alive] {
        if (!alive.lock() || m_selected < 0) return;
        platform::post(platform::NotificationCenter::defaultCenter(), KXOpenChat{selectedSuggestion()});
        // An observer of the notice may have destroyed the controller, so it is checked again
        // before a member is touched.
        if (alive.lock() && m_parentTextField) m_parentTextField->setText("");
    });
    cancelSuggestions();
}

bool KXUserSearchResultWindowController::mouseDown(ClickTarget target, bool fieldIsEditing) {
    switch (target) {
    case ClickTarget::Popup:
    case ClickTarget::Field: return false;
    case ClickTarget::FieldWindow:
        if (!fieldIsEditing) return false;
        cancelSuggestions();
        return true;
    case ClickTarget::OtherWindow: cancelSuggestions(); return false;
    }
    return false;
}

std::shared_ptr<BaseNode> KXUserSearchResultWindowController::selectedSuggestion() const {
    return nodeItem(m_selected);
}

std::shared_ptr<BaseNode> KXUserSearchResultWindowController::nodeItem(int row) const {
    // The no-result row counts as row 0 in the model but has no entry in m_rows.
    if (m_noResultRow || row < 0 || row >= static_cast<int>(m_rows.size())) return nullptr;
    return m_rows[static_cast<std::size_t>(row)].node;
}

const std::string& KXUserSearchResultWindowController::jidOf(const Row& row) const {
    // A missing JID is stored as an empty string, so the node is asked once per row. The returned
    // reference points into the row and ends with the next layout.
    if (!row.jid) row.jid = row.node ? row.node->jid().value_or("") : std::string();
    return *row.jid;
}

QImage KXUserSearchResultWindowController::headImageOf(const std::string& jid) const {
    if (jid.empty()) return QImage();
    auto found = m_headCache.find(jid);
    if (found != m_headCache.end()) return found->second;
    // With 512 pictures held, the next miss empties the cache and then adds its own. Null images
    // are kept too, which saves repeated lookups until a notice erases the entry.
    if (m_headCache.size() >= kSearchPopupHeadCacheLimit) m_headCache.clear();
    QImage image = m_services.headImage(jid);
    m_headCache.emplace(jid, image);
    return image;
}

void KXUserSearchResultWindowController::handleHeadPicDidDownload(const KXHeadPicDidDownload& notice) {
    const std::string& id = notice.id;
    if (id.empty()) return;
    // Erasing comes before the repaint so that data() misses the cache and reads the new picture.
    // It also happens for contacts without a row, since the cache outlives a search.
    m_headCache.erase(id);
    auto found = m_viewForKeyCache.find(id);
    if (found == m_viewForKeyCache.end()) return;
    const QModelIndex changed = index(found->second);
    emit dataChanged(changed, changed, {Qt::DecorationRole});
}

int KXUserSearchResultWindowController::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return m_noResultRow ? 1 : static_cast<int>(m_rows.size());
}

QVariant KXUserSearchResultWindowController::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return QVariant();
    const int row = index.row();
    if (role == HighlightedRole) return row == m_selected;
    if (m_noResultRow) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return QString::fromUtf8(kNoResultText);
        case ContactRole: return false;
        default: return QVariant();
        }
    }
    const Row& entry = m_rows[static_cast<std::size_t>(row)];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (!entry.name)
            entry.name = entry.node ? QString::fromStdString(entry.node->showname().value_or("")) : QString();
        return *entry.name;
    case Qt::DecorationRole: {
        const std::string& jid = jidOf(entry);
        if (jid.empty()) return QImage();
        m_viewForKeyCache[jid] = row;
        return headImageOf(jid);
    }
    case ContactRole: return true;
    case JidRole: return QString::fromStdString(jidOf(entry));
    default: return QVariant();
    }
}

Qt::ItemFlags KXUserSearchResultWindowController::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
