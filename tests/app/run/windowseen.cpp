// When a program's window is seen on the display, read from outside the
// program: started before the window exists, it watches the X server for a
// top-level window of process PID at least MIN_WIDTH pixels wide (its
// _NET_WM_PID, among the window manager's _NET_CLIENT_LIST) and prints, in
// milliseconds of the steady clock (CLOCK_MONOTONIC, as kx's main-loop watch
// writes them):
//   "watching <ms>"        once it listens, so that a caller acts after it
//   "mapped <ms> <id>"     the window is viewable: mapped, and its window
//                          manager's frame too
//   "painted <ms>"         the window's client area shows its content: every
//                          POINT (x,y,RRGGBB, client-area coordinates, hex
//                          colour) has that colour on the screen, give or
//                          take 8 on each channel; without points, at once
// The window is looked for on each of the root window's structure and
// property events and every 5 ms, its points every 5 ms once it is viewable;
// each look asks the server for a single pixel per point, so the watch costs
// the display next to nothing. Exits 0 once painted; 1 when the display is
// not there or TIMEOUT_MS passed first (what was seen is printed all the
// same), 2 on wrong arguments.
//
//     kx_window_seen PID MIN_WIDTH TIMEOUT_MS [POINT...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using WindowSeenClock = std::chrono::steady_clock;

long long windowSeenNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(WindowSeenClock::now().time_since_epoch()).count();
}

struct WindowSeenPoint {
    int x = 0;
    int y = 0;
    int red = 0, green = 0, blue = 0;
};

// "x,y,RRGGBB"; nothing when it is not one.
std::optional<WindowSeenPoint> windowSeenParsePoint(const std::string& text) {
    WindowSeenPoint point;
    unsigned colour = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%d,%d,%6x%c", &point.x, &point.y, &colour, &end) != 3 || point.x < 0 || point.y < 0)
        return std::nullopt;
    point.red = static_cast<int>((colour >> 16) & 0xff);
    point.green = static_cast<int>((colour >> 8) & 0xff);
    point.blue = static_cast<int>(colour & 0xff);
    return point;
}

// One channel of a pixel as 8 bits.
int windowSeenChannel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long top = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / top);
}

class WindowSeenWatch {
public:
    WindowSeenWatch(Display* display, long pid, int minWidth) : m_display(display), m_pid(pid), m_minWidth(minWidth) {
        m_root = DefaultRootWindow(display);
        m_clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
        m_wmPid = XInternAtom(display, "_NET_WM_PID", False);
    }

    // The program's wide window that is viewable now; 0 when there is none.
    Window findViewable() {
        for (const Window window : clients()) {
            if (pidOf(window) != m_pid) continue;
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, window, &attributes)) continue;
            if (attributes.map_state == IsViewable && attributes.width >= m_minWidth) return window;
        }
        return 0;
    }

    // Whether every point of `window` shows its colour.
    bool showsAll(Window window, const std::vector<WindowSeenPoint>& points) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes)) return false;
        for (const WindowSeenPoint& point : points) {
            if (point.x >= attributes.width || point.y >= attributes.height) return false;
            XImage* image = XGetImage(m_display, window, point.x, point.y, 1, 1, AllPlanes, ZPixmap);
            if (!image) return false;
            const unsigned long pixel = XGetPixel(image, 0, 0);
            const int red = windowSeenChannel(pixel, image->red_mask);
            const int green = windowSeenChannel(pixel, image->green_mask);
            const int blue = windowSeenChannel(pixel, image->blue_mask);
            XDestroyImage(image);
            if (std::abs(red - point.red) > 8 || std::abs(green - point.green) > 8 || std::abs(blue - point.blue) > 8)
                return false;
        }
        return true;
    }

private:
    std::vector<Window> clients() {
        std::vector<Window> windows;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, m_root, m_clientList, 0, 65536, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            if (format == 32) {
                const auto* ids = reinterpret_cast<const unsigned long*>(data);
                windows.assign(ids, ids + count);
            }
            XFree(data);
        }
        return windows;
    }

    long pidOf(Window window) {
        long pid = -1;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, m_wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            if (format == 32 && count == 1) pid = static_cast<long>(*reinterpret_cast<const unsigned long*>(data));
            XFree(data);
        }
        return pid;
    }

    Display* m_display;
    long m_pid;
    int m_minWidth;
    Window m_root = 0;
    Atom m_clientList = None;
    Atom m_wmPid = None;
};

// A window that went away between two questions is no error of the watch.
int windowSeenIgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PID MIN_WIDTH TIMEOUT_MS [x,y,RRGGBB...]\n", argv[0]);
        return 2;
    }
    const long pid = std::atol(argv[1]);
    const int minWidth = std::atoi(argv[2]);
    const auto timeout = std::chrono::milliseconds(std::atol(argv[3]));
    std::vector<WindowSeenPoint> points;
    for (int at = 4; at < argc; ++at) {
        const auto point = windowSeenParsePoint(argv[at]);
        if (!point) {
            std::fprintf(stderr, "not a point x,y,RRGGBB: %s\n", argv[at]);
            return 2;
        }
        points.push_back(*point);
    }
    if (pid <= 0 || minWidth < 0) {
        std::fprintf(stderr, "usage: %s PID MIN_WIDTH TIMEOUT_MS [x,y,RRGGBB...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    XSetErrorHandler(windowSeenIgnoreErrors);
    // The window manager maps its frames on the root window and keeps its
    // list of clients there.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask | PropertyChangeMask);
    XSync(display, False);
    WindowSeenWatch watch(display, pid, minWidth);
    std::printf("watching %lld\n", windowSeenNowMs());
    std::fflush(stdout);

    const auto end = WindowSeenClock::now() + timeout;
    Window mapped = 0;
    bool painted = false;
    while (!painted && WindowSeenClock::now() < end) {
        // Each look follows the events that came (or 5 ms without any).
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        if (!mapped && (mapped = watch.findViewable())) {
            std::printf("mapped %lld %lu\n", windowSeenNowMs(), static_cast<unsigned long>(mapped));
            std::fflush(stdout);
        }
        if (mapped && watch.showsAll(mapped, points)) {
            std::printf("painted %lld\n", windowSeenNowMs());
            std::fflush(stdout);
            painted = true;
            break;
        }
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        ::poll(&descriptor, 1, 5);
    }
    XCloseDisplay(display);
    return painted ? 0 : 1;
}
