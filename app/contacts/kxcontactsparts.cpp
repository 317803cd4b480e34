/*
 * Builds the contacts panes for the main window: each call makes a new controller and hands its
 * ownership to the caller as a pane interface. The main window controller passed in goes unused by
 * these factories; where a controller takes services, they are filled from the stored settings or
 * from a constant. The factories change no shared state, so they can be called in whatever order
 * and more than once.
 */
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

std::unique_ptr<KXGroupListPane> KXContactsParts::makeGroupListController(KXMainWindowController&) {
    KXGroupListController::Services services;
    // Copied as a bare pointer, null included: nothing here keeps the alerts object alive.
    services.alerts = m_services.alerts;
    return std::make_unique<KXGroupListController>(services);
}

std::unique_ptr<KXMemberListPane> KXContactsParts::makeMemberListController(KXMainWindowController&) {
    KXMemberListController::Services services;
    // A member's card goes to the application's card window unless the
    // maker was given another.
    services.showCard =
        m_services.showMemberCard ? m_services.showMemberCard : [](const std::shared_ptr<KXContactData>& record) {
            KXContactInfoWindowController::showCard(record);
        };
    // showCard holds a copy of the given function, or a lambda that captures nothing, so calling
    // it needs nothing from this object.
    return std::make_unique<KXMemberListController>(services);
}

std::unique_ptr<KXBuddyInfoPane> KXContactsParts::makeBuddyInfoViewController(KXMainWindowController&) {
    return std::make_unique<KXBuddyInfoViewController>();
}

std::unique_ptr<KXUserInfoPane> KXContactsParts::makeUserInfoWindowController(KXMainWindowController&) {
    return std::make_unique<KXUserInfoWindowController>();
}

std::unique_ptr<KXAppInfoPane> KXContactsParts::makeAppInfoViewController(KXMainWindowController&) {
    return std::make_unique<KXAppInfoViewController>();
}

namespace {
// A presence burst re-sorts and repaints the lists at most once a frame.
constexpr std::chrono::milliseconds kxContactsPartsSettleInterval{16};
}  // namespace

std::unique_ptr<KXOrganzationPane> KXContactsParts::makeOrganzationController(KXMainWindowController&) {
    KXOrganzationController::Services services;
    services.tree.settleInterval = kxContactsPartsSettleInterval;
    return std::make_unique<KXOrganzationController>(services);
}

std::unique_ptr<KXFriendListPane> KXContactsParts::makeFriendListController(KXMainWindowController&) {
    KXContactTreeModel::Services services;
    // 1000 / 16 allows about 62 settlings a second at most; the default of 0 would set no such
    // bound.
    services.settleInterval = kxContactsPartsSettleInterval;
    return std::make_unique<KXFriendListController>(services);
}

std::unique_ptr<KXSearchPane> KXContactsParts::makeSearchController(KXMainWindowController&) {
    return std::make_unique<KXSearchController>();
}
