// A second X client for the hot-key tests: grabs the combinations named on
// its command line ("ctrl+shift+c", "ctrl+alt+shift+w") on the root window,
// under the lock combinations too, prints "grabbed <name>" or "refused
// <name>" for each, then "ready", and holds its grabs until its standard
// input ends.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

int grabProbeError = 0;

int grabProbeHandler(Display*, XErrorEvent* error) {
    if (grabProbeError == 0) grabProbeError = error->error_code;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::cout << "no display" << std::endl;
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSetErrorHandler(grabProbeHandler);
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        unsigned modifiers = 0;
        std::string rest = name;
        for (std::size_t plus; (plus = rest.find('+')) != std::string::npos; rest.erase(0, plus + 1)) {
            const std::string part = rest.substr(0, plus);
            if (part == "ctrl") modifiers |= ControlMask;
            if (part == "shift") modifiers |= ShiftMask;
            if (part == "alt") modifiers |= Mod1Mask;
        }
        const KeyCode keycode = XKeysymToKeycode(display, XStringToKeysym(rest.c_str()));
        grabProbeError = 0;
        for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(Mod2Mask | LockMask)})
            XGrabKey(display, keycode, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
        XSync(display, False);
        std::cout << (grabProbeError == 0 && keycode != 0 ? "grabbed " : "refused ") << name << std::endl;
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    XCloseDisplay(display);
    return 0;
}
