#include "app/contacts/kxcontactsparts.h"

#include <chrono>

#include "app/contacts/kxappinfoviewcontroller.h"
#include "app/contacts/kxbuddyinfoviewcontroller.h"
#include "app/contacts/kxcontactinfowindowcontroller.h"
#include "app/contacts/kxfriendlistcontroller.h"
#include "app/contacts/kxgrouplistcontroller.h"
#include "app/contacts/kxmemberlistcontroller.h"
#include "app/contacts/kxorganzationcontroller.h"
#include "app/contacts/kxsearchcontroller.h"
#include "app/contacts/kxuserinfowindowcontroller.h"

std::unique_ptr<KXGroupListController> KXContactsParts::makeGroupListController(KXMainWindowController&) {
    kxcontacts::KXGroupListController::Services services;
    services.alerts = m_services.alerts;
    return std::make_unique<kxcontacts::KXGroupListController>(services);
}

std::unique_ptr<KXMemberListController> KXContactsParts::makeMemberListController(KXMainWindowController&) {
    kxcontacts::KXMemberListController::Services services;
    // A member's card goes to the application's card window unless the
    // maker was given another.
    services.showCard =
        m_services.showMemberCard ? m_services.showMemberCard : [](const std::shared_ptr<KXContactData>& record) {
            KXContactInfoWindowController::showCard(record);
        };
    return std::make_unique<kxcontacts::KXMemberListController>(services);
}

std::unique_ptr<KXBuddyInfoViewController> KXContactsParts::makeBuddyInfoViewController(KXMainWindowController&) {
    return std::make_unique<kxcontacts::KXBuddyInfoViewController>();
}

std::unique_ptr<KXUserInfoWindowController> KXContactsParts::makeUserInfoWindowController(KXMainWindowController&) {
    return std::make_unique<kxcontacts::KXUserInfoWindowController>();
}

std::unique_ptr<KXAppInfoViewController> KXContactsParts::makeAppInfoViewController(KXMainWindowController&) {
    return std::make_unique<kxcontacts::KXAppInfoViewController>();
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

std::unique_ptr<KXSearchController> KXContactsParts::makeSearchController(KXMainWindowController&) {
    return std::make_unique<kxcontacts::KXSearchController>();
}
