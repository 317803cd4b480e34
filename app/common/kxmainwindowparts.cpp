#include "app/common/kxmainwindowparts.h"

#include "app/common/kxappinfoviewcontroller.h"
#include "app/common/kxbuddyinfoviewcontroller.h"
#include "app/common/kxchattingviewcontroller.h"
#include "app/common/kxfriendlistcontroller.h"
#include "app/common/kxgrouplistcontroller.h"
#include "app/common/kxmemberlistcontroller.h"
#include "app/common/kxorganzationcontroller.h"
#include "app/common/kxsearchcontroller.h"
#include "app/common/kxuserinfowindowcontroller.h"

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
