// One kx per session and the quit signals: a second claim asks the first to
// reopen, a released or stale socket is taken over, and SIGTERM/SIGINT
// arrive as calls on the main thread, or end a process whose main thread
// does not answer them.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "app/shell/kxquitsignals.h"
#include "app/shell/kxsingleinstance.h"
#include "tests/support/temphome.h"

namespace {

bool kxInstanceSpin(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(KXSingleInstance, ASecondClaimAsksTheFirstToReopen) {
    TempHomeFolder home("kx-instance");
    home.setVariable("XDG_RUNTIME_DIR", home.root());
    int reopens = 0;
    KXSingleInstance first(QStringLiteral("kxtest"));
    ASSERT_TRUE(first.claim());
    first.setReopenHandler([&] { ++reopens; });
    EXPECT_TRUE(KXSingleInstance::socketPath(QStringLiteral("kxtest")).startsWith(QString::fromStdString(home.root())));

    {
        // The kernel queues the connection; the first sees it on its loop.
        KXSingleInstance second(QStringLiteral("kxtest"));
        EXPECT_FALSE(second.claim());
        EXPECT_TRUE(second.errorString().isEmpty());
    }
    EXPECT_TRUE(kxInstanceSpin([&] { return reopens == 1; }));

    first.release();  // before a relaunch: the next instance takes over
    KXSingleInstance next(QStringLiteral("kxtest"));
    EXPECT_TRUE(next.claim());
}

TEST(KXSingleInstance, AStaleSocketIsTakenOver) {
    TempHomeFolder home("kx-instance");
    home.setVariable("XDG_RUNTIME_DIR", home.root());
    const QString path = KXSingleInstance::socketPath(QStringLiteral("kxstale"));
    std::ofstream(path.toStdString()) << "";  // left behind by an instance that died
    KXSingleInstance instance(QStringLiteral("kxstale"));
    EXPECT_TRUE(instance.claim());
}

TEST(KXQuitSignals, TermAndIntBecomeCallsOnTheMainLoop) {
    int quits = 0;
    {
        // Without the backstop: this process goes on after the signals.
        KXQuitSignals signalsSeen([&] { ++quits; }, nullptr, std::chrono::milliseconds(0));
        std::raise(SIGTERM);
        EXPECT_EQ(quits, 0);  // not inside the handler
        EXPECT_TRUE(kxInstanceSpin([&] { return quits == 1; }));
        std::raise(SIGINT);
        EXPECT_TRUE(kxInstanceSpin([&] { return quits == 2; }));
    }
    EXPECT_EQ(quits, 2);
    // A signal repeated while the program is ending (the loop is gone) is
    // neither a quit call nor the default end of the process.
    std::raise(SIGTERM);
    std::raise(SIGINT);
    EXPECT_EQ(quits, 2);
}

// The backstop, in a child process (this same test program, running only
// the test below): a main thread that never turns again after SIGTERM is
// ended by the signal within the backstop, after the last words; once the
// main loop has ended, the way out has its longer bound first.
TEST(KXQuitSignals, AMainThreadThatDoesNotAnswerIsEndedByTheBackstop) {
    constexpr auto kBackstop = std::chrono::milliseconds(400);
    constexpr auto kTeardown = std::chrono::milliseconds(2000);
    if (const char* child = std::getenv("KX_QUIT_BACKSTOP_CHILD")) {
        const std::string path = child;
        KXQuitSignals signalsSeen([] {}, nullptr, kBackstop, [path] { std::ofstream(path) << "flushed"; });
        QCoreApplication::processEvents();
        std::raise(SIGTERM);
        QCoreApplication::processEvents();  // the quit is answered...
        if (std::getenv("KX_QUIT_BACKSTOP_TEARDOWN")) signalsSeen.loopEnded(kTeardown);
        // ... and then the main thread is busy as a layout of a huge text:
        // no event is processed again.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
        }
        std::_Exit(0);  // the backstop did not end it
    }
    for (const bool teardown : {false, true}) {
        SCOPED_TRACE(teardown ? "after the loop ended" : "in the loop");
        TempHomeFolder home("kx-backstop");
        const std::string marker = home.root() + "/last-words";
        const std::string self = QCoreApplication::applicationFilePath().toStdString();
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("KX_QUIT_BACKSTOP_CHILD", marker.c_str(), 1);
            if (teardown) ::setenv("KX_QUIT_BACKSTOP_TEARDOWN", "1", 1);
            // Under ctest this program runs as a shard: the child runs its one
            // test whatever shard the parent is.
            ::unsetenv("GTEST_TOTAL_SHARDS");
            ::unsetenv("GTEST_SHARD_INDEX");
            ::execl(self.c_str(), self.c_str(),
                    "--gtest_filter=KXQuitSignals.AMainThreadThatDoesNotAnswerIsEndedByTheBackstop",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the child was not ended by the backstop";
        }
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        // Wide margin above: a loaded machine starts the child slowly.
        EXPECT_LT(took, std::chrono::seconds(20));
        if (teardown) {
            EXPECT_GE(took, kTeardown);
        }
        std::ifstream words(marker);
        std::string said;
        words >> said;
        EXPECT_EQ(said, "flushed");
    }
}

// A step of the way out that ends within milliseconds (the roster cache's
// write of an ordinary roster) holds the quit no longer than it runs: twenty
// of them, each waited for, take far less than the tenth of a second each
// took when the wait looked for the end that often.
TEST(KXQuitSignals, AShortStepOfTheWayOutIsWaitedForNoLongerThanItRuns) {
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        KXQuitStep step;
        std::thread worker([&step] {
            step.begin();
            step.end();
        });
        step.wait();
        worker.join();
    }
    // Wide margin: a loaded machine starts the threads slowly.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
}

