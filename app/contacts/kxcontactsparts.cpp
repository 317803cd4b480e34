#include "app/contacts/kxcontactsparts.h"

#include "app/contacts/kxfriendlistcontroller.h"
#include "app/contacts/kxgrouplistcontroller.h"
#include "app/contacts/kxorganzationcontroller.h"

std::unique_ptr<KXGroupListController> KXContactsParts::makeGroupListController(KXMainWindowController&) {
    kxcontacts::KXGroupListController::Services services;
    services.alerts = m_services.alerts;
    return std::make_unique<kxcontacts::KXGroupListController>(services);
}

std::unique_ptr<KXOrganzationController> KXContactsParts::makeOrganzationController(KXMainWindowController&) {
    return std::make_unique<kxcontacts::KXOrganzationController>();
}

std::unique_ptr<KXFriendListController> KXContactsParts::makeFriendListController(KXMainWindowController&) {
    return std::make_unique<kxcontacts::KXFriendListController>();
}
