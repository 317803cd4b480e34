#pragma once
// The presence menu of the main window's presence button, and the presence
// actions behind it (the main window controller owns a KXMainWindowPresence
// and its presence actions forward here).
//
// A full action is the user's choice: the application delegate keeps it,
// the quiet twin shows it (and, through the "currentkind" observation, asks
// the core for it a first time), the core keeps it as the wanted presence
// for later logins and is asked for it a second time. The quiet actions only
// change what the window shows (the delegate's automatic status changes use
// them and talk to the core themselves).
//
// The menu's five items, in order, with the full action each one runs:
//
//   title key    image            action          tag  kind
//   "online"     "status_online"  onUserOnline    0    1
//   "busy"       "status_busy"    onUserBusy      2    4
//   "away"       "status_away"    onUserAway      3    5
//   "invisible"  "status_hide"    onUserHide      1    255
//   "offline"    "status_offline" onUserLogOut    4    6 (wanted presence)
//
// The tags are not presence kinds; nothing reads them. The menu is built
// once (setupStatusMenu) and reused by every later showStatusMenu. A
// presenter (the widget at the presence button) pops it up and reports the
// item chosen, if any.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KXAppStatusServices;
class KXMainWindowController;
class KXMainWindowCore;
class KXServiceCenter;
class KXUserInfoPane;

struct KXPresenceMenuItem {
    enum class Action { Online, Busy, Away, Hide, LogOut };
    Action action = Action::Online;
    // The localization key and the text shown.
    std::string titleKey;
    std::string title;
    std::string imageName;
    int tag = 0;
};

class KXPresenceMenu {
public:
    // The five items with their texts looked up now.
    static std::shared_ptr<const KXPresenceMenu> make();
    const std::vector<KXPresenceMenuItem>& items() const { return m_items; }

private:
    std::vector<KXPresenceMenuItem> m_items;
};

// Pops the menu up at the presence button; `choose` runs later, on the main
// thread, with the chosen item's action (not at all when the menu closes
// without a choice).
class KXPresenceMenuPresenter {
public:
    virtual ~KXPresenceMenuPresenter() = default;
    virtual void popUp(const std::shared_ptr<const KXPresenceMenu>& menu,
                       std::function<void(KXPresenceMenuItem::Action)> choose) = 0;
};

class KXMainWindowPresence {
public:
    // What the presence actions work with (given by their owner). Null
    // pointers: the process's own service centre, core and application
    // delegate (looked up at each call).
    struct Environment {
        KXServiceCenter* serviceCenter = nullptr;
        KXMainWindowCore* core = nullptr;
        KXAppStatusServices* appDelegate = nullptr;
        // The own-profile window (showUserInfo); null: none.
        KXUserInfoPane* userInfoCtrl = nullptr;
        // Keeps the kind a reconnection shows again (the main window's
        // lastKind).
        std::function<void(std::uint64_t kind)> setLastKind;
    };

    explicit KXMainWindowPresence(Environment environment);
    KXMainWindowPresence(const KXMainWindowPresence&) = delete;
    KXMainWindowPresence& operator=(const KXMainWindowPresence&) = delete;
    // The presence part of `controller`.
    static KXMainWindowPresence& of(KXMainWindowController& controller);

    // Not owned; null: showStatusMenu builds the menu and shows nothing.
    void setMenuPresenter(KXPresenceMenuPresenter* presenter) { m_presenter = presenter; }
    KXPresenceMenuPresenter* menuPresenter() const { return m_presenter; }

    // Built on the first setupStatusMenu, kept for the controller's life.
    const std::shared_ptr<const KXPresenceMenu>& statusMenu() const { return m_statusMenu; }
    void setStatusMenu(std::shared_ptr<const KXPresenceMenu> menu) { m_statusMenu = std::move(menu); }

    // Runs the full action of an item.
    void perform(KXPresenceMenuItem::Action action);

    // ---- the menu ----
    // Builds the menu once.
    void setupStatusMenu();
    // Pops the menu up through the presenter; the choice runs its full
    // action while this object lives.
    void showStatusMenu();

    // ---- full actions: online 1, busy 4, away 5, invisible 255, offline 6 ----
    void onUserOnline();
    void onUserBusy();
    void onUserAway();
    void onUserHide();
    void onUserOffline();
    // Offline from the menu: shown, wanted, the client disconnected; the
    // user's chosen kind stays.
    void onUserLogOut();

    // ---- quiet actions ----
    void doUserOnline();
    void doUserBusy();
    void doUserAway();
    void doUserHide();
    // Shows offline and disconnects quietly; lastKind is kept.
    void doUserOffline();

    // ---- signing in again, own profile ----
    // Only with a login user.
    void onUserLogIn();
    void showUserInfo();

private:
    KXServiceCenter& serviceCenter() const;
    KXMainWindowCore& core() const;
    KXAppStatusServices* appDelegate() const;
    // A full action of `kind` with its quiet twin `show`.
    void choose(std::uint64_t kind, void (KXMainWindowPresence::*show)());
    // A quiet action of `kind` other than offline.
    void showKind(std::uint64_t kind);

    Environment m_env;
    KXPresenceMenuPresenter* m_presenter = nullptr;
    std::shared_ptr<const KXPresenceMenu> m_statusMenu;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
