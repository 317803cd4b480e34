#include "app/main/kxmainwindowparts.h"

#include "app/main/kxappinfoviewcontroller.h"
#include "app/main/kxbuddyinfoviewcontroller.h"
#include "app/main/kxchattingviewcontroller.h"
#include "app/main/kxfriendlistcontroller.h"
#include "app/main/kxgrouplistcontroller.h"
#include "app/main/kxmemberlistcontroller.h"
#include "app/main/kxorganzationcontroller.h"
#include "app/main/kxsearchcontroller.h"
#include "app/main/kxuserinfowindowcontroller.h"

std::unique_ptr<KXOrganzationController> KXMainWindowParts::makeOrganzationController(KXMainWindowController&) {
    return std::make_unique<KXOrganzationController>();
}

std::unique_ptr<KXGroupListController> KXMainWindowParts::makeGroupListController(KXMainWindowController&) {
    return std::make_unique<KXGroupListController>();
}

std::unique_ptr<KXFriendListController> KXMainWindowParts::makeFriendListController(KXMainWindowController&) {
    return std::make_unique<KXFriendListController>();
}

std::unique_ptr<KXMemberListController> KXMainWindowParts::makeMemberListController(KXMainWindowController&) {
    return std::make_unique<KXMemberListController>();
}

std::unique_ptr<KXBuddyInfoViewController> KXMainWindowParts::makeBuddyInfoViewController(KXMainWindowController&) {
    return std::make_unique<KXBuddyInfoViewController>();
}

std::unique_ptr<KXSearchController> KXMainWindowParts::makeSearchController(KXMainWindowController&) {
    return std::make_unique<KXSearchController>();
}

std::unique_ptr<KXAppInfoViewController> KXMainWindowParts::makeAppInfoViewController(KXMainWindowController&) {
    return std::make_unique<KXAppInfoViewController>();
}

std::unique_ptr<KXUserInfoWindowController> KXMainWindowParts::makeUserInfoWindowController(KXMainWindowController&) {
    return std::make_unique<KXUserInfoWindowController>();
}

std::unique_ptr<KXChattingViewController> KXMainWindowParts::makeChattingViewController(KXMainWindowController&) {
    return std::make_unique<KXChattingViewController>();
}
