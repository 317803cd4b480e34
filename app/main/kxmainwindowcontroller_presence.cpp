// The main window controller's presence menu and status actions.
//
// A full action is the user's choice: the application delegate keeps it,
// the quiet twin shows it (and, through the "currentkind" observation, asks
// the core for it a first time), the core keeps it as the wanted presence
// for later logins and is asked for it a second time. The quiet actions only
// change what the window shows (the delegate's automatic status changes use
// them and talk to the core themselves).

#include "app/common/kxappstatusservices.h"
#include "app/common/kxtext.h"
#include "app/common/kxuserinfowindowcontroller.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindowcore.h"
#include "app/main/kxmainwindowpresence.h"
#include "app/storage/services/kxservicecenter.h"

namespace {

struct KXPresenceMenuRow {
    KXPresenceMenuItem::Action action;
    const char* titleKey;
    const char* imageName;
    int tag;
};

constexpr KXPresenceMenuRow kKXPresenceMenuRows[] = {
    {KXPresenceMenuItem::Action::Online, "online", "status_online", 0},
    {KXPresenceMenuItem::Action::Busy, "busy", "status_busy", 2},
    {KXPresenceMenuItem::Action::Away, "away", "status_away", 3},
    {KXPresenceMenuItem::Action::Hide, "invisible", "status_hide", 1},
    {KXPresenceMenuItem::Action::LogOut, "offline", "status_offline", 4},
};

}  // namespace

std::shared_ptr<const KXPresenceMenu> KXPresenceMenu::make() {
    auto menu = std::make_shared<KXPresenceMenu>();
    for (const KXPresenceMenuRow& row : kKXPresenceMenuRows)
        menu->m_items.push_back({row.action, row.titleKey, kxText(row.titleKey), row.imageName, row.tag});
    return menu;
}

KXMainWindowPresence& KXMainWindowPresence::of(KXMainWindowController& controller) {
    std::shared_ptr<KXMainWindowPresence>& state = controller.presenceState();
    if (!state) state = std::make_shared<KXMainWindowPresence>();
    return *state;
}

void KXMainWindowPresence::perform(KXMainWindowController& controller, KXPresenceMenuItem::Action action) {
    switch (action) {
    case KXPresenceMenuItem::Action::Online: controller.onUserOnline(); break;
    case KXPresenceMenuItem::Action::Busy: controller.onUserBusy(); break;
    case KXPresenceMenuItem::Action::Away: controller.onUserAway(); break;
    case KXPresenceMenuItem::Action::Hide: controller.onUserHide(); break;
    case KXPresenceMenuItem::Action::LogOut: controller.onUserLogOut(); break;
    }
}

// ---- the menu ----

void KXMainWindowController::setupStatusMenu() {
    KXMainWindowPresence& presence = KXMainWindowPresence::of(*this);
    if (!presence.statusMenu()) presence.setStatusMenu(KXPresenceMenu::make());
}

void KXMainWindowController::showStatusMenu() {
    setupStatusMenu();
    KXMainWindowPresence& presence = KXMainWindowPresence::of(*this);
    if (!presence.menuPresenter()) return;
    std::weak_ptr<bool> alive = m_alive;
    presence.menuPresenter()->popUp(presence.statusMenu(), [this, alive](KXPresenceMenuItem::Action action) {
        if (!alive.expired()) KXMainWindowPresence::perform(*this, action);
    });
}

// ---- full actions ----

namespace {

void kxPresenceChoose(KXMainWindowController& controller, std::uint64_t kind, void (KXMainWindowController::*show)()) {
    if (KXAppStatusServices* delegate = controller.appDelegate()) delegate->setUserKind(kind);
    (controller.*show)();
    controller.core().setWantsPresence(static_cast<std::int32_t>(kind));
    controller.core().changePresence(static_cast<std::int32_t>(kind));
}

}  // namespace

void KXMainWindowController::onUserOnline() { kxPresenceChoose(*this, 1, &KXMainWindowController::doUserOnline); }
void KXMainWindowController::onUserBusy() { kxPresenceChoose(*this, 4, &KXMainWindowController::doUserBusy); }
void KXMainWindowController::onUserAway() { kxPresenceChoose(*this, 5, &KXMainWindowController::doUserAway); }
void KXMainWindowController::onUserHide() { kxPresenceChoose(*this, 255, &KXMainWindowController::doUserHide); }
void KXMainWindowController::onUserOffline() { kxPresenceChoose(*this, 6, &KXMainWindowController::doUserOffline); }

void KXMainWindowController::onUserLogOut() {
    // The user's chosen kind stays: coming back restores it.
    serviceCenter().setCurrentkind(6);
    core().setWantsPresence(6);
    core().logoutQuietly();
}

// ---- quiet actions ----

namespace {

void kxPresenceShow(KXMainWindowController& controller, std::uint64_t kind) {
    controller.setLastKind(kind);
    controller.serviceCenter().setCurrentkind(kind);
}

}  // namespace

void KXMainWindowController::doUserOnline() { kxPresenceShow(*this, 1); }
void KXMainWindowController::doUserBusy() { kxPresenceShow(*this, 4); }
void KXMainWindowController::doUserAway() { kxPresenceShow(*this, 5); }
void KXMainWindowController::doUserHide() { kxPresenceShow(*this, 255); }

void KXMainWindowController::doUserOffline() {
    // lastKind keeps what a reconnection shows again.
    serviceCenter().setCurrentkind(6);
    core().logoutQuietly();
}

// ---- signing in again, own profile ----

void KXMainWindowController::onUserLogIn() {
    KXAppStatusServices* delegate = appDelegate();
    if (!delegate || !delegate->loginUser()) return;
    delegate->reSigninLoginWindow();
}

void KXMainWindowController::showUserInfo() { m_userInfoCtrl->showWindow(); }
