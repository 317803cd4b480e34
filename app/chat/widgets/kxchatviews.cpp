#include "app/chat/widgets/kxchatviews.h"

#include "app/chat/kxchattingviewcontroller.h"
#include "app/chat/widgets/kxchattingview.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/widgets/kxmainrightviewwidget.h"
#include "app/main/widgets/kxmainwindow.h"
#include "platform/notificationcenter.h"

void kxInstallChatViews(KXMainWindow& window, KXMainWindowController& controller) {
    KXMainRightViewWidget* right = window.mainRightView();
    auto* pane = dynamic_cast<kxchat::KXChattingViewController*>(&controller.chattingViewController());
    if (!pane || !right) return;
    auto* view = new KXChattingView(*pane, platform::NotificationCenter::defaultCenter(), right);
    right->setContentView(KXMainRightViewDisplay::Content::Chat, view);
}
