#pragma once
// The window side of KXSettingWindowController: a small window holding the
// pages (the server page for now) and OK / Cancel. Implemented by
// KXSettingWindowWidget; tests use a fake.
#include <string>

class KXServerView;

class KXSettingWindow {
public:
    virtual ~KXSettingWindow() = default;

    virtual void setTitle(const std::string& title) = 0;
    // The server page's view, made with the window.
    virtual KXServerView* serverView() = 0;
    // Shows the window and brings it to the front (never modal).
    virtual void showWindow() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
};
