#pragma once
// The main window as the application delegate sees it. KXMainWindowShell
// (app/main/widgets) implements it; its "KX" menu calls back through the
// functions given when it is made.
#include <string>

class KXShellMainWindow {
public:
    virtual ~KXShellMainWindow() = default;
    virtual void showWindow() = 0;
    virtual void setSignedInName(const std::string& name) = 0;
    // Signs in again after a disconnection.
    virtual void onReconnect() {}
    // The presence button shows that a reconnection runs.
    virtual void startStatusBtnAnimation() {}

    // Whether the window has been made; the window actions of the status
    // menu act only on a loaded window.
    virtual bool isWindowLoaded() const { return true; }
    // The presence chosen in the status menu: the main window records the
    // kind everywhere and asks the core for it (offline: logs out).
    virtual void onUserOnline() {}
    virtual void onUserBusy() {}
    virtual void onUserAway() {}
    virtual void onUserHide() {}
    virtual void onUserLogOut() {}
    // The own mailbox.
    virtual void openSelfMail() {}
    // The presence button stops showing a reconnection.
    virtual void stopStatusBtnAnimation() {}
    // Shows offline (current kind 6) and logs the core out quietly.
    virtual void doUserOffline() {}
    // The quiet presence changes: the shown presence and the last kind,
    // nothing asked of the core.
    virtual void doUserAway() {}
    virtual void doUserBusy() {}
    virtual void doUserHide() {}
    // A line the window shows while messages cannot be saved (empty: none).
    virtual void setStoreWarning(const std::string& text) { (void)text; }
    // A line the window shows while kx is offline by a fault and connects
    // again by itself: what happened (empty: none).
    virtual void setConnectionNotice(const std::string& text) { (void)text; }
};
