#pragma once
// The contacts side's controllers as the main window controller makes them:
// the organisation, groups and discussions, friends, search, member list,
// cards and own-profile window in place of the main window's stand-ins.
// Set as KXMainWindowController::Environment::parts before the controller
// is made.
#include <functional>
#include <memory>

#include "app/common/kxmainwindowparts.h"

class KXContactData;
class KXShellAlerts;

class KXContactsParts : public KXMainWindowParts {
public:
    struct Services {
        // Sheets on the main window; null: the application delegate's own.
        KXShellAlerts* alerts = nullptr;
        // Shows a member's card; null: the shared card window.
        std::function<void(const std::shared_ptr<KXContactData>&)> showMemberCard;
    };

    KXContactsParts() = default;
    explicit KXContactsParts(Services services) : m_services(services) {}

    std::unique_ptr<KXGroupListPane> makeGroupListController(KXMainWindowController& owner) override;
    std::unique_ptr<KXMemberListPane> makeMemberListController(KXMainWindowController& owner) override;
    std::unique_ptr<KXBuddyInfoPane> makeBuddyInfoViewController(KXMainWindowController& owner) override;
    std::unique_ptr<KXUserInfoPane> makeUserInfoWindowController(KXMainWindowController& owner) override;
    std::unique_ptr<KXAppInfoPane> makeAppInfoViewController(KXMainWindowController& owner) override;
    std::unique_ptr<KXOrganzationPane> makeOrganzationController(KXMainWindowController& owner) override;
    std::unique_ptr<KXFriendListPane> makeFriendListController(KXMainWindowController& owner) override;
    std::unique_ptr<KXSearchPane> makeSearchController(KXMainWindowController& owner) override;

    const Services& services() const { return m_services; }

private:
    Services m_services;
};
