// The main window controller's presence menu and status actions.
#include "app/main/kxmainwindowcontroller.h"

void KXMainWindowController::setupStatusMenu() {}
void KXMainWindowController::showStatusMenu() {}
void KXMainWindowController::onUserOnline() {}
void KXMainWindowController::onUserBusy() {}
void KXMainWindowController::onUserAway() {}
void KXMainWindowController::onUserHide() {}
void KXMainWindowController::onUserOffline() {}
void KXMainWindowController::onUserLogOut() {}
void KXMainWindowController::doUserOnline() {}
void KXMainWindowController::doUserBusy() {}
void KXMainWindowController::doUserAway() {}
void KXMainWindowController::doUserHide() {}
void KXMainWindowController::doUserOffline() {}
void KXMainWindowController::onUserLogIn() {}
void KXMainWindowController::showUserInfo() {}
