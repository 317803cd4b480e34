// One kx per session and the quit signals: a second claim asks the first to
// reopen, a released or stale socket is taken over, and SIGTERM/SIGINT
// arrive as calls on the main thread.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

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
        KXQuitSignals signalsSeen([&] { ++quits; });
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

}  // namespace
