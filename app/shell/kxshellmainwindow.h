#pragma once
// The main window as the application delegate sees it. A small stand-in
// widget implements it until the full main window comes; its menu actions
// call back through the functions given when it is made.
#include <string>

class KXShellMainWindow {
public:
    virtual ~KXShellMainWindow() = default;
    virtual void showWindow() = 0;
    virtual void setSignedInName(const std::string& name) = 0;
    // Signs in again after a disconnection (the stand-in does nothing).
    virtual void onReconnect() {}
    // The presence button shows that a reconnection runs.
    virtual void startStatusBtnAnimation() {}
    // The presence button stops showing a reconnection.
    virtual void stopStatusBtnAnimation() {}
    // Shows offline (current kind 6) and logs the core out quietly.
    virtual void doUserOffline() {}
};
