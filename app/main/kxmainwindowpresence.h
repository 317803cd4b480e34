#pragma once
// The presence menu of the main window's presence button, and the state the
// controller's presence actions keep (kxmainwindowcontroller_presence.cpp).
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

class KXMainWindowController;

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
    // The state of `controller`, made on first use.
    static KXMainWindowPresence& of(KXMainWindowController& controller);

    // Not owned; null: showStatusMenu builds the menu and shows nothing.
    void setMenuPresenter(KXPresenceMenuPresenter* presenter) { m_presenter = presenter; }
    KXPresenceMenuPresenter* menuPresenter() const { return m_presenter; }

    // Built on the first setupStatusMenu, kept for the controller's life.
    const std::shared_ptr<const KXPresenceMenu>& statusMenu() const { return m_statusMenu; }
    void setStatusMenu(std::shared_ptr<const KXPresenceMenu> menu) { m_statusMenu = std::move(menu); }

    // Runs the full action of an item on `controller`.
    static void perform(KXMainWindowController& controller, KXPresenceMenuItem::Action action);

private:
    KXPresenceMenuPresenter* m_presenter = nullptr;
    std::shared_ptr<const KXPresenceMenu> m_statusMenu;
};
