#include "app/contacts/kxcontactsparts.h"

#include "app/contacts/kxfriendlistcontroller.h"
#include "app/contacts/kxgrouplistcontroller.h"
#include "app/contacts/kxorganzationcontroller.h"

std::unique_ptr<KXGroupListController> KXContactsParts::makeGroupListController(KXMainWindowController&) {
    kxcontacts::KXGroupListController::Services services;
    services.alerts = m_services.alerts;
    return std::make_unique<kxcontacts::KXGroupListController>(services);
}

namespace {
// A presence burst re-sorts and repaints the lists at most once a frame.
constexpr std::chrono::milliseconds kxContactsPartsSettleInterval{16};
}  // namespace

std::unique_ptr<KXOrganzationController> KXContactsParts::makeOrganzationController(KXMainWindowController&) {
    kxcontacts::KXOrganzationController::Services services;
    services.tree.settleInterval = kxContactsPartsSettleInterval;
    return std::make_unique<kxcontacts::KXOrganzationController>(services);
}

std::unique_ptr<KXFriendListController> KXContactsParts::makeFriendListController(KXMainWindowController&) {
    KXContactTreeModel::Services services;
    services.settleInterval = kxContactsPartsSettleInterval;
    return std::make_unique<kxcontacts::KXFriendListController>(services);
}
