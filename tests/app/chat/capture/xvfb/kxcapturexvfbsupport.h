#pragma once
// Helpers of the capture tests on a private X display: the coloured-windows
// program and xdotool, both children on the test's display.
#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/peerprocess.h"
#include "tests/support/qtspin.h"

namespace kxcapturexvfb {

using namespace std::chrono_literals;

// The display's environment as the test program's main set it.
inline std::vector<std::pair<std::string, std::string>> displayEnvironment() {
    std::vector<std::pair<std::string, std::string>> environment;
    for (const char* name : {"DISPLAY", "XAUTHORITY"})
        if (const char* value = std::getenv(name)) environment.push_back({name, value});
    return environment;
}

// Runs xdotool with the arguments and waits for it; Qt's events are handled
// meanwhile only after it ends (X keeps them).
inline bool xdotool(const std::vector<std::string>& arguments) {
    kxtest::PeerProcess process;
    kxtest::PeerProcess::Launch launch;
    launch.argv = {"/usr/bin/xdotool"};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.environment = displayEnvironment();
    if (!process.start(launch)) return false;
    const auto status = process.wait(10s);
    return status && kxtest::PeerProcess::exitCode(*status) == 0;
}

inline bool spin(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    return kxtest::spinQtUntil(done, limit);
}

inline void settle(std::chrono::milliseconds time = 150ms) {
    kxtest::spinQtUntil([] { return false; }, time);
}

// The coloured windows (see colourwindows.cpp): started, and shown once
// start() answers; their window ids in argument order.
class ColourWindows {
public:
    bool start(const std::vector<std::string>& windows) {
        kxtest::PeerProcess::Launch launch;
        launch.argv = {KX_CAPTURE_COLOURWINDOWS};
        launch.argv.insert(launch.argv.end(), windows.begin(), windows.end());
        launch.environment = displayEnvironment();
        launch.environment.push_back({"QT_QPA_PLATFORM", "xcb"});
        launch.captureStdout = true;
        launch.feedStdin = true;
        if (!m_process.start(launch)) return false;
        auto line = m_process.readLine(15s);
        if (!line || *line != "ready") return false;
        for (std::size_t index = 0; index < windows.size(); ++index) {
            auto id = m_process.readLine(5s);
            if (!id) return false;
            ids.push_back(static_cast<std::uint32_t>(std::stoul(*id)));
        }
        return true;
    }
    void stop() {
        m_process.closeStdin();
        m_process.wait(5s);
        m_process.stop(1s);
    }
    ~ColourWindows() { stop(); }
    pid_t pid() const { return m_process.pid(); }

    std::vector<std::uint32_t> ids;

private:
    kxtest::PeerProcess m_process;
};

}  // namespace kxcapturexvfb
