// The X display fixture: parallel displays do not collide, only clients with
// its authority file get in, and a server that had to be killed leaves no
// stale socket behind (this Xvfb takes no lock file with -displayfd).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/peerprocess.h"
#include "tests/support/xvfbdisplay.h"

namespace {

using namespace std::chrono_literals;

// Whether an X client (xdotool) with this environment gets a connection.
bool xvfbClientConnects(const std::vector<std::pair<std::string, std::string>>& environment) {
    kxtest::PeerProcess client;
    kxtest::PeerProcess::Launch launch;
    launch.argv = {"xdotool", "getdisplaygeometry"};
    launch.environment = environment;
    if (!client.start(launch)) return false;
    const auto status = client.wait(10s);
    return status && kxtest::PeerProcess::exitCode(*status) == 0;
}

bool xvfbFileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A socket file nobody accepts on: what a killed server leaves, and what
// keeps its display number from being taken again. (A live one may be a
// parallel test's server that took the number since.)
bool xvfbStaleSocket(const std::string& path) {
    if (!xvfbFileExists(path)) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool refused =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

std::string xvfbSocketPath(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

TEST(XvfbDisplayTest, ParallelDisplaysAreDistinctAndAskForTheCookie) {
    kxtest::XvfbDisplay first, second;
    ASSERT_TRUE(first.start()) << first.error();
    ASSERT_TRUE(second.start()) << second.error();
    EXPECT_NE(first.display(), second.display());
    EXPECT_EQ(first.display(), ":" + std::to_string(first.number()));

    EXPECT_TRUE(xvfbClientConnects(first.environment()));
    EXPECT_TRUE(xvfbClientConnects(second.environment()));
    // Another display's cookie, or none, is refused.
    EXPECT_FALSE(xvfbClientConnects({{"DISPLAY", first.display()}, {"XAUTHORITY", second.xauthority()}}));
    EXPECT_FALSE(xvfbClientConnects({{"DISPLAY", first.display()}, {"XAUTHORITY", "/nonexistent"}}));
}

TEST(XvfbDisplayTest, StopLeavesNoStaleSocket) {
    for (const bool killedFirst : {false, true}) {
        SCOPED_TRACE(killedFirst ? "server killed" : "server stopped");
        kxtest::XvfbDisplay display;
        ASSERT_TRUE(display.start()) << display.error();
        const int number = display.number();
        ASSERT_TRUE(xvfbFileExists(xvfbSocketPath(number)));
        if (killedFirst) {
            ASSERT_EQ(::kill(display.pid(), SIGKILL), 0);
        }
        display.stop();
        EXPECT_FALSE(display.running());
        EXPECT_FALSE(xvfbStaleSocket(xvfbSocketPath(number)));
    }
}

TEST(XvfbDisplayTest, FailureToStartSaysWhy) {
    kxtest::XvfbDisplay display;
    kxtest::XvfbDisplay::Options options;
    options.depth = 7;  // no such visual depth: Xvfb refuses the screen
    EXPECT_FALSE(display.start(options));
    EXPECT_FALSE(display.running());
    // The reason, and what the server said about it.
    EXPECT_NE(display.error().find("Xvfb ended before it reported a display"), std::string::npos) << display.error();
    EXPECT_NE(display.error().find("Xvfb said:"), std::string::npos) << display.error();
}

}  // namespace
