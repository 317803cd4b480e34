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
};
