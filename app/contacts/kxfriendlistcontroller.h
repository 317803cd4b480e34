#pragma once
// The friend tab: the user's contact groups other than the directory, each
// with its people, as an outline (KXContactTreeModel) sorted by presence
// alone: online, SMS online, offline, away, busy, be right back, chat,
// none, then appear offline (groups carry presence 0 and keep their order).
//
// Selecting a person posts KXFriendListSelectionDidChange on a later turn
// with the person; a group row or no selection posts nothing and no vCard
// is asked for. A double click on a person posts "openChat" on a later
// turn.
//
// It is the main window's friend list pane (app/common/kxfriendlistpane.h).
#include "app/common/kxfriendlistpane.h"
#include "app/contacts/kxcontacttreemodel.h"

class KXFriendListController : public KXContactTreeModel, public KXFriendListPane {
    Q_OBJECT

public:
    explicit KXFriendListController(QObject* parent = nullptr);
    explicit KXFriendListController(KXContactTreeModel::Services services, QObject* parent = nullptr);

    void setFriendList(std::vector<std::shared_ptr<BaseNode>> list) override;
    platform::ObjectRef selectedItem() const override;

protected:
    void selectionDidChange(const std::shared_ptr<BaseNode>& person) override;
};
