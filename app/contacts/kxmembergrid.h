#pragma once
// The members of one group or discussion as a grid of tiles (head picture
// and nickname), shared by the right pane's member list and the chat pane's
// member list. It is the tiles' item model (one column, one row per tile)
// and owns the grid's selection model, which the list view takes over.
//
// Setting a group or discussion shows the members the core already holds
// and asks the core for fresh details; the tiles are rebuilt when details
// arrive ("XmppProxyDidQueryGroupMember", "XmppProxyDidQueryDiscussMember",
// whichever group or discussion they are for) and when "reflushitem" names
// the shown one, which also asks again. Each tile is a snapshot (member,
// JID, nick, small head picture) taken when the tiles are built; the member
// list is read in its own (JID) order, at most `limit` tiles.
//
// Selecting a tile opens that member's card on a later turn of
// platform::MainLoop, for the group or discussion shown when the tile was
// chosen, and clears the selection there; clearing opens nothing. A double
// click on a tile shows its member's card again on a later turn: its first
// press opened the card, and its second, a press on the window under the
// card, had the desktop take the keyboard back from it.
//
// "headPicDidDownload" for a member of the shown item (looked up in the
// item's own member list) gives that member's tile the new picture.
//
// Main thread only.
#include <QAbstractListModel>
#include <QImage>
#include <QItemSelectionModel>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/kxstoragenotices.h"
#include "platform/notificationcenter.h"
#include "platform/object.h"

class KXContactData;

// The requests the member lists make of the core. The process's own forwards
// to XmppProxy; tests use a fake.
class KXMemberListCore {
public:
    virtual ~KXMemberListCore() = default;
    virtual void requestGroupConfig(const std::string& groupId) = 0;
    virtual void requestDiscussDetail(const std::string& discussId) = 0;
};

class KXMemberGrid : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        // The member's JID ("" when absent).
        JidRole = Qt::UserRole + 1,
        // The member's small head picture as a QImage; null while the
        // member has none (the view draws "head_geren_big").
        HeadImageRole,
    };
    // No limit on the number of tiles.
    static constexpr int kAllMembers = -1;

    struct Services {
        // Defaults to XmppProxy.
        std::shared_ptr<KXMemberListCore> core;
        // The card record of a member: (group or discussion id, type 2 group
        // / 1 discussion, member JID). Defaults to the contact service's
        // getContactWithJid with the member flag.
        std::function<std::shared_ptr<KXContactData>(const std::string& id, std::uint64_t type,
                                                     const std::string& memberJid)>
            contactRecord;
        // Gives the record to the shared card window and shows it. Until it
        // is set nothing is shown (the selection is still cleared).
        std::function<void(const std::shared_ptr<KXContactData>& contact)> showCard;
        // A member's small head picture, null while none is stored. Defaults
        // to KXHeadImageHelper (which also asks for a missing one).
        std::function<QImage(const std::string& jid)> headImage;
    };

    KXMemberGrid(Services services, int limit, QObject* parent = nullptr);
    ~KXMemberGrid() override;

    // The GroupNode or DiscussNode shown, or null.
    const platform::ObjectRef& shownItem() const { return m_shownItem; }
    // Shows the item's members, asks the core for its details (when it has
    // a non-empty id) and, for a group or discussion, its name lines. Null or any
    // other object: no tiles, no request.
    void showMemberList(const platform::ObjectRef& item);
    // The members of the shown item, in member-list order, at most `limit`.
    platform::ObjectRef memberAt(int row) const;
    std::vector<platform::ObjectRef> members() const;
    int limit() const { return m_limit; }

    // The grid's selection (one tile); the view shows this one.
    QItemSelectionModel* selectionModel() { return &m_selection; }

    void setShowCard(std::function<void(const std::shared_ptr<KXContactData>&)> showCard) {
        m_services.showCard = std::move(showCard);
    }

    // Posts "openChat" (KXOpenChat) with the shown item.
    void onOpenChat();
    // A double click on the tile of `row`: its member's card shown again,
    // in front, on a later turn. A row without a member shows nothing.
    void showCardAgain(int row);

    // Objects kept by member JID for members without a small head picture
    // yet; empty when made. KXMemberListController::imageWithJID writes it.
    const std::map<std::string, platform::ObjectRef>& memberViewCache() const { return m_memberViewCache; }

    // ---- notification handlers (public for the tests' direct calls) ----
    void handleXmppProxyDidQueryMember();
    void handleReflushitem(const KXGroupItemNeedReflush& notice);
    void handleHeadPicDidDownload(const KXHeadPicDidDownload& notice);

    // ---- QAbstractItemModel ----
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    // A tile was chosen (its member) or the selection emptied (null).
    virtual void memberChosen(const platform::ObjectRef& member) { (void)member; }
    // After the shown item changed (also to null).
    virtual void itemShown() {}
    // The member's small head picture as the services give it; null while
    // none is stored.
    QImage headImage(const std::string& jid) const { return m_services.headImage(jid); }
    void keepMemberView(const std::string& jid, platform::ObjectRef data) { m_memberViewCache[jid] = std::move(data); }

private:
    struct Tile {
        platform::ObjectRef member;
        std::optional<std::string> jid;
        std::optional<std::string> nick;
        QImage headImage;
    };

    void reloadTiles();
    void requestDetails();
    void selectionDidChange();
    void openCard(const platform::ObjectRef& item, const platform::ObjectRef& member);

    Services m_services;
    int m_limit;
    platform::ObjectRef m_shownItem;
    std::vector<Tile> m_tiles;
    std::map<std::string, platform::ObjectRef> m_memberViewCache;
    QItemSelectionModel m_selection;
    std::vector<platform::NotificationCenter::ObserverToken> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
