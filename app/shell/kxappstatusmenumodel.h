#pragma once
// The status menu as its views show it: whether the menu and the
// screen-capture item's menu are hidden, and each presence item's check mark
// and enabled state. Every view (kxstatusmenu.h) shows the same; a view added
// later is set to the current state at once. The application delegate owns
// one and forwards its menu actions here.
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <vector>

#include "app/common/kxstatusmenu.h"

class KXServiceCenter;
class KXShellMainWindow;

class KXAppStatusMenuModel {
public:
    // What the model works with. Null pointers fall back to the process's
    // own (the service centre); an empty function means no main window.
    struct Environment {
        // The presence kind the marks follow (currentkind).
        KXServiceCenter* serviceCenter = nullptr;
        // The main window an item's action goes to, when there is one.
        std::function<KXShellMainWindow*()> mainWindowController;
    };

    explicit KXAppStatusMenuModel(Environment environment);
    KXAppStatusMenuModel(const KXAppStatusMenuModel&) = delete;
    KXAppStatusMenuModel& operator=(const KXAppStatusMenuModel&) = delete;

    // Views (not owned); remove a view before it goes.
    void addView(KXStatusMenuView* view);
    void removeView(KXStatusMenuView* view);

    bool statusMenuHidden() const { return m_statusMenuHidden; }
    bool screenCaptureMenuHidden() const { return m_screenCaptureMenuHidden; }
    int itemState(KXStatusMenuItem item) const { return statusMenuItem(item).state; }

    // Both menus hidden (until the first main window).
    void hide();
    // Every presence item enabled, then both menus shown.
    void show();
    // The marks follow the service centre's current kind: 3 (automatic
    // away) shows as away; a kind no item stands for leaves them alone.
    void loadStatus();
    // The main window's handler (when there is a main window), then the
    // item's check mark.
    void apply(KXStatusMenuItem item, void (KXShellMainWindow::*handler)());

private:
    struct StatusMenuItemState {
        int state = 0;
        bool enabled = false;
    };
    KXServiceCenter& serviceCenter() const;
    StatusMenuItemState& statusMenuItem(KXStatusMenuItem item);
    const StatusMenuItemState& statusMenuItem(KXStatusMenuItem item) const;
    void setStatusMenuItemState(KXStatusMenuItem item, int state);
    void setStatusMenuItemEnabled(KXStatusMenuItem item, bool enabled);
    // One check mark on, the other four off, in the order of the items.
    void checkStatusMenuItem(KXStatusMenuItem item);

    Environment m_env;
    bool m_statusMenuHidden = true;
    bool m_screenCaptureMenuHidden = true;
    StatusMenuItemState m_onlineMenu;
    StatusMenuItemState m_awayMenu;
    StatusMenuItemState m_busyMenu;
    StatusMenuItemState m_invisibleMenu;
    StatusMenuItemState m_offlineMenu;
    std::vector<KXStatusMenuView*> m_views;
};
