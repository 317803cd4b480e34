// kx signs in by itself to a generated organisation of 20,000 people, some
// 8,000 of them online: the presences of sign-in arrive by the thousand while
// the login window hands over to the main window. kx shows the main window
// about 2 s after the sign-in made it (the hand-over's own wait), not after
// every presence has been taken in; the window is then seen on the display,
// and every online colleague still reaches the contact store. Read from
// outside: kx's main-loop watch on its standard output (KX_WATCH_MAIN_LOOP),
// the window manager's windows, the contact store, a screenshot.
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;

// The online colleagues of the generated organisation of 20,000, less a few.
constexpr std::size_t kSignInRunOnlineAtLeast = 7500;
// The hand-over's wait between the main window made and shown.
constexpr auto kSignInRunHandOver = 2000ms;
// What kx's step that shows the window may take beyond it on a loaded
// machine. When that step waited behind the presences, delivered one by one,
// it came 8 s or more late at this size. The time until the display shows the window is not
// held to it: on two cores shared with three test runs, the window manager
// and the display took another 1.5 s after kx had shown and painted it.
constexpr auto kSignInRunHandOverSlack = 3000ms;

class SignInRunTest : public kxruntest::KXRunTest {
protected:
    SignInRunTest() {
        m_start.demoPeople = 20000;
        m_start.signInWait = 90s;
        m_start.stopWait = 60s;
        m_start.waitForMainWindow = false;
        m_start.environment = {{"KX_WATCH_MAIN_LOOP", "5"}};
    }

    // The steady-clock time (ms) that kx's watch wrote after `label`.
    std::optional<long long> watchedAt(const std::string& label) const {
        const std::string log = kxLog();
        const auto at = log.find(label + " ");
        if (at == std::string::npos) return std::nullopt;
        const auto end = log.find('\n', at);
        if (end == std::string::npos) return std::nullopt;
        try {
            return std::stoll(log.substr(at + label.size() + 1, end - at - label.size() - 1));
        } catch (...) {
            return std::nullopt;
        }
    }

    std::size_t storedContacts() {
        const auto rows = kxruntest::kxRunQuery(applicationFolder() + "/cache/KXContact.sqlite",
                                                "SELECT count(*) FROM ContactCoreDataStorageObject");
        return rows.empty() || rows.front().empty() ? 0 : std::stoul(rows.front().front());
    }

    static long long steadyMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

TEST_F(SignInRunTest, MainWindowShowsTwoSecondsAfterTheSignInWhilePresencesStillArrive) {
    std::optional<long long> made;
    ASSERT_TRUE(waitFor([&] { return (made = watchedAt("main-window-made")).has_value(); }, m_start.signInWait))
        << "never signed in: " << tail(kxLog(), 2000);
    std::optional<long long> shown;
    ASSERT_TRUE(waitFor([&] { return (shown = watchedAt("main-window-shown")).has_value(); }, 60s))
        << "kx never showed its main window: " << tail(kxLog(), 2000);
    const auto late = std::chrono::milliseconds(*shown - *made);
    std::cout << "main window made to shown: " << late.count() << " ms" << std::endl;
    EXPECT_GE(late, kSignInRunHandOver - 100ms);
    EXPECT_LE(late, kSignInRunHandOver + kSignInRunHandOverSlack);
    // A person sees it: the window manager maps it.
    ASSERT_TRUE(waitFor([&] { return !findMainWindow().empty(); }, 60s)) << "no main window on the display";
    std::cout << "main window made to seen mapped: " << (steadyMs() - *made) << " ms" << std::endl;
    captureScreen("signed-in");

    // Nothing of the presences was lost on the way: each online colleague
    // is written to the contact store.
    std::size_t stored = 0;
    EXPECT_TRUE(waitFor([&] { return (stored = storedContacts()) >= kSignInRunOnlineAtLeast; }, 120s))
        << stored << " contacts stored";
}

}  // namespace
