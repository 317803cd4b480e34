/*
 * Supplies the outline with the organisation's row order and root nodes, and turns each change of
 * its selection into a notice. A selected person also becomes the pane's selected item, and the
 * vCard is requested if the signature is missing.
 */
#include "app/contacts/kxorganzationcontroller.h"

#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/services/kxcontactservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/model/basenode.h"
#include "platform/notice.h"

KXOrganzationController::KXOrganzationController(QObject* parent) : KXOrganzationController(Services{}, parent) {}

KXOrganzationController::KXOrganzationController(Services services, QObject* parent)
    : KXContactTreeModel(&kxOrganzationRowBefore, std::move(services.tree), parent),
      m_getVCardInfo(std::move(services.getVCardInfo)) {
    // A function passed in by the caller is kept. The default looks the service up at each call,
    // not when the controller is built.
    if (!m_getVCardInfo)
        m_getVCardInfo = [](const std::string& jid) {
            KXServiceCenter::defualtCenter().getService<KXContactService>()->getVCardInfo(jid);
        };
}

void KXOrganzationController::setOrganzationList(std::vector<std::shared_ptr<BaseNode>> list) {
    // The pane gets a copy first, because the next line moves the list away.
    KXOrganzationPane::setOrganzationList(list);
    setRoots(std::move(list));
}

platform::ObjectRef KXOrganzationController::selectedItem() const { return selectedPerson(); }

void KXOrganzationController::selectionDidChange(const std::shared_ptr<BaseNode>& person) {
    setSelectedItem(person);
    if (!person) {
        platform::post(platform::NotificationCenter::defaultCenter(), KXOrganzationListSelectionDidChange{});
        return;
    }
    // The lambda holds a shared pointer, so the person outlives a rebuild of the tree before the
    // later turn.
    postLater([person] {
        platform::post(platform::NotificationCenter::defaultCenter(), KXOrganzationListSelectionDidChange{person});
    });
    if (!person->signature()) {
        if (auto jid = person->jid()) m_getVCardInfo(*jid);
    }
}
