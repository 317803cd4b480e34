#pragma once
// What the tests that run kx as a process on a private X display share:
// polling for a condition, xdotool on the display, and a capture of the
// whole screen by kx_screen_capture (KX_SCREEN_CAPTURE) into a folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peerprocess.h"
#include "tests/support/xvfbdisplay.h"

namespace kxruntest {

// Polls `condition` every `every` (20 ms unless a costly condition, a
// screen's capture, asks for less often); false when it did not hold in
// time.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Pace of a poll: the condition is looked at again.
        std::this_thread::sleep_for(every);
    }
    return true;
}

// Runs xdotool once (see xdotool()); also whether it failed on an X error.
inline std::optional<std::vector<std::string>> xdotoolOnce(const kxtest::XvfbDisplay& display,
                                                           const std::vector<std::string>& args,
                                                           const std::string& errorFile, bool& xError) {
    std::error_code ignored;
    const auto before =
        std::filesystem::exists(errorFile, ignored) ? std::filesystem::file_size(errorFile, ignored) : 0;
    xError = false;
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
        std::ifstream errors(errorFile);
        errors.seekg(static_cast<std::streamoff>(before));
        const std::string told((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
        xError = told.find("X Error of failed request") != std::string::npos;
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

// Runs xdotool on the display (its errors appended to `errorFile`); the
// lines it printed, or nothing when it failed or did not end in time. A
// search that met a window going away as it looked (an X error, BadWindow)
// is made again: taken as finding nothing, it had a dialog that was still
// open seen closed.
inline std::optional<std::vector<std::string>> xdotool(const kxtest::XvfbDisplay& display,
                                                       const std::vector<std::string>& args,
                                                       const std::string& errorFile) {
    for (int attempt = 1;; ++attempt) {
        bool xError = false;
        auto lines = xdotoolOnce(display, args, errorFile, xError);
        if (lines || !xError || args.empty() || args.front() != "search" || attempt == 3) return lines;
    }
}

// Sends `request` as it stands to 127.0.0.1:`port` and reads the answer's
// first line (without its "\n"); empty when nothing answered within 10 s.
inline std::string loopbackFirstLine(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buffer[65536];
        while (reply.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 200) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply.substr(0, reply.find('\n'));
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