// A step of the way out that another thread does while the main thread
// waits (the roster cache's write), in a child process as above: a thread
// that keeps running holds off the backstop for as long as it runs, well
// past the backstop; one that stops running (it waits on what never comes)
// is ended by the backstop soon after.
TEST(KXQuitSignals, AStepOfTheWayOutIsWaitedForWhileItsThreadRuns) {
    constexpr auto kBackstop = std::chrono::milliseconds(400);
    constexpr auto kStuckAfter = std::chrono::milliseconds(500);
    static constexpr auto kBusyFor = std::chrono::milliseconds(3000);
    if (const char* mode = std::getenv("KX_QUIT_STEP_CHILD")) {
        const bool busy = std::string(mode) == "busy";
        KXQuitSignals signalsSeen([] {}, nullptr, kBackstop);
        QCoreApplication::processEvents();
        std::raise(SIGTERM);
        QCoreApplication::processEvents();
        KXQuitStep step;
        std::thread worker([&step, busy] {
            step.begin();
            const auto until = std::chrono::steady_clock::now() + (busy ? kBusyFor : std::chrono::seconds(60));
            while (std::chrono::steady_clock::now() < until) {
                // Time itself: a step that waits on something that does not come.
                if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            step.end();
        });
        step.wait(kStuckAfter);
        worker.join();
        std::_Exit(0);
    }
    for (const std::string mode : {"busy", "stuck"}) {
        SCOPED_TRACE(mode);
        const std::string self = QCoreApplication::applicationFilePath().toStdString();
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("KX_QUIT_STEP_CHILD", mode.c_str(), 1);
            ::unsetenv("GTEST_TOTAL_SHARDS");
            ::unsetenv("GTEST_SHARD_INDEX");
            ::execl(self.c_str(), self.c_str(),
                    "--gtest_filter=KXQuitSignals.AStepOfTheWayOutIsWaitedForWhileItsThreadRuns",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(40))
            // Pace of a poll: the child's end.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the child never ended";
        }
        if (mode == "busy") {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the backstop ended a quit whose step kept running (status " << status << ")";
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
            // Wide margin: a loaded machine starts the child slowly.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        }
    }
}

}  // namespace
