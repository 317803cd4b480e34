/*
 * Feeds the friend list to the contact tree as its roots and turns a selected person into a
 * notification posted on a later turn.
 */
#include "app/contacts/kxfriendlistcontroller.h"

#include "app/contacts/kxcontactsnotices.h"
#include "core/model/basenode.h"
#include "platform/notice.h"

KXFriendListController::KXFriendListController(QObject* parent)
    : KXFriendListController(KXContactTreeModel::Services{}, parent) {}

KXFriendListController::KXFriendListController(KXContactTreeModel::Services services, QObject* parent)
    : KXContactTreeModel(&kxFriendRowBefore, std::move(services), parent) {}

void KXFriendListController::setFriendList(std::vector<std::shared_ptr<BaseNode>> list) {
    // The pane is handed the list before the move below; in the other order it would receive a
    // moved-from vector.
    KXFriendListPane::setFriendList(list);
    setRoots(std::move(list));
}

platform::ObjectRef KXFriendListController::selectedItem() const { return selectedPerson(); }

void KXFriendListController::selectionDidChange(const std::shared_ptr<BaseNode>& person) {
    setSelectedItem(person);
    if (!person) return;
    postLater([person] {
        platform::post(platform::NotificationCenter::defaultCenter(), KXFriendListSelectionDidChange{person});
    });
}
