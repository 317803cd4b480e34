#pragma once
// The outline model under the organisation and friend lists: the core's
// node tree as rows, sorted level by level, kept sorted as presences change,
// with the selection, double click and head pictures both lists share.
//
// Rows are snapshots: each row holds its node and the sort keys read from
// it when the row was loaded or its presence last changed. A level's rows
// are taken from its node's children() the first time the level is asked
// for (so a large directory costs only what is opened). A person (isLeaf)
// has no rows below it even though its child list names itself; a node that
// lists itself or one of its ancestors is not shown again below itself.
//
// KXNodePresenceDidChange refreshes the keys of the rows showing that node and
// marks their levels; all changes of one loop turn are settled together on
// the next turn (or, with a settle interval, no sooner than that after the
// previous settling, so a burst costs the view a bounded number of layouts
// and paints a second): only the marked levels are sorted again, stably, and the
// rows that moved are reported with layoutChanged and updated persistent
// indexes, so the view's selection and expansion stay on their rows. Rows
// whose text may have changed (the person and the departments above it
// with their counts) are reported with dataChanged. setRoots() replaces the
// tree with a reset.
//
// visiableItemCache maps a person's JID to the row last handed out for it.
// It holds no node and no tree: entries point at rows of the current tree
// and are dropped with it. A head picture for a JID without a row there
// asks the view to repaint its visible rows (visibleRowsNeedRepaint).
//
// Head pictures are decoded once into a bounded cache (with their grey
// copies); a picture's arrival drops its entry so it is read again.
//
// Main thread only. Deferred work goes through platform::MainLoop.
#include <QAbstractItemModel>
#include <QImage>
#include <QPersistentModelIndex>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/contacts/kxpresenceorder.h"
#include "app/storage/kxstoragenotices.h"
#include "platform/clock.h"
#include "platform/notificationcenter.h"
#include "platform/object.h"

class BaseNode;

// What a contact cell asks of the list that shows it: a person's head
// picture (grey for people who are not reachable), or a null image when
// there is none yet (the cell then draws the stand-in picture).
class KXHeadImageDataDelegate {
public:
    virtual ~KXHeadImageDataDelegate() = default;
    virtual QImage headImageViewJID(const std::string& jid, std::uint64_t chatType, bool grey) = 0;
};

class KXContactTreeModel : public QAbstractItemModel, public KXHeadImageDataDelegate {
    Q_OBJECT

public:
    enum Role {
        // 0 department or group, 1 person.
        KindRole = Qt::UserRole + 1,
        // showname alone ("" when absent).
        NameRole,
        // The signature; an invalid QVariant when the node has none.
        SignatureRole,
        PresenceRole,
        JidRole,
    };
    enum class Kind { Department = 0, Person = 1 };
    static constexpr int kDepartmentRowHeight = 18;
    static constexpr int kPersonRowHeight = 51;

    using RowBefore = bool (*)(const KXContactSortKey&, const KXContactSortKey&);

    struct Services {
        // Reads a stored small head picture (null: none); defaults to
        // KXHeadImageHelper (kind 1), which also asks the core for it.
        std::function<QImage(const std::string& jid)> loadHeadImage;
        // Pictures kept decoded (each with its grey copy once asked for).
        std::size_t pictureCacheSize = 512;
        // The least time between two settlings of presence changes; 0
        // settles on the turn after each change.
        std::chrono::milliseconds settleInterval{0};
    };

    KXContactTreeModel(RowBefore before, Services services, QObject* parent = nullptr);
    ~KXContactTreeModel() override;

    // Replaces the tree (a reset); the top-level rows are these nodes.
    void setRoots(std::vector<std::shared_ptr<BaseNode>> roots);

    std::shared_ptr<BaseNode> nodeAt(const QModelIndex& index) const;
    static Kind kindOf(const QModelIndex& index);
    // 18 for a department or group, 51 for a person.
    static int rowHeight(const QModelIndex& index);
    // The row visiableItemCache holds for jid, or invalid.
    QModelIndex visiableItem(const std::string& jid) const;
    std::size_t visiableItemCacheSize() const { return m_visiableItemCache.size(); }
    std::size_t pictureCacheCount() const { return m_pictures.size(); }
    // Whether presence changes wait to be settled.
    bool settlePending() const { return m_settlePosted; }
    // Rows loaded so far (for the memory figures).
    std::size_t loadedRowCount() const { return m_loadedRows; }

    // ---- what the view reports ----
    void outlineViewSelectionDidChange(const QModelIndex& index);
    // The row selected again after a reset showed the same tree: nothing
    // is told, the selection only stays where it was.
    void restoreSelection(const QModelIndex& index);
    // Acts on the selected row, not the clicked one.
    void doubleClickOutlineView();
    QModelIndex selectedIndex() const { return m_selected; }
    // The selected person, or null: also for the first row (row 0 as
    // shown) and for a department.
    std::shared_ptr<BaseNode> selectedPerson() const;

    // ---- notification handlers (public for the tests' direct calls) ----
    void handlePresenceChange(const KXNodePresenceDidChange& notice);
    void handleHeadPicDidDownload(const KXHeadPicDidDownload& notice);

    // ---- KXHeadImageDataDelegate ----
    QImage headImageViewJID(const std::string& jid, std::uint64_t chatType, bool grey) override;

    // ---- QAbstractItemModel ----
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // A head picture arrived for a JID that no row was handed out for.
    void visibleRowsNeedRepaint();

protected:
    // The selection moved to this node (null: a department or nothing).
    virtual void selectionDidChange(const std::shared_ptr<BaseNode>& person) = 0;
    // Runs task on a later turn unless the model is gone by then.
    void postLater(std::function<void()> task);

private:
    struct Item {
        std::shared_ptr<BaseNode> node;
        Item* parent = nullptr;
        int row = 0;
        KXContactSortKey key;
        bool loaded = false;
        std::vector<std::unique_ptr<Item>> children;
    };
    struct Picture {
        QImage image;
        QImage grey;
        bool greyMade = false;
    };

    Item* itemOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Item* item) const;
    void load(Item* item) const;
    void markNode(const std::shared_ptr<BaseNode>& node);
    // The shown departments above the persons not loaded that changed,
    // walked once for all of them (each department once).
    void markDepartmentsOfUnloaded();
    void settle();
    void sortLevels(const std::vector<Item*>& levels);
    Picture& picture(const std::string& jid);

    RowBefore m_before;
    Services m_services;
    mutable Item m_root;
    mutable std::size_t m_loadedRows = 0;
    mutable std::unordered_multimap<const BaseNode*, Item*> m_itemsByNode;
    mutable std::unordered_map<std::string, Item*> m_visiableItemCache;
    // Changes waiting for the next turn.
    std::unordered_set<Item*> m_changedRows;
    std::unordered_set<Item*> m_dirtyLevels;
    // Persons without a row whose departments' counts may move: at sign-in
    // every online colleague of a large organisation, sharing a few
    // thousand departments.
    std::vector<std::shared_ptr<BaseNode>> m_unloadedChanged;
    bool m_settlePosted = false;
    platform::Clock::time_point m_lastSettle{};
    bool m_settleAll = false;
    // Pictures, most recently used first.
    std::list<std::pair<std::string, Picture>> m_pictureOrder;
    std::unordered_map<std::string, std::list<std::pair<std::string, Picture>>::iterator> m_pictures;
    QPersistentModelIndex m_selected;
    std::vector<platform::NotificationCenter::ObserverToken> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
