#pragma once
// Display sleep and wake from the display's power state as the X server
// reports it (the DPMS extension: a power level and whether power management
// is enabled), one reading a poll. The display falls asleep when it leaves
// On for Standby, Suspend or Off, and wakes when it is back On. Only changes
// are reported: the first reading is where the display stood when watching
// began. A display with power management disabled is on (the X server turns
// it on when power management is disabled), so a server that never enables
// it reports nothing; a poll without a reading (no extension, no answer)
// changes nothing.
//
// Main thread; no locking.
#include <cstdint>
#include <optional>

#include "app/common/kxsystemeventsource.h"

enum class KXDisplayPowerLevel : std::uint16_t { On = 0, Standby = 1, Suspend = 2, Off = 3 };

struct KXDisplayPowerState {
    KXDisplayPowerLevel level = KXDisplayPowerLevel::On;
    bool enabled = false;
    bool operator==(const KXDisplayPowerState&) const = default;
};

class KXDisplayPowerWatch {
public:
    // The event a poll's reading brings: ScreensDidSleep, ScreensDidWake or
    // none.
    std::optional<KXWorkspaceEvent> read(const std::optional<KXDisplayPowerState>& state);
    // Whether the display sleeps as of the last reading; nothing before the
    // first.
    std::optional<bool> asleep() const { return m_asleep; }

private:
    std::optional<bool> m_asleep;
};
