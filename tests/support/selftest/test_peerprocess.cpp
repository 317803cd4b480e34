// The child process helper as the tests lean on it: what the child is given
// (arguments, environment, folder, output), a start that cannot happen said
// as an error rather than as a child that ends at once, the child's own
// process group, and its end with the thread that started it. The child
// shares the test program's memory until it calls exec, so a fault there
// would show as a wrong descriptor, a lost error or a child that outlives
// its test.
#include "tests/support/peerprocess.h"
#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kxtest::PeerProcess;

bool peerProcessGone(PeerProcess& process, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process.alive()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(PeerProcessTest, TheChildGetsItsArgumentsEnvironmentFolderAndOutput) {
    TempFolder home{"kx-peerprocess"};
    PeerProcess child;
    PeerProcess::Launch launch;
    launch.argv = {"sh", "-c", "echo \"$1 $PEER_PROCESS_WORD $(pwd)\"; echo said >&2", "sh", "first"};
    launch.environment = {{"PEER_PROCESS_WORD", "second"}};
    launch.workingDirectory = home.path();
    launch.captureStdout = true;
    launch.outputFile = home.path() + "/child.err";
    ASSERT_TRUE(child.start(launch)) << child.error();
    const auto line = child.readLine(10s);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "first second " + home.path());
    const auto status = child.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(PeerProcess::exitCode(*status), 0);
    std::ifstream err(home.path() + "/child.err");
    std::string said;
    std::getline(err, said);
    EXPECT_EQ(said, "said");
}

// Each start that cannot happen fails start() with a reason and leaves
// nothing running.
TEST(PeerProcessTest, AStartThatCannotHappenIsAnErrorWithItsReason) {
    TempFolder home{"kx-peerprocess"};
    const std::string notExecutable = home.path() + "/plain.txt";
    std::ofstream(notExecutable) << "not a program\n";
    ASSERT_EQ(::chmod(notExecutable.c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string folder;
        const char* reason;  // part of error()
    };
    const std::vector<Case> cases = {
        {"not in PATH", {"kx-no-such-program-anywhere"}, {}, "not found"},
        {"not executable", {notExecutable}, {}, "Permission denied"},
        {"no such folder", {"true"}, home.path() + "/missing", "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerProcess child;
        PeerProcess::Launch launch;
        launch.argv = c.argv;
        launch.workingDirectory = c.folder;
        EXPECT_FALSE(child.start(launch));
        EXPECT_NE(child.error().find(c.reason), std::string::npos) << child.error();
        EXPECT_FALSE(child.started());
    }
}

// The child leads a group of its own (stop() sweeps it), and a child whose
// starting thread ends is killed with it: a crashed test leaves no server.
TEST(PeerProcessTest, TheChildLeadsItsGroupAndEndsWithTheThreadThatStartedIt) {
    PeerProcess child;
    PeerProcess::Launch launch;
    launch.argv = {"sleep", "60"};
    std::thread starter([&] { ASSERT_TRUE(child.start(launch)) << child.error(); });
    starter.join();
    ASSERT_TRUE(child.started());
    EXPECT_EQ(::getpgid(child.pid()), child.pid());
    EXPECT_TRUE(peerProcessGone(child, 10s)) << "the child outlived the thread that started it";
}

// Started from several threads at once, each child runs its own program
// with its own output.
TEST(PeerProcessTest, ChildrenStartedFromThreadsAtOnceKeepTheirOwnArguments) {
    constexpr int kThreads = 8;
    std::vector<std::string> lines(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&lines, i] {
            for (int round = 0; round < 10; ++round) {
                PeerProcess child;
                PeerProcess::Launch launch;
                launch.argv = {"echo", std::to_string(i) + "-" + std::to_string(round)};
                launch.captureStdout = true;
                if (!child.start(launch)) return;
                lines[i] += child.readLine(10s).value_or("?") + " ";
                child.wait(10s);
            }
        });
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        std::string expected;
        for (int round = 0; round < 10; ++round) expected += std::to_string(i) + "-" + std::to_string(round) + " ";
        EXPECT_EQ(lines[i], expected);
    }
}

}  // namespace
