/*
 * Runs a query against the core and offers the hits in two ways: as suggestions in a popup window
 * and as a flat table with titled sections. Text changes enter through
 * updateSuggestionsFromControl(), which searches and passes the result lists to the popup. The
 * table reads the same lists through row ranges, so a search has to be followed by reloadData()
 * before the rows match the new hits. Row lookups for text, titles and flags all go through
 * objectValueWithRow().
 */
#include "app/contacts/kxsearchcontroller.h"

#include "app/common/kxtext.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"

namespace {

class KXSearchProxyCore : public KXSearchCore {
public:
    void search(const std::string& query, KXSearchResultLists& lists) override {
        // The lists go in by position, and departments come third here although the table shows
        // them after the discussions. Keep this order in step with the parameters of
        // XmppProxy::search.
        XmppProxy::instance()->search(query, lists.organzationList, lists.friendList, lists.departmentList,
                                      lists.groupList, lists.discussList, lists.appList);
    }
};

std::string kxSearchTableNodeText(const platform::ObjectRef& node) {
    if (auto group = std::dynamic_pointer_cast<GroupNode>(node)) return group->groupname().value_or("");
    if (auto discussion = std::dynamic_pointer_cast<DiscussNode>(node)) return discussion->discusstopic().value_or("");
    if (auto app = std::dynamic_pointer_cast<SAASAppNode>(node)) return app->name().value_or("");
    // BaseNode is tried last, so an object that is also one of the types above takes its text from
    // that type. Null or any other object gives an empty text.
    if (auto contact = std::dynamic_pointer_cast<BaseNode>(node)) return contact->showname().value_or("");
    return {};
}

}  // namespace

KXSearchController::KXSearchController(QObject* parent) : KXSearchController(Services{}, parent) {}

KXSearchController::KXSearchController(Services services, QObject* parent)
    : QAbstractListModel(parent), m_services(std::move(services)), m_searchResultWindowCtrl(m_services.popup) {
    // Filled in once here, so that searches can use the core without a null check.
    if (!m_services.core) m_services.core = std::make_shared<KXSearchProxyCore>();
}

KXSearchController::~KXSearchController() = default;

void KXSearchController::updateSuggestionsFromControl(KXSearchFieldView* control) {
    const std::optional<std::string> query = control ? control->textBeforeCaret() : std::nullopt;
    // No control, no text or an empty text before the caret closes the suggestions without
    // searching, and the lists keep the hits of the last query.
    if (!query || query->empty()) {
        m_searchResultWindowCtrl.cancelSuggestions();
        return;
    }
    m_searchResultWindowCtrl.setResults(executeSearchForQurey(*query, false));
    const KXUserSearchResultWindow* window = m_searchResultWindowCtrl.window();
    // The results are set before the window opens. A window that is already visible just gets the
    // new results and is not begun again.
    if (!window || !window->isVisible()) m_searchResultWindowCtrl.beginForTextField(control);
}

std::shared_ptr<const KXSearchResultLists> KXSearchController::executeSearchForQurey(const std::string& query,
                                                                                     bool /*delayedBatching*/) {
    // The same lists object is refilled by each search, so a caller that keeps the returned
    // pointer sees its contents change with the next query. Clearing first keeps old hits from
    // mixing with new ones.
    m_lists->clear();
    m_services.core->search(query, *m_lists);
    return m_lists;
}

// Returns true when the popup has dealt with the command; for deletions and other commands it does
// nothing and returns false.
bool KXSearchController::doCommandBySelector(Command command) {
    switch (command) {
    case Command::MoveDown: m_searchResultWindowCtrl.moveDown(); return true;
    case Command::MoveUp: m_searchResultWindowCtrl.moveUp(); return true;
    case Command::InsertNewline: m_searchResultWindowCtrl.mouseUp(); return true;
    case Command::Complete: m_searchResultWindowCtrl.cancelSuggestions(); return true;
    case Command::DeleteForward:
    case Command::DeleteBackward:
    case Command::Other: return false;
    }
    return false;
}

// ---- the result table ----

void KXSearchController::setPosition(int x, int y) {
    KXSearchPane::setPosition(x, y);
    m_resultViewX = x;
    // This y lasts only until the next numberOfRowsInTableView(), which works it out again from
    // the height of the content view.
    m_resultViewY = y;
}

void KXSearchController::setWidth(int width) {
    KXSearchPane::setWidth(width);
    m_resultViewWidth = width;
}

// Besides counting, this lays out the sections and resizes the table, and objectValueWithRow()
// depends on the ranges set here. With 2 organisation hits, 3 friends, no groups and 1 discussion,
// the ranges as {location, length} are {0, 2}, {2, 4}, {6, 0} and {6, 2}, 8 rows in all. The
// friend title is then row 2 and the friends are rows 3 to 5.
std::int64_t KXSearchController::numberOfRowsInTableView() {
    const KXSearchResultLists& lists = *m_lists;
    std::uint64_t next = lists.organzationList.size();
    m_organzationRange = {0, next};
    const auto place = [&next](Range& range, std::size_t count) {
        // The extra row is the section's title. An empty section gets neither title nor rows; the
        // organisation hits stand first without a title.
        range = count == 0 ? Range{next, 0} : Range{next, count + 1};
        next += range.length;
    };
    place(m_friendListRange, lists.friendList.size());
    place(m_groupListRange, lists.groupList.size());
    place(m_discussListRange, lists.discussList.size());
    place(m_departmentListRange, lists.departmentList.size());
    place(m_appListRange, lists.appList.size());
    m_rowCount = static_cast<std::int64_t>(next);
    // Up to nine rows the table shows them all with a margin; from ten on
    // it stays 400 high and scrolls. It hangs from the content view's top.
    const std::uint64_t rowsHeight = next * static_cast<std::uint64_t>(kRowHeight);
    m_resultViewHeight = rowsHeight <= kMaxResultViewHeight ? static_cast<int>(rowsHeight) + 20 : kMaxResultViewHeight;
    m_resultViewY = m_parentContentHeight - m_resultViewHeight;
    return m_rowCount;
}

