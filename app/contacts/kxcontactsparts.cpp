#include "app/contacts/kxcontactsparts.h"

#include "app/contacts/kxgrouplistcontroller.h"
#include "app/contacts/kxsearchcontroller.h"

std::unique_ptr<KXGroupListController> KXContactsParts::makeGroupListController(KXMainWindowController&) {
    kxcontacts::KXGroupListController::Services services;
    services.alerts = m_services.alerts;
    return std::make_unique<kxcontacts::KXGroupListController>(services);
}

std::unique_ptr<KXSearchController> KXContactsParts::makeSearchController(KXMainWindowController&) {
    return std::make_unique<kxcontacts::KXSearchController>();
}
