#pragma once
// The suggestion popup under the main window's search field: the matching
// organisation contacts, one 41-pixel row each, or one row saying nothing
// was found. One row is highlighted (the first contact after each layout,
// then the arrow keys and the mouse move it); choosing opens the
// highlighted contact's chat through "openChat" on a later turn and clears
// the field.
//
// The controller is the rows' item model (one column). A row is the
// contact's node; its name and head picture are read when the view first
// asks for them, so a search matching tens of thousands of people costs
// only the visible rows' reads. Head pictures come from a small cache shared
// across searches and are refreshed by "headPicDidDownload".
//
// After the popup closes the rows and the highlight stay, so Return in the
// field still opens the contact highlighted last.
//
// Main thread only. The window is reached through KXUserSearchResultWindow;
// the field through KXSearchFieldView.
#include <QAbstractListModel>
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/storage/kxstoragenotices.h"
#include "platform/notificationcenter.h"

class BaseNode;
class DiscussNode;
class GroupNode;
class SAASAppNode;

// The six lists of one search, in the core's order. The search controller
// keeps one set and refills it on every search.
struct KXSearchResultLists {
    std::vector<std::shared_ptr<BaseNode>> organzationList;
    std::vector<std::shared_ptr<BaseNode>> friendList;
    std::vector<std::shared_ptr<BaseNode>> departmentList;
    std::vector<std::shared_ptr<GroupNode>> groupList;
    std::vector<std::shared_ptr<DiscussNode>> discussList;
    std::vector<std::shared_ptr<SAASAppNode>> appList;

    void clear();
};

// The search field as the controllers use it.
class KXSearchFieldView {
public:
    virtual ~KXSearchFieldView() = default;
    // The text from the start to the caret; nothing while the field has no
    // editor.
    virtual std::optional<std::string> textBeforeCaret() const = 0;
    // Replaces the text without counting as the user's edit.
    virtual void setText(const std::string& text) = 0;
};

// The popup window.
class KXUserSearchResultWindow {
public:
    virtual ~KXUserSearchResultWindow() = default;
    virtual bool isVisible() const = 0;
    // Shows the window 10 pixels under `field`, as wide as it, above the
    // field's window and without taking its focus, and starts watching for
    // the clicks and the deactivation that close it.
    virtual void orderFront(KXSearchFieldView* field) = 0;
    // Hides it and stops watching.
    virtual void orderOut() = 0;
    // The window's height; its top edge stays.
    virtual void setWindowHeight(int height) = 0;
    // Scrolls the rows so that `y` is at the top, as far as they scroll.
    virtual void scrollToY(int y) = 0;
};

class KXUserSearchResultWindowController : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 41;
    static constexpr int kMaxWindowHeight = 600;
    static constexpr int kOffsetBelowField = 10;
    static constexpr const char* kNoResultText = "无法找到您要找的数据...";

    enum Role {
        // bool: the row is highlighted.
        HighlightedRole = Qt::UserRole + 1,
        // bool: the row stands for a contact (false: the no-result row).
        ContactRole,
        // QString: the contact's JID.
        JidRole,
    };

    // Where a mouse press went while the popup is shown.
    enum class ClickTarget { Popup, Field, FieldWindow, OtherWindow };

    struct Services {
        // The small head picture of a JID, or a null image; defaults to
        // KXHeadImageHelper's local lookup (kind 1).
        std::function<QImage(const std::string& jid)> headImage;
    };

    explicit KXUserSearchResultWindowController(QObject* parent = nullptr);
    explicit KXUserSearchResultWindowController(Services services, QObject* parent = nullptr);
    ~KXUserSearchResultWindowController() override;

    void setWindow(KXUserSearchResultWindow* window) { m_window = window; }
    KXUserSearchResultWindow* window() const { return m_window; }

    // Shows the popup under the field and lays the rows out.
    void beginForTextField(KXSearchFieldView* field);
    // Keeps the lists; lays the rows out again when shown.
    void setResults(std::shared_ptr<const KXSearchResultLists> results);
    const std::shared_ptr<const KXSearchResultLists>& results() const { return m_results; }
    // Rows from the organisation list (or the no-result row); highlights the
    // first contact.
    void layoutSuggestions();
    // Hides the popup; rows and highlight stay.
    void cancelSuggestions();

    void moveUp();
    void moveDown();
    // The row under the mouse (hover).
    void mouseEntered(int row);
    // Opens the highlighted row's chat on a later turn and clears the field;
    // closes the popup now.
    void mouseUp();
    // A mouse press while shown: closes the popup when it went elsewhere.
    // True when the press is to be swallowed (a click in the field's window
    // outside the field while the field is being edited).
    bool mouseDown(ClickTarget target, bool fieldIsEditing);
    // The field's window stopped being the active one.
    void parentWindowDidResignKey() { cancelSuggestions(); }

    // The highlighted row, -1 for none.
    int selectedView() const { return m_selected; }
    void setSelectedView(int row);
    void userSetSelectedView(int row) { setSelectedView(row); }
    // The contact of the highlighted row, null for none or the no-result row.
    std::shared_ptr<BaseNode> selectedSuggestion() const;
    std::shared_ptr<BaseNode> nodeItem(int row) const;

    // The rows' total height (41 per row) and the window's (at most 600).
    int contentHeight() const { return kRowHeight * rowCount(); }
    int windowHeight() const;

    void handleHeadPicDidDownload(const KXHeadPicDidDownload& notice);

    // ---- QAbstractItemModel ----
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The highlighted row changed (-1: none); the view mirrors it as its
    // selection.
    void highlightChanged(int row);

private:
    struct Row {
        std::shared_ptr<BaseNode> node;
        // Read on first use.
        mutable std::optional<QString> name;
        mutable std::optional<std::string> jid;
    };

    const std::string& jidOf(const Row& row) const;
    QImage headImageOf(const std::string& jid) const;

    Services m_services;
    KXUserSearchResultWindow* m_window = nullptr;
    KXSearchFieldView* m_parentTextField = nullptr;
    std::shared_ptr<const KXSearchResultLists> m_results;
    // Empty with m_noResultRow: the single no-result row.
    std::vector<Row> m_rows;
    bool m_noResultRow = false;
    int m_selected = -1;
    // Rows whose picture was shown, by JID: the rows a downloaded picture
    // repaints (the others read it when first shown).
    mutable std::unordered_map<std::string, int> m_viewForKeyCache;
    mutable std::unordered_map<std::string, QImage> m_headCache;
    platform::NotificationCenter::ObserverToken m_headObserver{};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
