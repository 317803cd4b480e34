// An untouched kx draws nothing: signed in against the demo service, with a
// chat open (a line sent, the keyboard focus left in the message input) or
// with the organisation open (a department unfolded), the main window
// handles no paint event over ten seconds once the caret has stopped
// blinking. kx names each paint event on its output (KX_REPORT_PAINTS=1);
// the journey counts the main window's. A key typed afterwards brings the
// blinking caret back, which also shows that the count sees paints at all.
// Over the same span kx's threads wake little more than the core's 50 ms
// heartbeat needs: counted per thread from /proc (voluntary switches), so a
// loaded machine does not blur it as it blurs CPU time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/widgets/kxcaretblinktimeout.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/support/threadwakes.h"

namespace {

using namespace std::chrono_literals;

// The first department row of the organisation tab, in the main window's
// client area (a row of a list, which has no name of its own).
constexpr int kIdleFirstDepartmentX = 90;
constexpr int kIdleFirstDepartmentY = 95;

// The idle span the main window must pass without a paint.
constexpr auto kIdleSpan = 10s;
// kx's wake-ups over the idle span, all threads: the heartbeat's 20 a second
// on the main thread and a few besides. A step posted to the core's queue at
// every beat, or a read that polls its socket, adds 10 to 40 a second.
constexpr std::uint64_t kIdleWakesPerSecond = 30;

class IdleRunTest : public kxruntest::KXRunTest {
protected:
    IdleRunTest() { m_home.setVariable("KX_REPORT_PAINTS", "1"); }

    // The main window's paint lines kx wrote so far ("paint KXMainWindow
    // <class> <name>"), oldest first.
    std::vector<std::string> mainWindowPaints() const {
        std::vector<std::string> lines;
        std::istringstream log(kxLog());
        for (std::string line; std::getline(log, line);)
            if (line.rfind("paint KXMainWindow ", 0) == 0) lines.push_back(line);
        return lines;
    }

    // Leaves kx alone until its caret has stopped blinking and the main
    // window has drawn nothing for a few seconds (a blinking caret draws
    // twice a second, so the quiet comes after it stopped).
    void settle() {
        std::size_t seen = mainWindowPaints().size();
        auto quietSince = std::chrono::steady_clock::now();
        const bool quiet = waitFor(
            [&] {
                const std::size_t now = mainWindowPaints().size();
                if (now != seen) {
                    seen = now;
                    quietSince = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - quietSince >= 3s;
            },
            KXCaretBlinkTimeout::kDefaultTimeout + 60s);
        ASSERT_TRUE(quiet) << "the main window never stopped drawing; lately: "
                           << ::testing::PrintToString(byWidget(mainWindowPaints(), seen > 20 ? seen - 20 : 0));
    }

    // Paint lines from `from` on, counted by widget (class and name).
    static std::map<std::string, int> byWidget(const std::vector<std::string>& lines, std::size_t from) {
        std::map<std::string, int> counts;
        for (std::size_t i = from; i < lines.size(); ++i) ++counts[lines[i].substr(19)];
        return counts;
    }

    // The main window's paints over the idle span, counted by widget; a
    // screenshot at its end. Also checks kx's wake-ups over the span.
    std::map<std::string, int> paintsWhileIdle(const std::string& name) {
        const std::size_t before = mainWindowPaints().size();
        const auto threadsBefore = kxtest::processThreadWakes(kxPid());
        // Time itself: the idle span whose paints and wake-ups are counted.
        std::this_thread::sleep_for(kIdleSpan);
        const auto wakes = kxtest::wakesBetween(threadsBefore, kxtest::processThreadWakes(kxPid()));
        const auto counts = byWidget(mainWindowPaints(), before);
        captureScreen(name);
        std::uint64_t total = 0;
        for (const auto& [thread, count] : wakes) total += count;
        std::printf("kx woke %llu times in %lld s idle (%s): %s\n", static_cast<unsigned long long>(total),
                    static_cast<long long>(kIdleSpan.count()), name.c_str(), ::testing::PrintToString(wakes).c_str());
        EXPECT_LE(total, kIdleWakesPerSecond * kIdleSpan.count())
            << "kx's threads woke with nothing to do: " << ::testing::PrintToString(wakes);
        return counts;
    }

    // A key in the focused field makes its caret blink again: the main
    // window draws within a few seconds.
    void expectPaintsAfterKey(const std::string& key) {
        const std::size_t before = mainWindowPaints().size();
        ASSERT_TRUE(this->key({key}));
        EXPECT_TRUE(waitFor([&] { return mainWindowPaints().size() >= before + 3; }, 15s))
            << "no paint of the main window after a key: " << mainWindowPaints().size() - before;
    }
};

// One journey through both views (each start of kx costs a sign-in).
TEST_F(IdleRunTest, AChatOrTheOrganisationLeftOpenDrawsNothing) {
    {
        SCOPED_TRACE("a chat open, the focus in its input");
        ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
        ASSERT_TRUE(type("left alone"));
        ASSERT_TRUE(key({"Return"}));
        ASSERT_TRUE(waitForReceived("zhangsan", {"left alone"}));
        ASSERT_NO_FATAL_FAILURE(settle());
        const auto paints = paintsWhileIdle("chat-idle");
        EXPECT_TRUE(paints.empty()) << "the main window drew while idle: " << ::testing::PrintToString(paints);
        // The focus is still in the message input: a key blinks its caret
        // again.
        expectPaintsAfterKey("x");
    }
    {
        SCOPED_TRACE("the organisation open, a department unfolded");
        const std::size_t before = mainWindowPaints().size();
        ASSERT_TRUE(clickControl("Contacts", "push button"));
        // The organisation's tabs drawn, then a list's rows.
        ASSERT_TRUE(waitFor(
            [&] {
                const auto lines = mainWindowPaints();
                bool tabs = false;
                for (std::size_t i = before; i < lines.size(); ++i) {
                    tabs = tabs || lines[i].find("QTabWidget organzationListView") != std::string::npos;
                    if (tabs && lines[i].find("qt_scrollarea_viewport") != std::string::npos) return true;
                }
                return false;
            },
            15s))
            << "the organisation was not drawn: " << ::testing::PrintToString(byWidget(mainWindowPaints(), before));
        ASSERT_TRUE(click(kIdleFirstDepartmentX, kIdleFirstDepartmentY));
        ASSERT_NO_FATAL_FAILURE(settle());
        const auto paints = paintsWhileIdle("organisation-idle");
        EXPECT_TRUE(paints.empty()) << "the main window drew while idle: " << ::testing::PrintToString(paints);
    }
}

}  // namespace
