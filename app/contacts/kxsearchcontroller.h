#pragma once
// Search as you type under the main window's search field. Every edit of
// the field searches the text before the caret at once through the core
// into six lists (organisation contacts, other contacts, departments,
// groups, discussions, web applications), which the suggestion popup shows
// the first of. The arrow keys, Return and Escape typed in the field drive
// the popup.
//
// The six lists are one set, emptied and refilled by every search: the
// lists a search returned show the next search's results.
//
// The controller is also the item model of a sectioned result table of all
// six lists (44-pixel rows; each list but the organisation's under a title
// row), with its own keyboard navigation and a delegate call for the chosen
// row. Searches neither reload nor show it; reloadData() lays it out.
//
// Main thread only; the core's search runs synchronously on each edit.
//
// It is the main window's search pane (app/common/kxsearchpane.h), so the
// main window's calls reach it.
#include <QAbstractListModel>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/common/kxsearchpane.h"
#include "app/contacts/kxusersearchresultwindowcontroller.h"
#include "platform/object.h"

// The core's search as the controller calls it. The process's own forwards
// to XmppProxy::search; tests use a fake.
class KXSearchCore {
public:
    virtual ~KXSearchCore() = default;
    // Appends the matches of `query` to the lists.
    virtual void search(const std::string& query, KXSearchResultLists& lists) = 0;
};

class KXSearchController : public QAbstractListModel, public KXSearchPane {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 44;
    static constexpr int kMaxResultViewHeight = 400;

    // The commands typed in the field.
    enum class Command { MoveDown, MoveUp, InsertNewline, DeleteForward, DeleteBackward, Complete, Other };

    // Rows of one list in the result table.
    struct Range {
        std::uint64_t location = 0;
        std::uint64_t length = 0;
        bool operator==(const Range&) const = default;
    };

    // What a table row holds: a node, or a section title.
    struct TableObject {
        platform::ObjectRef node;
        std::optional<std::string> title;
    };

    enum Role {
        // bool: a section title row.
        TitleRole = Qt::UserRole + 1,
    };

    struct Services {
        // Defaults to XmppProxy::search.
        std::shared_ptr<KXSearchCore> core;
        KXUserSearchResultWindowController::Services popup;
    };

    explicit KXSearchController(QObject* parent = nullptr);
    explicit KXSearchController(Services services, QObject* parent = nullptr);
    ~KXSearchController() override;

    // ---- the field ----
    void setSearchField(KXSearchFieldView* field) { m_searchField = field; }
    KXSearchFieldView* searchField() const { return m_searchField; }
    // The user edited the field's text.
    void controlTextDidChange() { updateSuggestionsFromControl(m_searchField); }
    void updateSuggestionsFromControl(KXSearchFieldView* control);
    // Empties and refills the six lists; returns them. delayedBatching is
    // not used.
    std::shared_ptr<const KXSearchResultLists> executeSearchForQurey(const std::string& query, bool delayedBatching);
    // A key command typed in the field; true when handled here.
    bool doCommandBySelector(Command command);

    KXUserSearchResultWindowController& searchResultWindowCtrl() { return m_searchResultWindowCtrl; }
    const KXSearchResultLists& lists() const { return *m_lists; }

    // ---- the result table ----
    // The table's top-left corner and width; the main window calls these.
    void setPosition(int x, int y) override;
    void setWidth(int width) override;
    // The height of the content view the table hangs from.
    void setParentContentHeight(int height) { m_parentContentHeight = height; }
    // The table's frame in the window.
    int resultViewX() const { return m_resultViewX; }
    int resultViewY() const { return m_resultViewY; }
    int resultViewWidth() const { return m_resultViewWidth; }
    int resultViewHeight() const { return m_resultViewHeight; }

    // Recomputes the ranges and the table's height from the lists; the row
    // count.
    std::int64_t numberOfRowsInTableView();
    // Lays the table out again from the lists.
    void reloadData();
    static int heightOfRow(std::int64_t /*row*/) { return kRowHeight; }
    TableObject objectValueWithRow(std::int64_t row) const;
    // The text a row shows: a title, or the node's name.
    std::string textOfRow(std::int64_t row) const;
    const Range& organzationRange() const { return m_organzationRange; }
    const Range& friendListRange() const { return m_friendListRange; }
    const Range& groupListRange() const { return m_groupListRange; }
    const Range& discussListRange() const { return m_discussListRange; }
    const Range& departmentListRange() const { return m_departmentListRange; }
    const Range& appListRange() const { return m_appListRange; }

    // The table's selection (-1: none) and its navigation.
    std::int64_t selectedRow() const { return m_selectedRow; }
    void selectRow(std::int64_t row);
    void moveUp();
    void moveDown();
    // Gives the selected row's object to the delegate (onSelectItem).
    void onOpenChat();
    void onEnterpressed() { onOpenChat(); }
    void onDoubleClick() {}
    // The table is never put into the window: nothing to take out.
    void hideSearchResult() {}
    void clearResults();

    // ---- QAbstractItemModel (the result table) ----
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The table's selection moved (-1: none); the row is to be scrolled
    // into view.
    void tableSelectionChanged(qint64 row);

private:
    bool isTitleRow(std::int64_t row) const;

    Services m_services;
    KXUserSearchResultWindowController m_searchResultWindowCtrl;
    std::shared_ptr<KXSearchResultLists> m_lists = std::make_shared<KXSearchResultLists>();
    KXSearchFieldView* m_searchField = nullptr;

    Range m_organzationRange, m_friendListRange, m_groupListRange, m_discussListRange, m_departmentListRange,
        m_appListRange;
    std::int64_t m_rowCount = 0;
    std::int64_t m_selectedRow = -1;
    int m_resultViewX = 0;
    int m_resultViewY = 0;
    int m_resultViewWidth = 0;
    int m_resultViewHeight = 0;
    int m_parentContentHeight = 0;
};
