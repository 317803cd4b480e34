#include "app/main/widgets/kxcontactsviews.h"

#include "app/contacts/kxappinfoviewcontroller.h"
#include "app/contacts/kxbuddyinfoviewcontroller.h"
#include "app/contacts/kxcontactinfowindowcontroller.h"
#include "app/contacts/kxfriendlistcontroller.h"
#include "app/contacts/kxgrouplistcontroller.h"
#include "app/contacts/kxmemberlistcontroller.h"
#include "app/contacts/kxorganzationcontroller.h"
#include "app/contacts/kxsearchcontroller.h"
#include "app/contacts/kxuserinfowindowcontroller.h"
#include "app/contacts/widgets/kxappinfoviewwidget.h"
#include "app/contacts/widgets/kxbuddyinfoviewwidget.h"
#include "app/contacts/widgets/kxcontactinfowindowwidget.h"
#include "app/contacts/widgets/kxmemberlistview.h"
#include "app/contacts/widgets/kxorganzationlistview.h"
#include "app/contacts/widgets/kxsearchfieldadapter.h"
#include "app/contacts/widgets/kxuserinfowindowwidget.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/widgets/kxmainleftview.h"
#include "app/main/widgets/kxmainrightviewwidget.h"
#include "app/main/widgets/kxmainwindow.h"

void kxInstallContactsViews(KXMainWindow& window, KXMainWindowController& controller) {
    kxInstallContactsListViews(window, controller);
    KXMainRightViewWidget* right = window.mainRightView();
    if (auto* pane = dynamic_cast<KXBuddyInfoViewController*>(&controller.buddyInfoViewCtrl()); pane && right)
        right->setContentView(KXMainRightViewDisplay::Content::ContactCard, new KXBuddyInfoViewWidget(*pane, right));
    if (auto* card = dynamic_cast<KXAppInfoViewController*>(&controller.appInfoCtrl()); card && right)
        right->setContentView(KXMainRightViewDisplay::Content::AppInfo, new KXAppInfoViewWidget(*card, right));
    if (auto* members = dynamic_cast<KXMemberListController*>(&controller.memberListCtrl()); members && right)
        right->setContentView(KXMainRightViewDisplay::Content::MemberList, new KXMemberListView(*members));
    // Windows of their own, going with the main window.
    if (auto* profile = dynamic_cast<KXUserInfoWindowController*>(&controller.userInfoCtrl()))
        new KXUserInfoWindowWidget(*profile, &window);
    new KXContactInfoWindowWidget(KXContactInfoWindowController::shareinstance(), &window);
    if (auto* search = dynamic_cast<KXSearchController*>(&controller.userSearchCtrl()))
        kxInstallSearchField(window.searchField(), search);
}

void kxInstallContactsListViews(KXMainWindow& window, KXMainWindowController& controller) {
    KXMainLeftView* left = window.mainLeftView();
    if (!left) return;
    if (auto* org = dynamic_cast<KXOrganzationController*>(&controller.organzationCtrl())) {
        auto* outline = new KXContactListOutline(*org);
        outline->setObjectName(QStringLiteral("organzationOutline"));
        left->setTabView(0, new KXOrganzationListView(outline));
    }
    if (auto* groups = dynamic_cast<KXGroupListController*>(&controller.groupsCtrl())) {
        auto* outline = new KXGroupListOutline(*groups);
        outline->setObjectName(QStringLiteral("groupOutline"));
        left->setTabView(1, new KXOrganzationListView(outline));
        groups->loadgroupData();
    }
    if (auto* friends = dynamic_cast<KXFriendListController*>(&controller.friendsCtrl())) {
        auto* outline = new KXContactListOutline(*friends);
        outline->setObjectName(QStringLiteral("friendOutline"));
        left->setTabView(2, new KXOrganzationListView(outline));
    }
}
