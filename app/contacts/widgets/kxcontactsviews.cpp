/*
 * Attaches the main window's search field to the contacts search controller; if the main
 * controller's search object is of another type, the field is left as it is.
 */
#include "app/contacts/widgets/kxcontactsviews.h"

#include "app/contacts/kxsearchcontroller.h"
#include "app/contacts/widgets/kxsearchfieldadapter.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/widgets/kxmainwindow.h"

void kxInstallContactsViews(KXMainWindow& window, KXMainWindowController& controller) {
    (void)window;
    (void)controller;
    if (auto* search = dynamic_cast<kxcontacts::KXSearchController*>(&controller.userSearchCtrl()))
        kxInstallSearchField(window.searchField(), search);
}
