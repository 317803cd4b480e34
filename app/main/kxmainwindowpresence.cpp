// The main window's presence menu and status actions.
#include "app/main/kxmainwindowpresence.h"

#include "app/common/kxappstatusservices.h"
#include "app/common/kxtext.h"
#include "app/common/kxuserinfopane.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindowcore.h"
#include "app/storage/services/kxservicecenter.h"

namespace {

// Drives the user's presence from the status menu. A table gives the menu's rows, and a chosen row
// goes through perform() to a full action, which shows the new kind and tells the core. The quiet
// actions for online, busy, away and hide change only what is shown and make no core call. The
// menu is built at its first use and kept. Service centre, core and app delegate come from the
// environment, or from the process where none was given.
struct KXPresenceMenuRow {
    KXPresenceMenuItem::Action action;
    const char* titleKey;
    const char* imageName;
    int tag;
};

// The rows stand in menu order, and `tag` is a number apart from it: "invisible" is the fourth row
// with tag 1, "busy" the second with tag 2.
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
    // kxText is asked while the menu is made, so a title keeps the wording of that moment; the key
    // is stored beside it.
    for (const KXPresenceMenuRow& row : kKXPresenceMenuRows)
        menu->m_items.push_back({row.action, row.titleKey, kxText(row.titleKey), row.imageName, row.tag});
    return menu;
}

KXMainWindowPresence::KXMainWindowPresence(Environment environment) : m_env(std::move(environment)) {}

KXMainWindowPresence& KXMainWindowPresence::of(KXMainWindowController& controller) { return controller.presence(); }

KXServiceCenter& KXMainWindowPresence::serviceCenter() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

KXMainWindowCore& KXMainWindowPresence::core() const {
    return m_env.core ? *m_env.core : KXMainWindowCore::processCore();
}

KXAppStatusServices* KXMainWindowPresence::appDelegate() const {
    return m_env.appDelegate ? m_env.appDelegate : KXAppStatusServices::shared();
}

void KXMainWindowPresence::perform(KXPresenceMenuItem::Action action) {
    switch (action) {
    case KXPresenceMenuItem::Action::Online: onUserOnline(); break;
    case KXPresenceMenuItem::Action::Busy: onUserBusy(); break;
    case KXPresenceMenuItem::Action::Away: onUserAway(); break;
    case KXPresenceMenuItem::Action::Hide: onUserHide(); break;
    // Leads to onUserLogOut, which does not pass through choose(), so the delegate's user kind is
    // left alone.
    case KXPresenceMenuItem::Action::LogOut: onUserLogOut(); break;
    }
}

// ---- the menu ----

void KXMainWindowPresence::setupStatusMenu() {
    if (!m_statusMenu) m_statusMenu = KXPresenceMenu::make();
}

void KXMainWindowPresence::showStatusMenu() {
    setupStatusMenu();
    if (!m_presenter) return;
    // The presenter may call back after this object is gone, so the token is tested before `this`
    // is used.
    std::weak_ptr<bool> alive = m_alive;
    m_presenter->popUp(m_statusMenu, [this, alive](KXPresenceMenuItem::Action action) {
        if (!alive.expired()) perform(action);
    });
}

// ---- full actions ----

void KXMainWindowPresence::choose(std::uint64_t kind, void (KXMainWindowPresence::*show)()) {
    // A missing delegate skips only this step; the kind is still shown and sent.
    if (KXAppStatusServices* delegate = appDelegate()) delegate->setUserKind(kind);
    (this->*show)();
    // The wish goes before the change: processCore sets it at once while the change waits in a
    // queue, so the core already has it when the change runs.
    core().setWantsPresence(static_cast<std::int32_t>(kind));
    core().changePresence(static_cast<std::int32_t>(kind));
}

void KXMainWindowPresence::onUserOnline() { choose(1, &KXMainWindowPresence::doUserOnline); }
void KXMainWindowPresence::onUserBusy() { choose(4, &KXMainWindowPresence::doUserBusy); }
// Traced through choose(): the delegate gets 5, doUserAway shows 5, then the core gets 5 as the
// wish and as the change.
void KXMainWindowPresence::onUserAway() { choose(5, &KXMainWindowPresence::doUserAway); }
void KXMainWindowPresence::onUserHide() { choose(255, &KXMainWindowPresence::doUserHide); }
void KXMainWindowPresence::onUserOffline() { choose(6, &KXMainWindowPresence::doUserOffline); }

void KXMainWindowPresence::onUserLogOut() {
    // The user's chosen kind stays: coming back restores it.
    serviceCenter().setCurrentkind(6);
    core().setWantsPresence(6);
    core().logoutQuietly();
}

// ---- quiet actions ----

void KXMainWindowPresence::showKind(std::uint64_t kind) {
    // The last kind is what a reconnection shows again, so the offline paths bypass this method
    // and set the current kind alone.
    if (m_env.setLastKind) m_env.setLastKind(kind);
    serviceCenter().setCurrentkind(kind);
}

void KXMainWindowPresence::doUserOnline() { showKind(1); }
void KXMainWindowPresence::doUserBusy() { showKind(4); }
void KXMainWindowPresence::doUserAway() { showKind(5); }
void KXMainWindowPresence::doUserHide() { showKind(255); }

void KXMainWindowPresence::doUserOffline() {
    // lastKind keeps what a reconnection shows again.
    serviceCenter().setCurrentkind(6);
    core().logoutQuietly();
}

// ---- signing in again, own profile ----

void KXMainWindowPresence::onUserLogIn() {
    KXAppStatusServices* delegate = appDelegate();
    // Without a delegate or a login user there is nobody to sign in again, and the call does
    // nothing.
    if (!delegate || !delegate->loginUser()) return;
    delegate->reSigninLoginWindow();
}

void KXMainWindowPresence::showUserInfo() {
    if (m_env.userInfoCtrl) m_env.userInfoCtrl->showWindow();
}
