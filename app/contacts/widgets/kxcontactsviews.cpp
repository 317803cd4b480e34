#include "app/contacts/widgets/kxcontactsviews.h"

#include "app/main/kxmainwindowcontroller.h"
#include "app/main/widgets/kxmainwindow.h"

void kxInstallContactsViews(KXMainWindow& window, KXMainWindowController& controller) {
    (void)window;
    (void)controller;
}
