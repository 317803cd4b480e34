#pragma once
// The groups tab of the left pane: two header rows, the user's groups under
// the first and the user's discussions under the second, a selection the
// main window follows, double clicks that open chats and a right-click menu
// that leaves a group or a discussion after a confirmation.
//
// The controller is also the rows' item model (one column, two levels). The
// header rows always exist and always report children, also when empty.
// Each row below them is a snapshot (the node, its id and its name) taken
// when the lists are shown; reloadData() brings the rows to the current
// lists on a later turn with removes, moves and inserts, so the view's
// selection and expansion survive a reload.
//
// The lists are the controller's own copies of the service centre's. When
// the core reports a group or discussion as left ("GroupQuit",
// "DiscussQuit"), the controller drops it from the centre's lists and from
// its own before the reload, as no shared array does it for us.
//
// The selection lives here too: the view reports the user's choice with
// outlineViewSelectionDidChange() and mirrors selectionChanged().
//
// The right-click menu keeps the group or discussion it was opened on; its
// action and the confirmation's answer act on that one, whatever the
// selection or a later right click did meanwhile.
//
// Main thread only. Reloads, the selection and double-click notifications
// and the sheets run on a later turn of platform::MainLoop.
//
// It is the main window's group list pane (app/common/kxgrouplistpane.h),
// so the main window's calls reach it once the main window makes this one.
#include <QAbstractItemModel>
#include <QPersistentModelIndex>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/kxgrouplistpane.h"
#include "app/contacts/kxcontactsnotices.h"
#include "platform/notificationcenter.h"
#include "platform/object.h"

class BaseNode;
class KXServiceCenter;
class KXShellAlerts;

// The requests the group list makes of the core. The process's own forwards
// to XmppProxy; tests use a fake.
class KXGroupListCore {
public:
    virtual ~KXGroupListCore() = default;
    virtual void quitDiscussion(const std::string& discussId) = 0;
    virtual void exitGroup(const std::string& groupId) = 0;
};

// The right-click menu as built for one group or discussion.
struct KXGroupListMenu {
    enum class Action { QuitGroup, QuitDiscuss };
    Action action = Action::QuitGroup;
    std::string title;
    int tag = 100;
    // False while the user's own presence kind is offline (6).
    bool enabled = true;
    // The GroupNode or DiscussNode the menu was opened on.
    platform::ObjectRef item;
};

class KXGroupListController : public QAbstractItemModel, public KXGroupListPane {
    Q_OBJECT

public:
    enum Role {
        // 0 header, 1 group, 2 discussion (KXGroupListController::Kind).
        KindRole = Qt::UserRole + 1,
        // groupid or discussid; "" for a header or when absent.
        IdRole,
    };
    enum class Kind { Header = 0, Group = 1, Discussion = 2 };
    static constexpr int kHeaderRowHeight = 18;
    static constexpr int kItemRowHeight = 51;

    struct Services {
        // Defaults to XmppProxy.
        std::shared_ptr<KXGroupListCore> core;
        // Sheets on the main window; none: the application delegate's
        // systemAlert (nothing is shown while there is no delegate).
        KXShellAlerts* alerts = nullptr;
        // The lists' source and the presence kind; defaults to defualtCenter.
        KXServiceCenter* center = nullptr;
    };

    // Makes the header rows and registers the observers (default centre).
    explicit KXGroupListController(QObject* parent = nullptr);
    explicit KXGroupListController(Services services, QObject* parent = nullptr);
    ~KXGroupListController() override;

    // ---- lists ----
    // Store the list; the rows follow on the next reloadData().
    void setGroupList(std::vector<std::shared_ptr<GroupNode>> list) override;
    void setDiscussList(std::vector<std::shared_ptr<DiscussNode>> list) override;
    // The header rows ("group" and "discuss" as their shown names).
    const std::shared_ptr<BaseNode>& groupNode() const { return m_groupNode; }
    const std::shared_ptr<BaseNode>& discussNode() const { return m_discussNode; }
    // Takes both lists from the service centre and reloads. The view calls
    // it once it shows the model.
    void loadgroupData();
    // Brings the rows to the lists on a later turn.
    void reloadData();

    // ---- what the view reports ----
    // The selection moved to index (invalid: none).
    void outlineViewSelectionDidChange(const QModelIndex& index);
    // A double click: acts on the selected row, not the clicked one.
    void doubleClickOutlineView();
    // A right click on index (invalid: outside the rows or column 0). Drops
    // the previous menu; builds and answers the menu of a group or
    // discussion row, null for a header or no row. The selection stays.
    const KXGroupListMenu* rightMouseDown(const QModelIndex& index);
    const KXGroupListMenu* itemMenu() const { return m_itemMenu.get(); }
    // The menu's actions, on the item the menu was opened on.
    void quitGroup();
    void quitDiscuss();
    // A sheet on the main window on a later turn: message "system Message",
    // the right button the default (answers 1), no left button when
    // leftButton is empty. A completion arriving after the controller is
    // gone is dropped.
    void systemAlert(const std::string& text, const std::string& leftButton, const std::string& rightButton,
                     std::function<void(int returnCode)> completionHandler);

    // ---- what the main window asks ----
    // The selected group or discussion, or null (also for a header). Keeps
    // the selected row's item as selectItem().
    platform::ObjectRef selectedItem() const override;
    const platform::ObjectRef& selectItem() const { return m_selectItem; }
    QModelIndex selectedIndex() const { return m_selected; }

    // ---- rows ----
    // The header (BaseNode), GroupNode or DiscussNode of a row; null for an
    // invalid index.
    platform::ObjectRef itemAt(const QModelIndex& index) const;
    static Kind kindOf(const QModelIndex& index);
    // 18 for a header, 51 otherwise.
    static int rowHeight(const QModelIndex& index);

    // ---- notification handlers (public for the tests' direct calls) ----
    void HandlGroupQuitQuit(const KXGroupDidQuit& notice);
    void HandleDiscussQuit(const KXDiscussDidQuit& notice);

    // ---- QAbstractItemModel ----
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The selection the view shows, when the controller changed it (an
    // invalid index: none).
    void selectionChanged(const QModelIndex& index);

private:
    struct Row {
        platform::ObjectRef node;
        std::optional<std::string> id;
        std::optional<std::string> name;
    };
    using Rows = std::vector<Row>;

    void applyLists();
    void applySection(int section, Rows target);
    void handleQuit(const std::string& id, Kind kind);
    std::uint64_t currentkind() const;
    const Row* rowAt(const QModelIndex& index) const;

    Services m_services;
    std::shared_ptr<BaseNode> m_groupNode;
    std::shared_ptr<BaseNode> m_discussNode;
    // Rows shown under each header: [0] groups, [1] discussions.
    Rows m_rows[2];
    std::unique_ptr<KXGroupListMenu> m_itemMenu;
    mutable platform::ObjectRef m_selectItem;
    QPersistentModelIndex m_selected;
    std::vector<platform::NotificationCenter::ObserverToken> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
