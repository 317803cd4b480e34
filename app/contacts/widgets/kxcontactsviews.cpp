#include "app/contacts/widgets/kxcontactsviews.h"

#include "app/contacts/kxfriendlistcontroller.h"
#include "app/contacts/kxgrouplistcontroller.h"
#include "app/contacts/kxorganzationcontroller.h"
#include "app/contacts/widgets/kxorganzationlistview.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/widgets/kxmainleftview.h"
#include "app/main/widgets/kxmainwindow.h"

void kxInstallContactsViews(KXMainWindow& window, KXMainWindowController& controller) {
    (void)window;
    (void)controller;
    kxInstallContactsListViews(window, controller);
}

void kxInstallContactsListViews(KXMainWindow& window, KXMainWindowController& controller) {
    KXMainLeftView* left = window.mainLeftView();
    if (!left) return;
    if (auto* org = dynamic_cast<kxcontacts::KXOrganzationController*>(&controller.organzationCtrl())) {
        auto* outline = new KXContactListOutline(*org);
        outline->setObjectName(QStringLiteral("organzationOutline"));
        left->setTabView(0, new KXOrganzationListView(outline));
    }
    if (auto* groups = dynamic_cast<kxcontacts::KXGroupListController*>(&controller.groupsCtrl())) {
        auto* outline = new KXGroupListOutline(*groups);
        outline->setObjectName(QStringLiteral("groupOutline"));
        left->setTabView(1, new KXOrganzationListView(outline));
        groups->loadgroupData();
    }
    if (auto* friends = dynamic_cast<kxcontacts::KXFriendListController*>(&controller.friendsCtrl())) {
        auto* outline = new KXContactListOutline(*friends);
        outline->setObjectName(QStringLiteral("friendOutline"));
        left->setTabView(2, new KXOrganzationListView(outline));
    }
}
