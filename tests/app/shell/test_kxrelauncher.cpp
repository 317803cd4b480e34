// The relaunch of a change of account: the program runs again in the same
// process with its arguments and environment, and nothing else the old run
// had open.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/kxrelauncher.h"
#include "tests/support/temphome.h"

namespace {

TEST(KXProcessRelauncher, RunsTheProgramAgainInPlaceWithItsArgumentsEnvironmentAndNoOtherDescriptor) {
    TempFolder folder("kx-relauncher");
    const std::string out = folder.path() + "/out";
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A descriptor of the old run, open across exec unless the relaunch
        // closes it.
        ::dup2(pipeEnds[1], 20);
        KXProcessRelauncher relauncher(
            "/bin/sh",
            {"sh", "-c", "echo \"$$ $1|$2|$KX_RELAUNCH_TEST\" > '" + out + "'; ls /proc/$$/fd >> '" + out + "'", "sh",
             "two words", "--server"},
            {"KX_RELAUNCH_TEST=a=b c"});
        relauncher.replaceProcessIfAsked();  // not asked: nothing happens
        relauncher.relaunch();
        relauncher.replaceProcessIfAsked();
        ::_exit(99);
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the program did not replace the process";
    const std::string text = readWholeFile(out);
    EXPECT_EQ(text.substr(0, text.find('\n')), std::to_string(child) + " two words|--server|a=b c");
    EXPECT_EQ(text.find("\n20\n"), std::string::npos) << text;
}

TEST(KXProcessRelauncher, ReadsHowThisProcessWasStarted) {
    KXProcessRelauncher relauncher;
    EXPECT_FALSE(relauncher.executable().empty());
    ASSERT_FALSE(relauncher.arguments().empty());
    EXPECT_NE(relauncher.arguments()[0].find("test_app_shell"), std::string::npos);
    const char* path = std::getenv("PATH");
    if (path) {
        bool found = false;
        for (const auto& variable : relauncher.environment()) found = found || variable == std::string("PATH=") + path;
        EXPECT_TRUE(found);
    }
    EXPECT_FALSE(relauncher.asked());
}

// In a child of its own: the relaunch marks every descriptor close-on-exec.
TEST(KXProcessRelauncher, AProgramThatCannotRunLeavesTheProcessRunning) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KXProcessRelauncher relauncher("/nonexistent/kx", {"kx"}, {});
        relauncher.relaunch();
        relauncher.replaceProcessIfAsked();
        ::_exit(relauncher.asked() ? 1 : 42);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
