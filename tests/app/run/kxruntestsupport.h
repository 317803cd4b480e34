#pragma once
// What the tests that run kx as a process on a private X display share:
// polling for a condition, xdotool on the display, and a capture of the
// whole screen by kx_screen_capture (KX_SCREEN_CAPTURE) into a folder.
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peerprocess.h"
#include "tests/support/xvfbdisplay.h"

namespace kxruntest {

// Polls `condition` every 20 ms; false when it did not hold in time.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs xdotool on the display (its errors appended to `errorFile`); the
// lines it printed, or nothing when it failed or did not end in time.
inline std::optional<std::vector<std::string>> xdotool(const kxtest::XvfbDisplay& display,
                                                       const std::vector<std::string>& args,
                                                       const std::string& errorFile) {
    kxtest::PeerProcess tool;
    kxtest::PeerProcess::Launch launch;
    launch.argv = {"xdotool"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.environment = display.environment();
    launch.captureStdout = true;
    launch.outputFile = errorFile;
    if (!tool.start(launch)) return std::nullopt;
    std::vector<std::string> lines;
    while (auto line = tool.readLine(std::chrono::seconds(5))) lines.push_back(*line);
    const auto status = tool.wait(std::chrono::seconds(5));
    if (!status || kxtest::PeerProcess::exitCode(*status) != 0) {
        // Said after the tool's own messages, for the test's failure.
        std::ofstream said(errorFile, std::ios::app);
        said << "xdotool";
        for (const auto& arg : args) said << ' ' << arg;
        said << (status ? ": exit " + std::to_string(kxtest::PeerProcess::exitCode(*status)) : ": still running")
             << '\n';
        return std::nullopt;
    }
    return lines;
}

// What kx_screen_capture saved: the file, "<width>x<height>" and the count
// of pixels that are not black (what windows drew on the black root).
struct ScreenCapture {
    std::string path;
    std::string size;
    long long painted = 0;
};

// The display captured as FOLDER/NAME.png (its errors appended to
// FOLDER/capture.err); nothing when no capture was made.
inline std::optional<ScreenCapture> captureScreen(const kxtest::XvfbDisplay& display, const std::string& folder,
                                                  const std::string& name) {
    kxtest::PeerProcess capture;
    kxtest::PeerProcess::Launch launch;
    launch.argv = {KX_SCREEN_CAPTURE, folder, name};
    launch.environment = display.environment();
    launch.captureStdout = true;
    launch.outputFile = folder + "/capture.err";
    if (!capture.start(launch)) return std::nullopt;
    const auto line = capture.readLine(std::chrono::seconds(15));
    const auto status = capture.wait(std::chrono::seconds(15));
    if (!line || !status || kxtest::PeerProcess::exitCode(*status) != 0) return std::nullopt;
    ScreenCapture made;
    std::istringstream fields(*line);
    fields >> made.path >> made.size >> made.painted;
    return made;
}

}  // namespace kxruntest
