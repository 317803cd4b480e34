/*
 * Builds a default pane for each child controller the main window asks for. Every maker ignores
 * the window it is given and hands a new object to the caller, who owns it through the unique_ptr.
 * Nothing is shared between the makers, so their order does not matter here, and a subclass can
 * override some of them and inherit the rest.
 */
#include "app/common/kxmainwindowparts.h"

#include "app/common/kxappinfopane.h"
#include "app/common/kxbuddyinfopane.h"
#include "app/common/kxchattingpane.h"
#include "app/common/kxfriendlistpane.h"
#include "app/common/kxgrouplistpane.h"
#include "app/common/kxmemberlistpane.h"
#include "app/common/kxorganzationpane.h"
#include "app/common/kxsearchpane.h"
#include "app/common/kxuserinfopane.h"

// The pane classes are only declared in the header, so their own headers are included above:
// make_unique needs the full type, as does the conversion of a derived pane's pointer in an
// override.
std::unique_ptr<KXOrganzationPane> KXMainWindowParts::makeOrganzationController(KXMainWindowController&) {
    return std::make_unique<KXOrganzationPane>();
}

std::unique_ptr<KXGroupListPane> KXMainWindowParts::makeGroupListController(KXMainWindowController&) {
    return std::make_unique<KXGroupListPane>();
}

std::unique_ptr<KXFriendListPane> KXMainWindowParts::makeFriendListController(KXMainWindowController&) {
    return std::make_unique<KXFriendListPane>();
}

std::unique_ptr<KXMemberListPane> KXMainWindowParts::makeMemberListController(KXMainWindowController&) {
    return std::make_unique<KXMemberListPane>();
}

std::unique_ptr<KXBuddyInfoPane> KXMainWindowParts::makeBuddyInfoViewController(KXMainWindowController&) {
    return std::make_unique<KXBuddyInfoPane>();
}

std::unique_ptr<KXSearchPane> KXMainWindowParts::makeSearchController(KXMainWindowController&) {
    return std::make_unique<KXSearchPane>();
}

std::unique_ptr<KXAppInfoPane> KXMainWindowParts::makeAppInfoViewController(KXMainWindowController&) {
    return std::make_unique<KXAppInfoPane>();
}

std::unique_ptr<KXUserInfoPane> KXMainWindowParts::makeUserInfoWindowController(KXMainWindowController&) {
    return std::make_unique<KXUserInfoPane>();
}

std::unique_ptr<KXChattingPane> KXMainWindowParts::makeChattingViewController(KXMainWindowController&) {
    return std::make_unique<KXChattingPane>();
}
