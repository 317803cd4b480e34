#pragma once
// The status menu as the application delegate drives it: five presence items
// with their check marks and enabled states, the menu that holds them (hidden
// until the first main window shows) and the screen-capture item (hidden
// likewise). The delegate keeps the state; every view shows the same, and a
// view added later is brought up to date at once.
//
// Two views show it (app/main/widgets): the status menu in the main window's
// menu bar and the tray icon's menu. Their items call the delegate:
//
// | item              | KXAppDelegate action      | effect                                      |
// |-------------------|---------------------------|---------------------------------------------|
// | Online            | onUserOnline()            | kind 1, the main window's onUserOnline()    |
// | Busy              | onUserBusy()              | kind 4, the main window's onUserBusy()      |
// | Away              | onUserAway()              | kind 5, the main window's onUserAway()      |
// | Invisible         | onUserHide()              | kind 255, the main window's onUserHide()    |
// | Offline           | onUserLogOut()            | kind 6, the main window's onUserLogOut()    |
// | Show Main Window  | showMainWindow()          | shows and raises the main window            |
// | Mail              | openmail()                | the main window's openSelfMail()            |
// | Screen Capture    | onScreenCapture()         | capture, then "insertInputTextImage"        |
// | Preferences...    | showPreferenceWindow()    | the settings window (network only at login) |
// | About             | showMenuAbout()           | the About window                            |
// | Check for Updates | checkVersionUpdate()      | the update check, answering also "latest"   |
// | Switch Account    | switchAccount()           | ends this instance and starts a new one     |
// | Quit              | terminate()               | the quit path                               |
//
// The tray icon itself: a click calls applicationShouldHandleReopen().
//
// Main thread only.
#include <array>
#include <cstddef>

enum class KXStatusMenuItem { Online, Busy, Away, Invisible, Offline };

// The presence items in the order their check marks are set.
inline constexpr std::array<KXStatusMenuItem, 5> kKXStatusMenuItemsInOrder = {
    KXStatusMenuItem::Invisible, KXStatusMenuItem::Offline, KXStatusMenuItem::Away, KXStatusMenuItem::Online,
    KXStatusMenuItem::Busy};

class KXStatusMenuView {
public:
    virtual ~KXStatusMenuView() = default;
    // The menu holding the presence items.
    virtual void setStatusMenuHidden(bool hidden) = 0;
    virtual void setScreenCaptureMenuHidden(bool hidden) = 0;
    // 1: checked, 0: not.
    virtual void setItemState(KXStatusMenuItem item, int state) = 0;
    virtual void setItemEnabled(KXStatusMenuItem item, bool enabled) = 0;
};

// What the status menu's items and the tray icon call (the application
// delegate; the table above), and the list of views it keeps up to date.
class KXStatusMenuActions {
public:
    virtual ~KXStatusMenuActions() = default;
    virtual void onUserOnline() = 0;
    virtual void onUserBusy() = 0;
    virtual void onUserAway() = 0;
    virtual void onUserHide() = 0;
    virtual void onUserLogOut() = 0;
    virtual void showMainWindow() = 0;
    virtual void openmail() = 0;
    virtual void onScreenCapture() = 0;
    virtual void showPreferenceWindow() = 0;
    virtual void showMenuAbout() = 0;
    virtual void checkVersionUpdate() = 0;
    virtual void switchAccount() = 0;
    virtual void terminate() = 0;
    // The tray icon's click.
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
    // Views of the status menu (not owned); a new view is set to the
    // current state at once. Remove a view before it goes.
    virtual void addStatusMenuView(KXStatusMenuView* view) = 0;
    virtual void removeStatusMenuView(KXStatusMenuView* view) = 0;
};
