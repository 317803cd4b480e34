// KXX11IdleTime: the X server's idle time through the screen saver
// extension. Xlib's macros (KeyPress, None, Bool...) must reach no other
// code: Qt's headers come first, and the file stays out of unity batches.
#include "app/main/widgets/kxdesktopinputevents.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

KXX11IdleTime::KXX11IdleTime(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return;
    m_display = display;
    int eventBase = 0;
    int errorBase = 0;
    m_available = XScreenSaverQueryExtension(display, &eventBase, &errorBase);
}

KXX11IdleTime::~KXX11IdleTime() {
    if (m_display) XCloseDisplay(static_cast<Display*>(m_display));
}

std::optional<std::uint64_t> KXX11IdleTime::idleMilliseconds() const {
    if (!m_available) return std::nullopt;
    auto* display = static_cast<Display*>(m_display);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<std::uint64_t> idle;
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) idle = info->idle;
    XFree(info);
    return idle;
}
