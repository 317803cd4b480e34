#include "app/contacts/widgets/kxcontactsviews.h"

#include "app/contacts/kxappinfoviewcontroller.h"
#include "app/contacts/kxbuddyinfoviewcontroller.h"
#include "app/contacts/kxcontactinfowindowcontroller.h"
#include "app/contacts/kxmemberlistcontroller.h"
#include "app/contacts/kxuserinfowindowcontroller.h"
#include "app/contacts/widgets/kxappinfoviewwidget.h"
#include "app/contacts/widgets/kxbuddyinfoviewwidget.h"
#include "app/contacts/widgets/kxcontactinfowindowwidget.h"
#include "app/contacts/widgets/kxmemberlistview.h"
#include "app/contacts/widgets/kxuserinfowindowwidget.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/widgets/kxmainrightviewwidget.h"
#include "app/main/widgets/kxmainwindow.h"

void kxInstallContactsViews(KXMainWindow& window, KXMainWindowController& controller) {
    KXMainRightViewWidget* right = window.mainRightView();
    if (auto* pane = dynamic_cast<kxcontacts::KXBuddyInfoViewController*>(&controller.buddyInfoViewCtrl());
        pane && right)
        right->setContentView(KXMainRightViewDisplay::Content::ContactCard, new KXBuddyInfoViewWidget(*pane, right));
    if (auto* card = dynamic_cast<kxcontacts::KXAppInfoViewController*>(&controller.appInfoCtrl()); card && right)
        right->setContentView(KXMainRightViewDisplay::Content::AppInfo, new KXAppInfoViewWidget(*card, right));
    // Windows of their own, going with the main window.
    if (auto* profile = dynamic_cast<kxcontacts::KXUserInfoWindowController*>(&controller.userInfoCtrl()))
        new KXUserInfoWindowWidget(*profile, &window);
    new KXContactInfoWindowWidget(KXContactInfoWindowController::shareinstance(), &window);
    if (auto* members = dynamic_cast<kxcontacts::KXMemberListController*>(&controller.memberListCtrl());
        members && window.mainRightView()) {
        window.mainRightView()->setContentView(KXMainRightViewDisplay::Content::MemberList,
                                               new KXMemberListView(*members));
    }
}
