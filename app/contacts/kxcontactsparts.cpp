#include "app/contacts/kxcontactsparts.h"

#include "app/contacts/kxgrouplistcontroller.h"
#include "app/contacts/kxmemberlistcontroller.h"

std::unique_ptr<KXGroupListController> KXContactsParts::makeGroupListController(KXMainWindowController&) {
    kxcontacts::KXGroupListController::Services services;
    services.alerts = m_services.alerts;
    return std::make_unique<kxcontacts::KXGroupListController>(services);
}

std::unique_ptr<KXMemberListController> KXContactsParts::makeMemberListController(KXMainWindowController&) {
    kxcontacts::KXMemberListController::Services services;
    services.showCard = m_services.showMemberCard;
    return std::make_unique<kxcontacts::KXMemberListController>(services);
}
