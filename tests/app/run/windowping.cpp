// How long a window's program takes to answer, measured from outside it:
// sends the window manager's ping (_NET_WM_PING, a WM_PROTOCOLS client
// message) to WINDOW every INTERVAL milliseconds for DURATION milliseconds
// and times the answers the program sends back to the root window. A
// toolkit answers the ping from the loop that handles its window's events,
// so a busy main thread answers late. Prints one line:
//   "sent <n> answered <n> longest <ms> median <ms>"
// where longest is the longest wait for an answer, a ping never answered
// counting from its sending to the end (one more second is given for the
// answers on the way). Exits 1 when the display or the window is not there.
// With a fourth argument "each" it also prints "answer <ms>" as each answer
// comes, so that a caller can follow the window as it goes; with "first"
// it prints "first <ms>" once, at the first answer, so that a caller knows
// the window is being timed before it acts. SIGTERM stops the sending
// early, and the line above still ends the output.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using WindowPingClock = std::chrono::steady_clock;

double windowPingMilliseconds(WindowPingClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

volatile std::sig_atomic_t g_windowPingStop = 0;

void windowPingStopSending(int) { g_windowPingStop = 1; }

}  // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc == 5 ? argv[4] : "";
    if ((argc != 4 && argc != 5) || (argc == 5 && mode != "each" && mode != "first")) {
        std::fprintf(stderr, "usage: %s WINDOW DURATION_MS INTERVAL_MS [each|first]\n", argv[0]);
        return 2;
    }
    const bool each = mode == "each";
    bool first = mode == "first";
    std::signal(SIGTERM, windowPingStopSending);
    const Window window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const auto duration = std::chrono::milliseconds(std::atol(argv[2]));
    const auto interval = std::chrono::milliseconds(std::max(1L, std::atol(argv[3])));
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!window || !XGetWindowAttributes(display, window, &attributes)) {
        std::fprintf(stderr, "no window %s\n", argv[1]);
        return 1;
    }
    // The answers go to the root window, to the clients that listen to its
    // structure.
    XSelectInput(display, root, StructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);

    std::map<long, WindowPingClock::time_point> pending;  // by the ping's timestamp
    std::vector<double> waits;
    long next = 1;
    long sent = 0;
    const auto start = WindowPingClock::now();
    auto stopSending = start + duration;
    auto stopWaiting = stopSending + std::chrono::seconds(1);
    auto due = start;
    for (;;) {
        const auto now = WindowPingClock::now();
        if (g_windowPingStop && now < stopSending) {
            stopSending = now;
            stopWaiting = now + std::chrono::seconds(1);
        }
        if (now >= stopWaiting || (now >= stopSending && pending.empty())) break;
        if (now >= due && now < stopSending) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(ping);
            event.xclient.data.l[1] = next;  // the timestamp comes back as it was sent
            event.xclient.data.l[2] = static_cast<long>(window);
            XSendEvent(display, window, False, NoEventMask, &event);
            XFlush(display);
            pending[next++] = now;
            ++sent;
            due += interval;
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.message_type != protocols ||
                static_cast<Atom>(event.xclient.data.l[0]) != ping)
                continue;
            const auto found = pending.find(event.xclient.data.l[1]);
            if (found == pending.end()) continue;
            waits.push_back(windowPingMilliseconds(WindowPingClock::now() - found->second));
            pending.erase(found);
            if (each) {
                std::printf("answer %.1f\n", waits.back());
                std::fflush(stdout);
            } else if (first) {
                std::printf("first %.1f\n", waits.back());
                std::fflush(stdout);
                first = false;
            }
        }
        const auto wake = std::min(due, stopWaiting);
        const auto wait = std::max<long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - WindowPingClock::now()).count());
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(std::min<long>(wait, 5)));
    }
    const auto end = WindowPingClock::now();
    double longest = 0;
    for (const double wait : waits) longest = std::max(longest, wait);
    for (const auto& [stamp, when] : pending) longest = std::max(longest, windowPingMilliseconds(end - when));
    std::vector<double> sorted = waits;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    std::printf("sent %ld answered %zu longest %.1f median %.1f\n", sent, waits.size(), longest, median);
    XCloseDisplay(display);
    return 0;
}
