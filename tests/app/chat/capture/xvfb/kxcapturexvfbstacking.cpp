// Kept out of unity builds: Xlib's macros must not reach other sources.
#include "tests/app/chat/capture/xvfb/kxcapturexvfbstacking.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kxcapturexvfb {

namespace {

// Opens its own connection to the default display, replaces or deletes the root window's stacking
// property, and closes again; a null list means delete. Both public functions go through it, and
// false means that no display could be opened.
bool kxStackingWith(const std::vector<unsigned long>* windows) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Atom property = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    const Window root = DefaultRootWindow(display);
    // Format 32 makes Xlib read an array of longs, hence unsigned long ids.
    if (windows)
        XChangeProperty(display, root, property, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(windows->data()), static_cast<int>(windows->size()));
    else
        XDeleteProperty(display, root, property);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

}  // namespace

bool setClientStacking(const std::vector<unsigned long>& bottomToTop) { return kxStackingWith(&bottomToTop); }

bool clearClientStacking() { return kxStackingWith(nullptr); }

}  // namespace kxcapturexvfb
