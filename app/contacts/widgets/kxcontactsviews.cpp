#include "app/contacts/widgets/kxcontactsviews.h"

#include "app/contacts/kxmemberlistcontroller.h"
#include "app/contacts/widgets/kxmemberlistview.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/widgets/kxmainrightviewwidget.h"
#include "app/main/widgets/kxmainwindow.h"

void kxInstallContactsViews(KXMainWindow& window, KXMainWindowController& controller) {
    if (auto* members = dynamic_cast<kxcontacts::KXMemberListController*>(&controller.memberListCtrl());
        members && window.mainRightView()) {
        window.mainRightView()->setContentView(KXMainRightViewDisplay::Content::MemberList,
                                               new KXMemberListView(*members));
    }
}
