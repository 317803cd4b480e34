#include "app/chat/widgets/kxchatviews.h"

#include "app/main/kxmainwindowcontroller.h"
#include "app/main/widgets/kxmainwindow.h"

void kxInstallChatViews(KXMainWindow& window, KXMainWindowController& controller) {
    (void)window;
    (void)controller;
}
