// Display sleep and wake: kx signed in on a display whose power can be
// switched (kxtest::DisplayPower in front of the journey's Xvfb, which has no
// power management of its own); `xset dpms force off` against it puts the
// display to sleep and kx says away, `xset dpms force on` wakes it and kx says
// online again, read from the presences the service receives. A user who
// chose busy is away while the display sleeps and busy again after. Nobody
// touches mouse or keyboard in between: the presence changes with the
// display alone.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/run/kxrunfixture.h"
#include "tests/support/displaypower.h"

namespace {

using namespace std::chrono_literals;

const std::string kDisplayPowerAway = "<show>xa</show>";
const std::string kDisplayPowerBusy = "<show>dnd</show>";

class DisplayPowerRunTest : public kxruntest::KXRunTest {
protected:
    // kx runs on the display in front of the Xvfb (the same screen, the same
    // windows); the window manager, xdotool and the screenshots stay on the
    // Xvfb.
    void prepareDesktop() override {
        m_power = std::make_unique<kxtest::DisplayPower>(m_display);
        ASSERT_TRUE(m_power->start()) << m_power->error();
        for (const auto& variable : m_power->environment()) m_start.environment.push_back(variable);
    }

    // The presences kx sent to everyone (no addressee), oldest first.
    std::vector<std::string> ownPresences() {
        std::vector<std::string> own;
        for (const std::string& xml : serviceLog(m_start.user, "<presence"))
            if (xml.find(" to=") == std::string::npos) own.push_back(xml);
        return own;
    }

    // Waits for a presence sent after the first `after` ones that says `show`
    // ("" for online: no show at all); how many there are then.
    std::size_t waitForPresence(std::size_t after, const std::string& show) {
        std::vector<std::string> presences;
        const bool sent = kxruntest::waitFor(
            [&] {
                presences = ownPresences();
                if (presences.size() <= after) return false;
                const std::string& last = presences.back();
                return show.empty() ? last.find("<show>") == std::string::npos : last.find(show) != std::string::npos;
            },
            20s);
        EXPECT_TRUE(sent) << "no presence saying \"" << show << "\" after the first " << after << ": "
                          << ::testing::PrintToString(presences);
        return presences.size();
    }

    void xset(const std::vector<std::string>& arguments) { ASSERT_TRUE(m_power->xset(arguments)) << m_power->error(); }

    std::unique_ptr<kxtest::DisplayPower> m_power;
};

TEST_F(DisplayPowerRunTest, TheDisplaySleepingSaysAwayAndItsWakeOnlineAgain) {
    ASSERT_TRUE(kxruntest::waitFor([&] { return kxAvailable(); }, 20s)) << "kx never sent its presence";
    std::size_t sent = waitForPresence(0, "");
    captureScreen("display-power-online");

    ASSERT_NO_FATAL_FAILURE(xset({"dpms", "force", "off"}));
    sent = waitForPresence(sent, kDisplayPowerAway);
    captureScreen("display-power-asleep");

    ASSERT_NO_FATAL_FAILURE(xset({"dpms", "force", "on"}));
    sent = waitForPresence(sent, "");
    captureScreen("display-power-awake");

    // Standby counts as sleep as well.
    ASSERT_NO_FATAL_FAILURE(xset({"dpms", "force", "standby"}));
    sent = waitForPresence(sent, kDisplayPowerAway);
    ASSERT_NO_FATAL_FAILURE(xset({"dpms", "force", "on"}));
    waitForPresence(sent, "");
}

TEST_F(DisplayPowerRunTest, ABusyUserIsAwayWhileTheDisplaySleepsAndBusyAfter) {
    ASSERT_TRUE(kxruntest::waitFor([&] { return kxAvailable(); }, 20s)) << "kx never sent its presence";
    std::size_t sent = waitForPresence(0, "");
    // The presence menu under the side bar's presence button: Online, then
    // Busy; the menu holds the keyboard while it is open.
    const std::size_t windowsBefore = kxWindows().size();
    ASSERT_TRUE(clickControl("Status", "push button"));
    ASSERT_TRUE(kxruntest::waitFor([&] { return kxWindows().size() > windowsBefore; }, 10s)) << "no presence menu";
    ASSERT_TRUE(key({"Down", "Down", "Return"}));
    sent = waitForPresence(sent, kDisplayPowerBusy);

    ASSERT_NO_FATAL_FAILURE(xset({"dpms", "force", "off"}));
    sent = waitForPresence(sent, kDisplayPowerAway);
    captureScreen("display-power-busy-asleep");

    ASSERT_NO_FATAL_FAILURE(xset({"dpms", "force", "on"}));
    waitForPresence(sent, kDisplayPowerBusy);
    captureScreen("display-power-busy-awake");
}

}  // namespace
