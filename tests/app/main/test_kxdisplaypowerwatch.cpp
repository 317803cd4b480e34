// Display sleep and wake from the power readings of successive polls: only
// changes count, every level but On is sleep, a display with power
// management disabled is awake, and a poll without a reading changes
// nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/main/kxdisplaypowerwatch.h"

namespace {

using Level = KXDisplayPowerLevel;
using Reading = std::optional<KXDisplayPowerState>;

// What a poll's event is written as in the table: "" none, "sleep", "wake".
std::string kxPowerWatchEvent(const std::optional<KXWorkspaceEvent>& event) {
    if (!event) return "";
    if (*event == KXWorkspaceEvent::ScreensDidSleep) return "sleep";
    if (*event == KXWorkspaceEvent::ScreensDidWake) return "wake";
    return "other";
}

Reading kxPowerOn() { return KXDisplayPowerState{Level::On, true}; }
Reading kxPower(Level level) { return KXDisplayPowerState{level, true}; }
Reading kxPowerDisabled(Level level = Level::On) { return KXDisplayPowerState{level, false}; }

TEST(KXDisplayPowerWatchTest, ChangesBetweenOnAndAnyOtherLevelAreSleepAndWake) {
    struct Case {
        const char* name;
        std::vector<Reading> readings;
        std::vector<std::string> events;  // one a reading
    };
    const Case cases[] = {
        {"on, off, on", {kxPowerOn(), kxPower(Level::Off), kxPowerOn()}, {"", "sleep", "wake"}},
        {"standby is sleep", {kxPowerOn(), kxPower(Level::Standby), kxPowerOn()}, {"", "sleep", "wake"}},
        {"suspend is sleep", {kxPowerOn(), kxPower(Level::Suspend), kxPowerOn()}, {"", "sleep", "wake"}},
        {"deeper sleep is no new sleep",
         {kxPowerOn(), kxPower(Level::Standby), kxPower(Level::Suspend), kxPower(Level::Off), kxPowerOn()},
         {"", "sleep", "", "", "wake"}},
        {"the same reading again is nothing",
         {kxPowerOn(), kxPowerOn(), kxPower(Level::Off), kxPower(Level::Off)},
         {"", "", "sleep", ""}},
        {"asleep at the first reading: only its wake",
         {kxPower(Level::Off), kxPower(Level::Off), kxPowerOn()},
         {"", "", "wake"}},
        {"never enabled: nothing", {kxPowerDisabled(), kxPowerDisabled(), kxPowerDisabled()}, {"", "", ""}},
        {"a level while disabled is no sleep", {kxPowerDisabled(), kxPowerDisabled(Level::Off)}, {"", ""}},
        {"enabled and off in one step from disabled", {kxPowerDisabled(), kxPower(Level::Off)}, {"", "sleep"}},
        {"disabled while asleep turns the display on",
         {kxPowerOn(), kxPower(Level::Off), kxPowerDisabled()},
         {"", "sleep", "wake"}},
        {"a first poll without a reading is no starting point",
         {std::nullopt, kxPower(Level::Off), kxPowerOn()},
         {"", "", "wake"}},
        {"polls without a reading change nothing",
         {std::nullopt, kxPowerOn(), std::nullopt, kxPower(Level::Off), std::nullopt, std::nullopt, kxPowerOn()},
         {"", "", "", "sleep", "", "", "wake"}},
        {"a missing reading between off readings is no wake",
         {kxPowerOn(), kxPower(Level::Off), std::nullopt, kxPower(Level::Off)},
         {"", "sleep", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXDisplayPowerWatch watch;
        std::vector<std::string> events;
        for (const Reading& reading : c.readings) events.push_back(kxPowerWatchEvent(watch.read(reading)));
        EXPECT_EQ(events, c.events);
    }
}

}  // namespace
