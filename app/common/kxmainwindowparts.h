#pragma once
// Makes the main window controller's child controllers of the contacts side
// and the right pane. This one makes the stand-ins of the kit, which keep
// what they are given; the contacts views (app/contacts) and the chat views
// (app/chat) supply makers of the real ones through
// KXMainWindowController::Environment::parts.
#include <memory>

class KXAppInfoViewController;
class KXBuddyInfoViewController;
class KXChattingViewController;
class KXFriendListController;
class KXGroupListController;
class KXMainWindowController;
class KXMemberListController;
class KXOrganzationController;
class KXSearchController;
class KXUserInfoWindowController;

class KXMainWindowParts {
public:
    virtual ~KXMainWindowParts() = default;
    // Each is called once, while `owner` is being constructed: only its
    // address may be kept.
    virtual std::unique_ptr<KXOrganzationController> makeOrganzationController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXGroupListController> makeGroupListController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXFriendListController> makeFriendListController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXMemberListController> makeMemberListController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXBuddyInfoViewController> makeBuddyInfoViewController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXSearchController> makeSearchController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXAppInfoViewController> makeAppInfoViewController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXUserInfoWindowController> makeUserInfoWindowController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXChattingViewController> makeChattingViewController(KXMainWindowController& owner);
};
