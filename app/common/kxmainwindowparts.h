#pragma once
// Makes the main window controller's child controllers of the contacts side
// and the right pane. This one makes the stand-ins of the kit, which keep
// what they are given; the contacts views (app/contacts) and the chat views
// (app/chat) supply makers of the real ones through
// KXMainWindowController::Environment::parts.
#include <memory>

class KXAppInfoPane;
class KXBuddyInfoPane;
class KXChattingPane;
class KXFriendListPane;
class KXGroupListPane;
class KXMainWindowController;
class KXMemberListPane;
class KXOrganzationPane;
class KXSearchPane;
class KXUserInfoPane;

class KXMainWindowParts {
public:
    virtual ~KXMainWindowParts() = default;
    // Each is called once, while `owner` is being constructed: only its
    // address may be kept.
    virtual std::unique_ptr<KXOrganzationPane> makeOrganzationController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXGroupListPane> makeGroupListController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXFriendListPane> makeFriendListController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXMemberListPane> makeMemberListController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXBuddyInfoPane> makeBuddyInfoViewController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXSearchPane> makeSearchController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXAppInfoPane> makeAppInfoViewController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXUserInfoPane> makeUserInfoWindowController(KXMainWindowController& owner);
    virtual std::unique_ptr<KXChattingPane> makeChattingViewController(KXMainWindowController& owner);
};
