#pragma once
// The desktop's windows and pictures on X11, through Xlib on Qt's own
// display connection (QNativeInterface::QX11Application).
//
// Order, front to back: the window manager's _NET_CLIENT_LIST_STACKING when
// it publishes one, else the root window's children (XQueryTree gives them
// bottom to top; a server without a window manager, such as Xvfb, has only
// those). Only viewable windows are listed, InputOnly ones never. Layer 0
// is a managed window (one the window manager lists, or, without a window
// manager, one that is not override-redirect); override-redirect windows
// (menus, tooltips) get layer 1000. Bounds are the window's position on the
// root and its size, top-left. The owner is
// the program of _NET_WM_PID (its /proc name), else WM_CLASS's class part,
// else empty. Pictures are cut from one grab of the screen
// (QScreen::grabWindow(0)) taken with the list, in device pixels.
//
// create() answers null where Qt does not run on X11 (Wayland, offscreen).
// Main thread only.
#include <memory>

#include "app/chat/kxwindowsnapshot.h"

class KXX11WindowList : public KXWindowListSource {
public:
    static std::unique_ptr<KXX11WindowList> create();
    ~KXX11WindowList() override;

    std::vector<KXWindowInfo> windowList() override;
    QImage grabRect(const QRectF& rect) override;
    QImage grabDesktop() override;
    std::vector<NSScreen> screens() override;
    std::optional<std::string> frontProcessName() override;
    // The screen as grabbed with the last windowList().
    const QImage& lastDesktop() const { return m_desktop; }

private:
    KXX11WindowList(void* display, unsigned long root);

    void* m_display;
    unsigned long m_root;
    QImage m_desktop;
};