void KXSearchController::reloadData() {
    beginResetModel();
    numberOfRowsInTableView();
    // Set directly and not through selectRow(), so a reload drops the selection without emitting
    // tableSelectionChanged. The ranges and the count change inside the model reset, so views do
    // not read them half updated.
    m_selectedRow = -1;
    endResetModel();
}

// Maps a table row to a title or a node. With the friend range {2, 4}, row 2 is the title and row
// 4 is list index 4 - 2 - 1 = 1, the second friend. The lists can be refilled before the ranges
// are worked out again, so each index is also checked against the list's present size; a row that
// no longer fits gives an empty object.
KXSearchController::TableObject KXSearchController::objectValueWithRow(std::int64_t row) const {
    if (row < 0) return {};
    const auto r = static_cast<std::uint64_t>(row);
    const KXSearchResultLists& lists = *m_lists;
    const auto inside = [r](const Range& range) {
        return range.length > 0 && r >= range.location && r < range.location + range.length;
    };
    if (inside(m_organzationRange) && r < lists.organzationList.size()) return {lists.organzationList[r], std::nullopt};
    const auto section = [&](const Range& range, const char* title, const auto& list) -> std::optional<TableObject> {
        if (!inside(range)) return std::nullopt;
        if (r == range.location) return TableObject{nullptr, kxText(title)};
        const std::uint64_t at = r - range.location - 1;
        if (at >= list.size()) return TableObject{};
        return TableObject{list[at], std::nullopt};
    };
    if (auto found = section(m_friendListRange, "friend", lists.friendList)) return *found;
    if (auto found = section(m_groupListRange, "group", lists.groupList)) return *found;
    if (auto found = section(m_discussListRange, "discuss", lists.discussList)) return *found;
    if (auto found = section(m_departmentListRange, "department", lists.departmentList)) return *found;
    if (auto found = section(m_appListRange, "application", lists.appList)) return *found;
    return {};
}

std::string KXSearchController::textOfRow(std::int64_t row) const {
    const TableObject object = objectValueWithRow(row);
    if (object.title) return *object.title;
    return kxSearchTableNodeText(object.node);
}

bool KXSearchController::isTitleRow(std::int64_t row) const { return objectValueWithRow(row).title.has_value(); }

void KXSearchController::selectRow(std::int64_t row) {
    // Any row outside the table counts as no selection, and choosing the current row again emits
    // nothing.
    if (row < -1 || row >= m_rowCount) row = -1;
    if (row == m_selectedRow) return;
    m_selectedRow = row;
    emit tableSelectionChanged(row);
}

void KXSearchController::moveDown() {
    std::int64_t next = m_selectedRow + 1;
    if (next >= m_rowCount) return;
    // One step is enough to pass a title, since a section with a title has at least one entry.
    // With a title at row 2, moving down from row 1 selects row 3.
    if (isTitleRow(next)) ++next;
    if (next >= m_rowCount) return;
    selectRow(next);
}

void KXSearchController::moveUp() {
    if (m_selectedRow <= 0) {
        if (m_rowCount > 0) selectRow(0);
        return;
    }
    std::int64_t previous = m_selectedRow - 1;
    if (isTitleRow(previous)) --previous;
    // When there are no organisation hits, row 0 is a title; moving up from row 1 then gives -1
    // and the selection stays where it is.
    if (previous < 0) return;
    selectRow(previous);
}

void KXSearchController::onOpenChat() {
    if (delegate()) delegate()->onSelectItem();
}

// The row count and the selection are left as they are, so reloadData() has to follow for the rows
// to go. Until then the old rows read as empty objects, because their ranges are gone.
void KXSearchController::clearResults() {
    m_lists->clear();
    m_organzationRange = m_friendListRange = m_groupListRange = m_discussListRange = m_departmentListRange =
        m_appListRange = Range{};
}

int KXSearchController::rowCount(const QModelIndex& parent) const {
    // A flat list has rows only under the invalid root index. The count is capped because Qt takes
    // an int.
    return parent.isValid() ? 0 : static_cast<int>(std::min<std::int64_t>(m_rowCount, INT32_MAX));
}

QVariant KXSearchController::data(const QModelIndex& index, int role) const {
    // Turns away indexes that are invalid, out of range, of another model or below another item,
    // so the cases below can use the row as it is.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return QString::fromStdString(textOfRow(index.row()));
    case Qt::SizeHintRole: return QSize(m_resultViewWidth, kRowHeight);
    case TitleRole: return isTitleRow(index.row());
    default: return QVariant();
    }
}

Qt::ItemFlags KXSearchController::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Titles are not selectable.
    if (isTitleRow(index.row())) return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
