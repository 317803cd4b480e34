// Prints the clipboard's text on the display it is started on, for the
// journeys that read what a window shows by copying it (a selectable text's
// selection); with --clear, empties the clipboard instead, so that a copy
// that did not happen is not mistaken for an earlier one. Exits 1 when the
// clipboard holds no text; the text ends with a line end.
//
// The clipboard's owner is asked for its text as UTF-8 straight through
// Xlib (a large text comes in pieces, INCR), without a toolkit: a journey
// copies a few dozen times, and starting one cost more than all the rest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using ClipboardTextClock = std::chrono::steady_clock;

// The next event for `window` of `type`, waited for until `deadline`; false
// when none came in time.
bool clipboardTextEvent(Display* display, Window window, int type, XEvent& event,
                        ClipboardTextClock::time_point deadline) {
    for (;;) {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (event.type == type && event.xany.window == window) return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ClipboardTextClock::now()).count();
        if (left <= 0) return false;
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(left));
    }
}

// The property's value, deleted once read; its type in `type`.
std::string clipboardTextTake(Display* display, Window window, Atom property, Atom& type) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    type = None;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
        return std::string();
    std::string value;
    if (data && format == 8) value.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return value;
}

}  // namespace

int main(int argc, char* argv[]) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    if (argc > 1 && std::strcmp(argv[1], "--clear") == 0) {
        // No owner: nobody holds a text any more.
        XSetSelectionOwner(display, clipboard, None, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
        return 0;
    }
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom incremental = XInternAtom(display, "INCR", False);
    const Atom property = XInternAtom(display, "KX_CLIPBOARD_TEXT", False);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Pieces of a large text arrive as changes of the property.
    XSelectInput(display, window, PropertyChangeMask);
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);

    const auto deadline = ClipboardTextClock::now() + std::chrono::seconds(10);
    XEvent event;
    std::string text;
    bool answered =
        clipboardTextEvent(display, window, SelectionNotify, event, deadline) && event.xselection.property != None;
    if (answered) {
        Atom type = None;
        text = clipboardTextTake(display, window, property, type);
        if (type == incremental) {
            // Each piece is a new value of the property; an empty one ends.
            text.clear();
            for (;;) {
                if (!clipboardTextEvent(display, window, PropertyNotify, event, deadline)) {
                    answered = false;
                    break;
                }
                if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue) continue;
                const std::string piece = clipboardTextTake(display, window, property, type);
                if (piece.empty()) break;
                text += piece;
            }
        }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    if (!answered || text.empty()) return 1;
    std::fputs(text.c_str(), stdout);
    // Readers take whole lines.
    std::fputs("\n", stdout);
    return 0;
}
