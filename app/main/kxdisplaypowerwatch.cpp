// KXDisplayPowerWatch: the display's power readings as its sleep and wake.
#include "app/main/kxdisplaypowerwatch.h"

std::optional<KXWorkspaceEvent> KXDisplayPowerWatch::read(const std::optional<KXDisplayPowerState>& state) {
    if (!state) return std::nullopt;
    const bool asleep = state->enabled && state->level != KXDisplayPowerLevel::On;
    const std::optional<bool> before = m_asleep;
    m_asleep = asleep;
    if (!before || *before == asleep) return std::nullopt;
    return asleep ? KXWorkspaceEvent::ScreensDidSleep : KXWorkspaceEvent::ScreensDidWake;
}
