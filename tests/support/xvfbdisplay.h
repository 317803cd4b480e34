#pragma once
// A private X display for tests that need a real X server: run.sh's tests
// (kx's window, xdotool) and widget tests that the offscreen platform cannot
// serve (window manager hints, input events sent from outside, grabs of
// other programs' windows).
//
// XvfbDisplay runs Xvfb as a child process (kxtest::PeerProcess: a process
// group of its own, gone with the test program) on a display number Xvfb
// picks itself (-displayfd), so parallel tests never race for a fixed :N.
// Only the Unix socket is open (-nolisten tcp), and the server asks for an
// authority cookie that start() writes to a file of its own: the display is
// usable only by processes given environment() (DISPLAY and XAUTHORITY).
// The destructor (or stop()) ends the server by its pid, SIGTERM first and
// SIGKILL after a grace period, and removes its socket (and lock file, if it
// took one) when the server could not.
//
// Children of the test (run.sh, xdotool, a capture program) get
// environment() through PeerProcess::Launch::environment. A widget test
// program that needs the X server for all its cases starts one display in
// main() before its QApplication, sets DISPLAY, XAUTHORITY and
// QT_QPA_PLATFORM=xcb in its own environment and keeps the display until the
// application is gone (a QGuiApplication connects to one display for the life
// of the process):
//
//     kxtest::XvfbDisplay xvfb;
//     if (!xvfb.start()) { std::cerr << xvfb.error() << '\n'; return 1; }
//     for (const auto& [name, value] : xvfb.environment()) setenv(name.c_str(), value.c_str(), 1);
//     setenv("QT_QPA_PLATFORM", "xcb", 1);
//     { QApplication app(argc, argv); ... RUN_ALL_TESTS() ... }
//
// Failures to start (Xvfb missing, no display reported in time, the server
// gone at once) are reported by start() returning false with the reason and
// the server's own output in error(); the tests fail on it (ASSERT_TRUE(
// xvfb.start()) << xvfb.error()): CI installs Xvfb, so a missing one is a
// broken machine, not a reason to skip. No GoogleTest and no Qt here.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peerprocess.h"

class TempFolder;

namespace kxtest {

class XvfbDisplay {
public:
    struct Options {
        int width = 1280;
        int height = 800;
        int depth = 24;
        std::chrono::milliseconds startTimeout = std::chrono::seconds(20);
    };

    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts the server and waits until it accepts clients; false with the
    // reason in error() otherwise.
    bool start() { return start(Options()); }
    bool start(const Options& options);
    // Ends the server (SIGTERM, SIGKILL after the grace period) and removes
    // socket (and lock file) if it left them.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

    bool running() const { return m_number >= 0; }
    // ":N"; empty when not running.
    const std::string& display() const { return m_display; }
    int number() const { return m_number; }
    // The authority file clients need (XAUTHORITY).
    const std::string& xauthority() const { return m_xauthority; }
    // DISPLAY and XAUTHORITY for a child process.
    std::vector<std::pair<std::string, std::string>> environment() const;
    pid_t pid() const { return m_server.pid(); }

    const std::string& error() const { return m_error; }
    // What the server wrote to its standard error so far.
    std::string log() const;

private:
    bool fail(const std::string& reason);
    void removeLeftovers();

    PeerProcess m_server;
    std::unique_ptr<TempFolder> m_folder;  // the authority file and the server's log
    std::string m_display;
    std::string m_xauthority;
    std::string m_logPath;
    std::string m_error;
    int m_number = -1;
    pid_t m_lastPid = -1;
};

}  // namespace kxtest
