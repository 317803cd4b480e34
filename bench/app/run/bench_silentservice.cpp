// A service that stops answering, at kx's own keep-alive bound (the journey
// test_sending_run.cpp shortens it for CI): the real kx signed in as
// zhangsan with the colleague lisi on a core of his own, on the journey
// fixture (tests/app/run/kxrunfixture.h). Run by hand:
//
//     bench_silentservice [--stop-seconds S]      # default 120
//
// Two rounds. Idle: the fake service is stopped (SIGSTOP) with nobody
// typing; how long kx takes to report the connection lost ("Handledisconnect"
// in its output; its own picture greys), against the bound of the ping
// interval and its answer's time (40 s + 20 s). Talking: a line is typed
// right after the stop, into the dead connection; the bound is 5 s + 20 s.
// Each round keeps the service stopped for S seconds, lets it run again
// (SIGCONT) and times kx's sign-in again (a reconnect dialog left by the
// reconnection's retries is answered with its default button, as a person
// would, and counted); the lines typed must reach lisi (signed in again
// too) exactly once.
// Screenshots in the run's folder (KEEP_TEST_TMP=1 keeps them).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int g_stopSeconds = 120;

struct Round {
    const char* name;
    double noticedSeconds = -1;
    double boundSeconds = 0;
    double backSeconds = -1;
    int dialogs = 0;
    bool linesOnce = false;
};

class SilentServiceBench : public kxruntest::KXRunTest {
protected:
    void TearDown() override {
        if (m_stopped) ::kill(m_service.pid(), SIGCONT);
        KXRunTest::TearDown();
    }
    void runRound(Round& round, corepeertest::CorePeer& lisi, const std::string& line) {
        const std::size_t logBefore = kxLog().size();
        const std::size_t shownBefore = lisi.events("OnMessageRecved").size();
        ASSERT_EQ(::kill(m_service.pid(), SIGSTOP), 0);
        m_stopped = true;
        const auto stopped = Clock::now();
        if (!line.empty()) {
            ASSERT_TRUE(type(line));
            ASSERT_TRUE(xdotool({"key", "Return"}).has_value());
        }
        const bool noticed = waitFor([&] { return kxLog().find("Handledisconnect", logBefore) != std::string::npos; },
                                     std::chrono::seconds(g_stopSeconds));
        if (noticed) round.noticedSeconds = std::chrono::duration<double>(Clock::now() - stopped).count();
        captureScreen(std::string(round.name) + "-offline");
        std::this_thread::sleep_until(stopped + std::chrono::seconds(g_stopSeconds));
        ASSERT_EQ(::kill(m_service.pid(), SIGCONT), 0);
        m_stopped = false;
        const auto resumed = Clock::now();
        const bool back = waitFor(
            [&] {
                if (kxAvailable()) return true;
                // The reconnection's retries may have ended in its dialog.
                for (const auto& window : otherWindows()) {
                    ++round.dialogs;
                    if (activateWindow(window.id)) key({"Return"});
                }
                return false;
            },
            180s);
        if (back) round.backSeconds = std::chrono::duration<double>(Clock::now() - resumed).count();
        // lisi's core noticed the stop too and has no reconnection of its
        // own: signed in again, it gets what was kept for it.
        bool lisiIn = false;
        for (int attempt = 0; attempt < 20 && !lisiIn; ++attempt)
            lisiIn = static_cast<bool>(lisi.login("lisi", "123456"));
        EXPECT_TRUE(lisiIn) << "lisi never signed in again";
        const std::size_t expected = shownBefore + (line.empty() ? 0 : 1);
        waitFor([&] { return lisi.events("OnMessageRecved").size() >= expected; }, 30s);
        std::this_thread::sleep_for(3s);
        std::map<std::string, int> shown;
        for (const auto& event : lisi.events("OnMessageRecved")) ++shown[event["message"]["guid"].str()];
        round.linesOnce = lisi.events("OnMessageRecved").size() == expected;
        for (const auto& [id, times] : shown) round.linesOnce = round.linesOnce && times == 1;
        activateMainWindow();
        captureScreen(std::string(round.name) + "-back");
    }
    bool m_stopped = false;
};

TEST_F(SilentServiceBench, StoppedForMinutesIdleAndWhileTalking) {
    auto lisi = colleague("lisi");
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    ASSERT_TRUE(type("before the first stop"));
    ASSERT_TRUE(xdotool({"key", "Return"}).has_value());
    ASSERT_TRUE(waitFor([&] { return lisi->events("OnMessageRecved").size() == 1; }, 20s));
    // Past the first keep-alive ping, so the idle round starts anywhere in
    // the interval.
    std::this_thread::sleep_for(std::chrono::seconds(std::random_device{}() % 40));

    Round idle{"idle"};
    idle.boundSeconds = 60;
    ASSERT_NO_FATAL_FAILURE(runRound(idle, *lisi, ""));
    Round talking{"talking"};
    talking.boundSeconds = 25;
    ASSERT_NO_FATAL_FAILURE(runRound(talking, *lisi, "typed into the dead connection"));

    std::cout << "\nservice stopped for " << g_stopSeconds << " s\n"
              << std::left << std::setw(10) << "round" << std::setw(22) << "offline after (s)" << std::setw(12)
              << "bound (s)" << std::setw(26) << "signed in after SIGCONT (s)" << std::setw(10) << "dialogs"
              << "lines once\n";
    for (const Round* round : {&idle, &talking})
        std::cout << std::setw(10) << round->name << std::setw(22) << round->noticedSeconds << std::setw(12)
                  << round->boundSeconds << std::setw(26) << round->backSeconds << std::setw(10) << round->dialogs
                  << (round->linesOnce ? "yes" : "NO") << "\n";
    for (const Round* round : {&idle, &talking}) {
        EXPECT_GE(round->noticedSeconds, 0) << round->name << ": never noticed";
        EXPECT_LE(round->noticedSeconds, round->boundSeconds + 2) << round->name;
        EXPECT_GE(round->backSeconds, 0) << round->name << ": never signed in again";
        EXPECT_TRUE(round->linesOnce) << round->name;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int at = 1; at < argc; ++at) {
        const std::string name = argv[at];
        if (name == "--stop-seconds" && at + 1 < argc) {
            g_stopSeconds = std::atoi(argv[++at]);
            if (g_stopSeconds > 0) continue;
        }
        std::cerr << "usage: " << argv[0] << " [--stop-seconds S]\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
